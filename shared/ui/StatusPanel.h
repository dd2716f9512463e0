#pragma once

// The coloured status panels of all three windows: lime green for on or
// true, red for off or false.

#include <QColor>

class QWidget;

namespace brovik {

inline const QColor PanelLime{0, 255, 0};
inline const QColor PanelRed{255, 0, 0};

inline QColor StateColor(bool on) { return on ? PanelLime : PanelRed; }

enum class Paint {
    Now,   // repainted at once, so that it shows while the thread stays busy
    Later, // with the window's next paint
};

// Gives a panel its background colour. A panel that has the colour already,
// or that nobody sees, costs no painting.
void PaintPanel(QWidget* panel, const QColor& colour, Paint when = Paint::Now);

} // namespace brovik
