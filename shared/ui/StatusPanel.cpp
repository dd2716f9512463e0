/*
 * Sets a panel's background through its own palette, skipping the work when the colour is already
 * set there.
 */
#include "shared/ui/StatusPanel.h"

#include <QPalette>
#include <QWidget>

namespace brovik {

void PaintPanel(QWidget* panel, const QColor& colour, Paint when) {
    // WA_SetPalette marks an explicitly set palette, so an inherited palette of the same colour is
    // still replaced.
    if (panel->testAttribute(Qt::WA_SetPalette) &&
        panel->palette().color(QPalette::Window) == colour) {
        return;
    }
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, colour);
    panel->setPalette(palette); // schedules the next paint
    // repaint() paints synchronously; hidden panels skip it.
    if (when == Paint::Now && panel->isVisible()) {
        panel->repaint();
    }
}

} // namespace brovik
