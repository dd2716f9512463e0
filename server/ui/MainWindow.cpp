#include "server/ui/MainWindow.h"

#include "shared/ui/StatusPanel.h"
#include "ui_MainWindow.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <algorithm>

namespace brovik::server {

namespace {

// The console's display font; any similar face stands in where it is missing.
const QStringList DisplayFamilies = {QStringLiteral("Andy"), QStringLiteral("DejaVu Sans")};
const QStringList TextFamilies = {QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")};

QFont MakeFont(const QStringList& families, int pixelSize, bool bold = false) {
    QFont font;
    font.setFamilies(families);
    if (families == DisplayFamilies) {
        // The stand-ins are wider than the narrow display face.
        font.setStretch(QFont::Condensed);
    }
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui_(new Ui::MainWindow) {
    ui_->setupUi(this);
    setFixedSize(752, 688);
    for (QWidget* w : findChildren<QWidget*>()) {
        if (!w->objectName().isEmpty()) {
            controls_.insert(w->objectName(), w);
        }
    }

    statusPanel_ = new QLabel(QStringLiteral("Status"), ui_->StatusBar);
    statusPanel_->setObjectName(QStringLiteral("StatusPanel"));
    ui_->StatusBar->addWidget(statusPanel_, 1);

    for (QPlainTextEdit* list : {ui_->Log, ui_->Tips, ui_->ProgrammInfo}) {
        prepareList(list);
    }
    // Status panels start red.
    for (QLabel* panel : findChildren<QLabel*>()) {
        if (panel->objectName().startsWith(QLatin1String("PNL_"))) {
            PaintPanel(panel, PanelRed);
        }
    }
    applyFonts();
    for (QPushButton* button : findChildren<QPushButton*>()) {
        connect(button, &QPushButton::clicked, this, [this, button]() {
            if (clickHandler_) {
                clickHandler_(button->objectName());
            }
        });
    }
}

MainWindow::~MainWindow() = default;

void MainWindow::applyFonts() {
    setFont(MakeFont(TextFamilies, 11));
    const QStringList rowCaptionGroups = {QStringLiteral("GroupMaschine"),
                                          QStringLiteral("GroupMCU")};
    for (QLabel* label : findChildren<QLabel*>()) {
        const QString name = label->objectName();
        if (name.startsWith(QLatin1String("PNL_"))) {
            label->setFont(MakeFont(DisplayFamilies, 15));
        } else if (name.startsWith(QLatin1String("LBL_"))) {
            label->setFont(MakeFont(DisplayFamilies, 27, true));
        } else if (name.startsWith(QLatin1String("Caption_")) && label->parentWidget() &&
                   rowCaptionGroups.contains(label->parentWidget()->objectName()) &&
                   !name.startsWith(QLatin1String("Caption_ProgressBar"))) {
            QFont font = MakeFont(TextFamilies, 13);
            font.setUnderline(true);
            label->setFont(font);
        }
    }
    for (QPushButton* button : ui_->GroupManuell->findChildren<QPushButton*>()) {
        button->setFont(MakeFont(TextFamilies, 11, true));
    }
    QFont freigabe = MakeFont(TextFamilies, 11, true);
    freigabe.setItalic(true);
    ui_->BTN_Man_Freigabe->setFont(freigabe);
    ui_->EStopButton->setFont(MakeFont(DisplayFamilies, 53));
}

void MainWindow::prepareList(QPlainTextEdit* list) {
    list->setMaximumBlockCount(MaxListLines);
    list->setUndoRedoEnabled(false);
}

void MainWindow::appendLine(QPlainTextEdit* list, const QString& text) {
    list->appendPlainText(text);
    QScrollBar* bar = list->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void MainWindow::appendLog(const QString& text) { appendLine(ui_->Log, text); }

void MainWindow::appendTip(const QString& text) { appendLine(ui_->Tips, text); }

void MainWindow::appendInfo(const QString& text) { appendLine(ui_->ProgrammInfo, text); }

void MainWindow::showStatus(const QString& text) { statusPanel_->setText(text); }

QString MainWindow::statusText() const { return statusPanel_->text(); }

void MainWindow::showError(const QString& text) {
    errorsShown_.append(text);
    if (errorsShown_.size() > MaxErrorsKept) {
        errorsShown_.removeFirst(); // a faulty client must not grow it without end
    }
    // One box, never modal: the control loops go on while it is open. A
    // newer error replaces the text of an open box.
    if (!errorBox_) {
        errorBox_ = new QMessageBox(QMessageBox::Critical, QStringLiteral("Brovik Server"), text,
                                    QMessageBox::Ok, this);
        errorBox_->setObjectName(QStringLiteral("ErrorMessage"));
        errorBox_->setAttribute(Qt::WA_DeleteOnClose);
        errorBox_->setWindowModality(Qt::NonModal);
    } else {
        errorBox_->setText(text);
    }
    errorBox_->show();
}

void MainWindow::setControlEnabled(const QString& objectName, bool enabled) {
    if (QWidget* w = control<QWidget>(objectName)) {
        w->setEnabled(enabled);
    }
}

void MainWindow::setProgressRange(const QString& objectName, int minimum, int maximum) {
    if (auto* bar = control<QProgressBar>(objectName)) {
        bar->setRange(minimum, maximum);
    }
}

void MainWindow::setProgressValue(const QString& objectName, int value) {
    if (auto* bar = control<QProgressBar>(objectName)) {
        // The bar ignores a value outside its range: show the nearest end.
        const int position = std::clamp(value, bar->minimum(), bar->maximum());
        if (bar->value() != position) {
            bar->setValue(position);
        }
    }
}

void MainWindow::setControlText(const QString& objectName, const QString& text) {
    QWidget* w = control<QWidget>(objectName);
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (label->text() != text) {
            label->setText(text);
        }
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        if (edit->text() != text) {
            edit->setText(text);
        }
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        if (button->text() != text) {
            button->setText(text);
        }
    }
}

QString MainWindow::controlText(const QString& objectName) const {
    auto* edit = control<QLineEdit>(objectName);
    return edit ? edit->text() : QString();
}

bool MainWindow::controlChecked(const QString& objectName) const {
    auto* box = control<QAbstractButton>(objectName);
    return box && box->isChecked();
}

void MainWindow::setPanel(const QString& objectName, bool on) {
    if (QWidget* panel = control<QWidget>(objectName)) {
        PaintPanel(panel, StateColor(on), Paint::Later);
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (closeHandler_) {
        closeHandler_(); // ends the process in the running program
    }
    event->accept();
}

} // namespace brovik::server
