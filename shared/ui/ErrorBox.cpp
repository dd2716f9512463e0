/*
 * Keeps one non-modal error box, made on first use and deleted when closed; the QPointer then
 * reads null, so the next error builds a fresh box.
 */
#include "shared/ui/ErrorBox.h"

#include <QMessageBox>

namespace brovik {

void ErrorBox::show(const QString& text) {
    if (!box_) {
        box_ = new QMessageBox(QMessageBox::Critical, caption_, text, QMessageBox::Ok, parent_);
        box_->setObjectName(QStringLiteral("ErrorMessage"));
        box_->setAttribute(Qt::WA_DeleteOnClose);
        box_->setWindowModality(Qt::NonModal);
    } else {
        box_->setText(text);
    }
    box_->show();
}

} // namespace brovik
