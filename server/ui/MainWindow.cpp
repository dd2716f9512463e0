/*
 * Shows the console state on the designer-built window and passes clicks back to the core through
 * handler callbacks. Widgets are reached by object name: the tables below tie each Control, Input,
 * Panel and diverter position to a name, and the constructor indexes the named children for
 * control<T>(). showState compares each new ConsoleState with the one last shown and writes only
 * what changed. The exceptions are enabled states and program texts, which are written on every
 * call. Log, tip and info lines are queued by appendLine and written in batches by flushLines,
 * which also keeps each list within MaxListCharacters.
 */
#include "server/ui/MainWindow.h"

#include "server/core/MachineSensors.h"
#include "server/core/ServerConstants.h"
#include "shared/ui/Fonts.h"
#include "shared/ui/StatusPanel.h"
#include "ui_MainWindow.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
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

// The widgets the console state is shown on, and the buttons and fields by
// what the core calls them.
struct ControlWidget {
    Control control;
    const char* name;
};
// Each entry's button has its click connected in the constructor, and showState sets its enabled
// state.
constexpr ControlWidget ControlWidgets[] = {
    {Control::ResetButton, "ResetButton"},
    {Control::EStopButton, "EStopButton"},
    {Control::ProgrammStart, "Programm_Start"},
    {Control::ProgrammStop, "Programm_Stop"},
    {Control::ManFreigabe, "BTN_Man_Freigabe"},
    {Control::ManHeizenBis, "BTN_Man_HeizenBis"},
    {Control::ManHeizenStop, "BTN_Man_HeizenStop"},
    {Control::ManFuellenBis, "BTN_Man_FuellenBis"},
    {Control::ManAbpumpen, "BTN_Man_Abpumpen"},
    {Control::ManReiniger, "BTN_Man_Reiniger"},
    {Control::ManRegenerieren, "BTN_Man_Regenerieren"},
    {Control::ManKorbwahl, "BTN_Man_Korbwahl"},
    {Control::Man2Umwaelzen, "BTN_Man2_Umwaelzen"},
    {Control::Man2Korbwahl, "BTN_Man2_Korbwahl"},
    {Control::Man2Reiniger, "BTN_Man2_Reiniger"},
    {Control::Man2Regenerieren, "BTN_Man2_Regenerieren"},
    {Control::Man2Heizung, "BTN_Man2_Heizung"},
    {Control::Man2Zulauf, "BTN_Man2_Zulauf"},
    {Control::Man2Ablauf, "BTN_Man2_Ablauf"},
};
// Keeps exactly one entry per Control, so no control is left without a button.
static_assert(std::size(ControlWidgets) == ControlCount);

// By Input.
constexpr const char* InputWidgets[] = {"Startab", "Edit_HeizenSollwert",
                                        "Edit_FuellenSollwert", "Edit_Korb"};
// Released and locked with the manual panel, besides its buttons.
constexpr const char* ManualFields[] = {"Edit_HeizenSollwert", "Edit_FuellenSollwert",
                                        "Edit_Korb", "Check_Umwaelzen"};

// By Panel.
constexpr const char* PanelWidgets[] = {
    "PNL_MCU",       "PNL_REL",         "PNL_OK",          "PNL_Luefter",     "PNL_Alarm",
    "PNL_Umwaelzen", "PNL_Motoranlauf", "PNL_Wasserweiche", "PNL_Reiniger",   "PNL_Heizung",
    "PNL_Zulauf",    "PNL_Ablauf",      "PNL_Regenerieren", "PNL_ReinigerOffen",
    "PNL_HeizenLaeuft", "PNL_HeizenSolltErr", "PNL_Korbwahl", "PNL_WWTaster", "PNL_EN_IN"};
// One name per Panel, indexed by the panel's number in showState.
static_assert(std::size(PanelWidgets) == PanelCount);

// The diverter's positions 1 to 4.
constexpr const char* PositionWidgets[] = {"PNL_WWSyn", "PNL_WWOK", "PNL_WWOK_G", "PNL_WWUK"};

