#include "shared/ui/StatusPanel.h"

#include <QPalette>
#include <QWidget>

namespace brovik {

void PaintPanel(QWidget* panel, const QColor& colour) {
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, colour);
    panel->setPalette(palette);
    panel->repaint();
}

} // namespace brovik
