#include "server/ui/MainWindow.h"

#include "shared/ui/Fonts.h"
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
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace brovik::server {

namespace {

// Gives widgets of one kind one font size: the smallest that FitFont finds
// for any of them.
template <class W> void FitUniformly(const QList<W*>& widgets) {
    int size = 1000;
    for (W* w : widgets) {
        FitFont(w, w->text());
        size = std::min(size, w->font().pixelSize());
    }
    for (W* w : widgets) {
        QFont font = w->font();
        font.setPixelSize(size);
        w->setFont(font);
    }
}

// Drops the oldest lines of a list that holds more than its share of
// characters, down to three quarters of it, in one edit.
void TrimToCharacters(QPlainTextEdit* list) {
    QTextDocument* document = list->document();
    if (document->characterCount() <= MainWindow::MaxListCharacters) {
        return;
    }
    const int excess = document->characterCount() - MainWindow::MaxListCharacters * 3 / 4;
    QTextBlock block = document->firstBlock();
    int dropped = 0;
    while (block.isValid() && block.next().isValid() && dropped < excess) {
        dropped += block.length();
        block = block.next();
    }
    QTextCursor cursor(document);
    cursor.setPosition(block.position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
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
    setFont(TextFont(11));
    const QStringList rowCaptionGroups = {QStringLiteral("GroupMaschine"),
                                          QStringLiteral("GroupMCU")};
    QList<QLabel*> panels;
    QList<QLabel*> positionPanels; // the diverter's four small ones
    for (QLabel* label : findChildren<QLabel*>()) {
        const QString name = label->objectName();
        if (name.startsWith(QLatin1String("PNL_"))) {
            label->setFont(DisplayFont(16));
            (label->width() < 60 ? positionPanels : panels).append(label);
        } else if (name.startsWith(QLatin1String("LBL_"))) {
            label->setFont(DisplayFont(27, true));
        } else if (name.startsWith(QLatin1String("Caption_")) && label->parentWidget() &&
                   rowCaptionGroups.contains(label->parentWidget()->objectName()) &&
                   !name.startsWith(QLatin1String("Caption_ProgressBar"))) {
            QFont font = TextFont(13);
            font.setUnderline(true);
            label->setFont(font);
        }
    }
    // Panels alike share one size, the largest at which every caption fits.
    FitUniformly(panels);
    FitUniformly(positionPanels);
    QList<QPushButton*> upper;
    for (QPushButton* button : ui_->GroupManuell->findChildren<QPushButton*>()) {
        button->setFont(TextFont(11, true));
        if (button->width() < 100) {
            upper.append(button);
        }
    }
    FitUniformly(upper);
    QFont freigabe = TextFont(11, true);
    freigabe.setItalic(true);
    ui_->BTN_Man_Freigabe->setFont(freigabe);
    FitFont(ui_->Check_Umwaelzen, ui_->Check_Umwaelzen->text());
    ui_->EStopButton->setFont(DisplayFont(53));
    FitFont(ui_->EStopButton, ui_->EStopButton->text());
}

void MainWindow::prepareList(QPlainTextEdit* list) {
    list->setMaximumBlockCount(MaxListLines);
    list->setUndoRedoEnabled(false);
}

void MainWindow::appendLine(QPlainTextEdit* list, const QString& text) {
    if (waitingLines_.empty()) {
        QMetaObject::invokeMethod(this, &MainWindow::flushLines, Qt::QueuedConnection);
    }
    waitingLines_.emplace_back(
        list, text.size() > MaxLineWidth ? text.left(MaxLineWidth - 1) + QChar(0x2026) : text);
}

void MainWindow::flushLines() {
    // Consecutive lines of one list in one append.
    for (std::size_t i = 0; i < waitingLines_.size();) {
        QPlainTextEdit* list = waitingLines_[i].first;
        QStringList lines;
        for (; i < waitingLines_.size() && waitingLines_[i].first == list; ++i) {
            lines.append(waitingLines_[i].second);
        }
        list->appendPlainText(lines.join(u'\n'));
        TrimToCharacters(list);
        QScrollBar* bar = list->verticalScrollBar();
        bar->setValue(bar->maximum());
    }
    waitingLines_.clear();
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
            if (objectName.startsWith(QLatin1String("LBL_"))) {
                // A long value (a broken probe, a large consumption) shrinks
                // rather than being cut off.
                label->setFont(DisplayFont(27, true));
                FitFont(label, text);
            }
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
