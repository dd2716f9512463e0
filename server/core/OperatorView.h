#pragma once

// What the server core needs from its window. The main window implements it;
// tests implement it with a recorder.

#include <QString>
#include <QStringList>

namespace brovik::server {

// Object names of the window's controls, as the core addresses them.
namespace control {
inline const QString ResetButton = QStringLiteral("ResetButton");
inline const QString EStopButton = QStringLiteral("EStopButton");
inline const QString ProgrammStart = QStringLiteral("Programm_Start");
inline const QString ProgrammStop = QStringLiteral("Programm_Stop");
inline const QString ManFreigabe = QStringLiteral("BTN_Man_Freigabe");
inline const QString ProgressBarFuellstand = QStringLiteral("ProgressBarFuellstand");
inline const QString ProgressBarTemperatur = QStringLiteral("ProgressBarTemperatur");
// The wash program's box.
inline const QString ProgrammText1 = QStringLiteral("ProgrammText1");
inline const QString ProgrammText2 = QStringLiteral("ProgrammText2");
inline const QString ProgrammText3 = QStringLiteral("ProgrammText3");
inline const QString ProgrammProgressBar = QStringLiteral("ProgrammProgressBar");
inline const QString Startab = QStringLiteral("Startab");
// The manual panel's edit fields and check box.
inline const QString EditHeizenSollwert = QStringLiteral("Edit_HeizenSollwert");
inline const QString EditFuellenSollwert = QStringLiteral("Edit_FuellenSollwert");
inline const QString EditKorb = QStringLiteral("Edit_Korb");
inline const QString CheckUmwaelzen = QStringLiteral("Check_Umwaelzen");
// The manual panel: everything its release enables, in that order.
inline const QStringList ManualControls = {QStringLiteral("BTN_Man_HeizenBis"),
                                           QStringLiteral("BTN_Man_HeizenStop"),
                                           QStringLiteral("BTN_Man_FuellenBis"),
                                           QStringLiteral("BTN_Man_Abpumpen"),
                                           QStringLiteral("BTN_Man_Reiniger"),
                                           QStringLiteral("BTN_Man_Regenerieren"),
                                           QStringLiteral("BTN_Man_Korbwahl"),
                                           QStringLiteral("BTN_Man2_Umwaelzen"),
                                           QStringLiteral("BTN_Man2_Korbwahl"),
                                           QStringLiteral("BTN_Man2_Reiniger"),
                                           QStringLiteral("BTN_Man2_Regenerieren"),
                                           QStringLiteral("BTN_Man2_Heizung"),
                                           QStringLiteral("BTN_Man2_Zulauf"),
                                           QStringLiteral("BTN_Man2_Ablauf"),
                                           QStringLiteral("Edit_HeizenSollwert"),
                                           QStringLiteral("Edit_FuellenSollwert"),
                                           QStringLiteral("Edit_Korb"),
                                           QStringLiteral("Check_Umwaelzen")};
} // namespace control

class OperatorView {
public:
    virtual ~OperatorView() = default;

    // Text list "Log": append a line and bring it into view.
    virtual void appendLog(const QString& text) = 0;
    // Text list "Tips".
    virtual void appendTip(const QString& text) = 0;
    // Text list "ProgrammInfo".
    virtual void appendInfo(const QString& text) = 0;
    // Replaces the text of the status bar's one panel.
    virtual void showStatus(const QString& text) = 0;
    // The error display. Must not block: timers and sockets keep running.
    virtual void showError(const QString& text) = 0;

    virtual void setControlEnabled(const QString& objectName, bool enabled) = 0;
    virtual void setProgressRange(const QString& objectName, int minimum, int maximum) = 0;
    virtual void setProgressValue(const QString& objectName, int value) = 0;
    // Caption of a label or button, text of an edit field.
    virtual void setControlText(const QString& objectName, const QString& text) = 0;
    // What an edit field holds now (the operator may have typed in it).
    virtual QString controlText(const QString& objectName) const = 0;
    virtual bool controlChecked(const QString& objectName) const = 0;
    // A status panel: lime green for on, red for off.
    virtual void setPanel(const QString& objectName, bool on) = 0;
};

} // namespace brovik::server