// Gives widgets of one kind one font size: the smallest that FitFont finds
// for any of them.
template <class W> void FitUniformly(const QList<W*>& widgets) {
    // 1000 only serves as the starting minimum, so any fitted size below it replaces it.
    int size = 1000;
    for (W* w : widgets) {
        FitFont(w, w->text());
        // Each widget is fitted alone first, and the smallest result is then given to all of them.
        // This way every text fits at the common size.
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
    // The cut goes down to three quarters of the limit, so the next few lines do not trim again at
    // once. Were the limit 1000 and the count 1200, excess = 1200 − 750 = 450, and whole blocks
    // are dropped until at least 450 characters are gone.
    const int excess = document->characterCount() - MainWindow::MaxListCharacters * 3 / 4;
    QTextBlock block = document->firstBlock();
    int dropped = 0;
    // The last block is never dropped, so at least one line remains.
    while (block.isValid() && block.next().isValid() && dropped < excess) {
        dropped += block.length();
        block = block.next();
    }
    QTextCursor cursor(document);
    // The cursor starts at position 0, so this selects everything before the first kept block.
    cursor.setPosition(block.position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), ui_(new Ui::MainWindow),
      errorBox_(this, QStringLiteral("Brovik Server")) {
    ui_->setupUi(this);
    setFixedSize(752, 688);
    // Every named child present now is indexed once. The status panel made below is created after
    // this loop and so is not in the index.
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
    for (const ControlWidget& c : ControlWidgets) {
        auto* button = control<QPushButton>(QString::fromLatin1(c.name));
        // The Control is captured by value. A click before clickHandler_ is set does nothing.
        connect(button, &QPushButton::clicked, this, [this, which = c.control]() {
            if (clickHandler_) {
                clickHandler_(which);
            }
        });
    }
    connect(ui_->VerlaufButton, &QPushButton::clicked, this, [this]() {
        if (verlaufHandler_) {
            verlaufHandler_();
        }
    });
    // The bars' ranges are fixed here, and setBar clamps values into them.
    ui_->ProgressBarFuellstand->setRange(0, MaxFuellstand);
    ui_->ProgressBarTemperatur->setRange(MinTemperatur, MaxTemperatur);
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
        // Panels narrower than 60 px are the diverter's four small ones and are fitted as a group
        // of their own.
        if (name.startsWith(QLatin1String("PNL_"))) {
            label->setFont(DisplayFont(16));
            (label->width() < 60 ? positionPanels : panels).append(label);
        } else if (name.startsWith(QLatin1String("LBL_"))) {
            label->setFont(DisplayFont(27, true));
        } else if (name.startsWith(QLatin1String("Caption_")) && label->parentWidget() &&
                   rowCaptionGroups.contains(label->parentWidget()->objectName()) &&
                   !name.startsWith(QLatin1String("Caption_ProgressBar"))) {
            // Only captions directly inside GroupMaschine or GroupMCU are underlined, and
            // progress-bar captions are left out.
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
        // Only the narrow buttons of the manual group share one fitted size; wider ones keep
        // TextFont(11, true).
        if (button->width() < 100) {
            upper.append(button);
        }
    }
    FitUniformly(upper);
    QFont freigabe = TextFont(11, true);
    freigabe.setItalic(true);
    ui_->BTN_Man_Freigabe->setFont(freigabe);
    FitFont(ui_->Check_Umwaelzen, ui_->Check_Umwaelzen->text());
    // The emergency stop starts at 53 px, and FitFont may then shrink it to fit its caption.
    ui_->EStopButton->setFont(DisplayFont(53));
    FitFont(ui_->EStopButton, ui_->EStopButton->text());
}

void MainWindow::prepareList(QPlainTextEdit* list) {
    list->setMaximumBlockCount(MaxListLines);
    // Undo is off, so appended lines build up no undo history.
    list->setUndoRedoEnabled(false);
}

void MainWindow::appendLine(QPlainTextEdit* list, const QString& text) {
    // Only the first line of a batch posts the queued flush. Lines added before it runs join the
    // same batch.
    if (waitingLines_.empty()) {
        QMetaObject::invokeMethod(this, &MainWindow::flushLines, Qt::QueuedConnection);
    }
    // A line longer than MaxLineWidth keeps MaxLineWidth − 1 characters plus an ellipsis, so it
    // ends exactly MaxLineWidth long. With a width of 5, "abcdefg" becomes "abcd…".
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
        // Each touched list is scrolled to its newest line.
        bar->setValue(bar->maximum());
    }
    // Emptying the queue lets the next appendLine post a new flush.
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
    errorBox_.show(text);
}

void MainWindow::showState(const ConsoleState& state) {
    // With no state shown yet, changed is true for every member, so the first call writes
    // everything.
    const ConsoleState* was = shown_ ? &*shown_ : nullptr;
    const auto changed = [was, &state](auto member) { return !was || was->*member != state.*member; };
    const auto value = [&](auto member, const char* name, const char* unit) {
        if (changed(member)) {
            setText(name, FormatValue(state.*member) + QString::fromUtf8(unit));
        }
    };
    // Values go through FormatValue, with their unit appended.
    value(&ConsoleState::temperatur, "LBL_Temp_Ist", " °C");
    value(&ConsoleState::zulauf, "LBL_Zulauf_Ist", " l");
    value(&ConsoleState::verbrauch, "LBL_Verbrauch", " l");
    value(&ConsoleState::fuellstand, "LBL_Fuellstand", " l");
    value(&ConsoleState::sollTemperatur, "LBL_Temp_Soll", " °C");
    value(&ConsoleState::sollZulauf, "LBL_Zulauf_Soll", " l");
    const auto raw = [&](qint32 ConsoleState::*member, const char* name) {
        if (changed(member)) {
            setText(name, QString::number(state.*member));
        }
    };
    raw(&ConsoleState::tempRaw, "LBL_Temp");
    raw(&ConsoleState::inRaw, "LBL_In");
    raw(&ConsoleState::inSumRaw, "LBL_In_Sum");
    raw(&ConsoleState::wwZeit, "LBL_WW_Zeit");
    if (changed(&ConsoleState::fuellstandBalken)) {
        setBar("ProgressBarFuellstand", state.fuellstandBalken);
    }
    if (changed(&ConsoleState::temperaturBalken)) {
        setBar("ProgressBarTemperatur", state.temperaturBalken);
    }
    for (int i = 0; i < PanelCount; ++i) {
        if (!was || was->panels[i] != state.panels[i]) {
            setPanel(PanelWidgets[i], state.panels[i]);
        }
    }
    // A position not yet known leaves the panels as they are.
    if (state.wwPosition != 0 && changed(&ConsoleState::wwPosition)) {
        for (int p = 1; p <= 4; ++p) {
            // Exactly one of the four position panels is lit.
            setPanel(PositionWidgets[p - 1], p == state.wwPosition);
        }
    }
    // While shown, the program texts and bar are written on every call, and setText and setBar
    // skip unchanged values themselves. While not shown, they keep what they last had.
    if (state.programmAngezeigt) {
        setText("ProgrammText1", state.programmName);
        setText("ProgrammText2", state.programmBeschreibung);
        setText("ProgrammText3", state.programmStatus);
        if (changed(&ConsoleState::programmFortschrittMax)) {
            ui_->ProgrammProgressBar->setRange(0, state.programmFortschrittMax);
        }
        setBar("ProgrammProgressBar", state.programmFortschritt);
    }
    // Enabled states are set on every call, not only on change.
    for (const ControlWidget& c : ControlWidgets) {
        control<QWidget>(QString::fromLatin1(c.name))->setEnabled(state.enabled(c.control));
    }
    for (const char* field : ManualFields) {
        control<QWidget>(QString::fromLatin1(field))->setEnabled(state.manuellFreigegeben);
    }
    // With the console's other buttons, from the end of start-up on.
    ui_->VerlaufButton->setEnabled(state.bedienbar);
    if (changed(&ConsoleState::manuellFreigegeben)) {
        ui_->BTN_Man_Freigabe->setText(state.manuellFreigegeben ? QStringLiteral("Sperren")
                                                                : QStringLiteral("Freigabe"));
    }
    // Stored last, so the next call compares against everything just written.
    shown_ = state;
}

void MainWindow::setText(const char* objectName, const QString& text) {
    auto* label = control<QLabel>(QString::fromLatin1(objectName));
    // A name with no QLabel behind it, or an unchanged text, does nothing.
    if (!label || label->text() == text) {
        return;
    }
    label->setText(text);
    if (qstrncmp(objectName, "LBL_", 4) == 0) {
        // A long value (a broken probe, a large consumption) shrinks rather
        // than being cut off.
        label->setFont(DisplayFont(27, true));
        // The full size is set first, so a short value grows back after a long one had shrunk the
        // font.
        FitFont(label, text);
    }
}

void MainWindow::setBar(const char* objectName, int value) {
    if (auto* bar = control<QProgressBar>(QString::fromLatin1(objectName))) {
        // The bar ignores a value outside its range: show the nearest end.
        const int position = std::clamp(value, bar->minimum(), bar->maximum());
        if (bar->value() != position) {
            bar->setValue(position);
        }
    }
}

void MainWindow::setPanel(const char* objectName, bool on) {
    if (QWidget* panel = control<QWidget>(QString::fromLatin1(objectName))) {
        PaintPanel(panel, StateColor(on), Paint::Later);
    }
}

// Lists the manual buttons in table order, then the four manual fields.
QStringList MainWindow::ManualControlNames() {
    QStringList names;
    for (const ControlWidget& c : ControlWidgets) {
        if (IsManual(c.control)) {
            names.append(QString::fromLatin1(c.name));
        }
    }
    for (const char* field : ManualFields) {
        names.append(QString::fromLatin1(field));
    }
    return names;
}

QString MainWindow::inputText(Input field) const {
    // The Input's number indexes InputWidgets. A name with no QLineEdit behind it gives an empty
    // text.
    auto* edit = control<QLineEdit>(QString::fromLatin1(InputWidgets[static_cast<int>(field)]));
    return edit ? edit->text() : QString();
}

void MainWindow::setInputText(Input field, const QString& text) {
    auto* edit = control<QLineEdit>(QString::fromLatin1(InputWidgets[static_cast<int>(field)]));
    if (edit && edit->text() != text) {
        edit->setText(text);
    }
}

bool MainWindow::umwaelzenChecked() const { return ui_->Check_Umwaelzen->isChecked(); }

void MainWindow::closeEvent(QCloseEvent* event) {
    if (closeHandler_) {
        closeHandler_(); // ends the process in the running program
    }
    // The close is accepted whether or not a handler is set.
    event->accept();
}

} // namespace brovik::server
