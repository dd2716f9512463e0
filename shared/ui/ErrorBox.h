#pragma once

// The error display of every window: one box, never modal, so that timers
// and sockets go on while it is open; a newer error replaces the text of an
// open box.

#include <QMessageBox>
#include <QPointer>
#include <QString>

class QWidget;

namespace brovik {

class ErrorBox {
public:
    ErrorBox(QWidget* parent, QString caption) : parent_(parent), caption_(std::move(caption)) {}

    void show(const QString& text);
    // The open box, or nullptr.
    QMessageBox* box() const { return box_; }

private:
    QWidget* parent_;
    QString caption_;
    QPointer<QMessageBox> box_;
};

} // namespace brovik
