#pragma once

// The coloured status panels of all three windows: lime green for on or
// true, red for off or false.

#include <QColor>

class QWidget;

namespace brovik {

inline const QColor PanelLime{0, 255, 0};
inline const QColor PanelRed{255, 0, 0};

inline QColor StateColor(bool on) { return on ? PanelLime : PanelRed; }

// Gives a panel its background colour and repaints it at once, so that the
// colour shows even while the thread stays busy afterwards.
void PaintPanel(QWidget* panel, const QColor& colour);

} // namespace brovik
