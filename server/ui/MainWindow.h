#pragma once

// The operator console: the fixed form of MainWindow.ui. It shows what the
// server core reports through OperatorView — the console's state value
// mapped onto its widgets here, the one place that knows their names — and
// hands clicks and the window's close to the core.

#include "server/core/OperatorView.h"
#include "shared/ui/ErrorBox.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QPlainTextEdit;

namespace Ui {
class MainWindow;
}

namespace brovik::server {

class MainWindow : public QMainWindow, public OperatorView {
    Q_OBJECT
public:
    // Puts the lines that are on their way into their lists now.
    void flushLists() { flushLines(); }
    // Lines each text list keeps; the oldest go first.
    static constexpr int MaxListLines = 10000;
    // Characters a line shows at most: a longer one shows its start and "…".
    static constexpr int MaxLineWidth = 200;
    // Characters each list keeps at most, whatever its lines.
    static constexpr int MaxListCharacters = 512 * 1024;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Runs when the window is closed, by whatever means.
    void setCloseHandler(std::function<void()> handler) { closeHandler_ = std::move(handler); }

    void appendLog(const QString& text) override;
    void appendTip(const QString& text) override;
    void appendInfo(const QString& text) override;
    void showStatus(const QString& text) override;
    void showError(const QString& text) override;
    void showState(const ConsoleState& state) override;
    QString inputText(Input field) const override;
    void setInputText(Input field, const QString& text) override;
    bool umwaelzenChecked() const override;

    // Every button click goes to the handler.
    void setClickHandler(std::function<void(Control)> handler) {
        clickHandler_ = std::move(handler);
    }

    // "Verlauf …": opens the chart window (the window's own, not the core's).
    void setVerlaufHandler(std::function<void()> handler) { verlaufHandler_ = std::move(handler); }

    // The object names of the manual panel's buttons and fields.
    static QStringList ManualControlNames();

    QString statusText() const;
    // The errors shown last (at most MaxErrorsKept), oldest first.
    const QStringList& errorsShown() const { return errorsShown_; }
    static constexpr int MaxErrorsKept = 100;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    template <class T> T* control(const QString& objectName) const {
        return qobject_cast<T*>(controls_.value(objectName));
    }
    void applyFonts();
    void setText(const char* objectName, const QString& text);
    void setPanel(const char* objectName, bool on);
    void setBar(const char* objectName, int value);
    void prepareList(QPlainTextEdit* list);
    // Lines arriving in one turn of the event loop (a poll's five queries,
    // say) go into their list together at its end: one layout, one paint.
    void appendLine(QPlainTextEdit* list, const QString& text);
    void flushLines();

    std::unique_ptr<Ui::MainWindow> ui_;
    // Every named control, found once: the display writes some forty of
    // them four times a second.
    QHash<QString, QWidget*> controls_;
    std::vector<std::pair<QPlainTextEdit*, QString>> waitingLines_;
    QLabel* statusPanel_ = nullptr;
    ErrorBox errorBox_;
    QStringList errorsShown_;
    std::function<void()> closeHandler_;
    std::function<void(Control)> clickHandler_;
    std::function<void()> verlaufHandler_;
    // What is shown, to paint only what changed.
    std::optional<ConsoleState> shown_;
};

} // namespace brovik::server
