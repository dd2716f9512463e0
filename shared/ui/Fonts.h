#pragma once

// The fonts of the three windows. The display face is a casual, narrow one
// ("Andy"); where it is missing, Comic Neue (Debian's fonts-comic-neue)
// stands in, then the default sans. The text face is "Tahoma", with DejaVu
// Sans in its place.

#include <QFont>
#include <QString>

class QWidget;

namespace brovik {

QFont DisplayFont(int pixelSize, bool bold = false);
QFont TextFont(int pixelSize, bool bold = false);

// The room a control gives its caption.
int TextRoom(const QWidget* control);

// Gives the control its font at the largest pixel size, at most its
// current one, at which text fits the control's room (never below 6 px),
// so that nothing is clipped.
void FitFont(QWidget* control, const QString& text);

} // namespace brovik
