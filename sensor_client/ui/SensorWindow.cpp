/*
 * Builds the sensor window inside the frame's client area: one group box with six captions, five
 * value labels indexed by SensorLabel, and the WW Taster panel. ShowValue remembers the last value
 * for each label and formats and sets text only when that value changes. ShowWWTaster repaints the
 * panel's colour on every call.
 */
#include "sensor_client/ui/SensorWindow.h"

#include "shared/ui/Fonts.h"
#include "shared/ui/StatusPanel.h"

#include <QGroupBox>
#include <QLabel>

namespace brovik::client::sensor {

namespace {

ClientWindowSettings SensorSettings(bool trayAvailable) {
    // The routine status list holds the same text as RoutineStatuses.
    return ClientWindowSettings{
        QStringLiteral("Tarvo v2"), QSize(536, 159), QStringLiteral("Tarvo"),         QChar(u'T'),
        QColor(0, 64, 160),         trayAvailable,   {QStringLiteral("Update läuft")}};
}

} // namespace

SensorWindow::SensorWindow(bool trayAvailable, QWidget* parent)
    : ClientWindow(SensorSettings(trayAvailable), parent) {
    auto* box = new QGroupBox(QStringLiteral(" MCU Daten"), clientArea());
    box->setObjectName(QStringLiteral("GroupBox1"));
    box->setGeometry(8, 8, 520, 121);

    QFont captionFont = TextFont(13);
    captionFont.setUnderline(true);
    struct Caption {
        const char* name;
        int x, y;
        const char* text;
    };
    const Caption captions[] = {
        {"Text1", 115, 14, "Wert"},      {"Text2", 228, 14, "Summe"},
        {"Text3", 3, 46, "Temperatur"},  {"Text4", 3, 94, "Zulauf"},
        {"Label10", 317, 46, "WW Zeit"}, {"Label12", 317, 94, "Zulauf Diff"},
    };
    for (const Caption& c : captions) {
        auto* label = new QLabel(QString::fromUtf8(c.text), box);
        label->setObjectName(QString::fromLatin1(c.name));
        label->setFont(captionFont);
        label->move(c.x, c.y);
        label->adjustSize();
    }

    const QFont valueFont = DisplayFont(27, true);
    struct Value {
        SensorLabel which;
        const char* name;
        int x, y;
    };
    const Value values[] = {
        {SensorLabel::Temp, "LBL_Temp", 115, 38},
        {SensorLabel::In, "LBL_In", 115, 86},
        {SensorLabel::InSum, "LBL_In_Sum", 228, 86},
        {SensorLabel::WWZeit, "LBL_WW_Zeit", 412, 38},
        {SensorLabel::InDiff, "LBL_In_Diff", 412, 86},
    };
    for (const Value& v : values) {
        // Shows "-" until the first value arrives.
        auto* label = new QLabel(QStringLiteral("-"), box);
        label->setObjectName(QString::fromLatin1(v.name));
        label->setFont(valueFont);
        // The right column is narrower: 412 + 104 = 516 stays inside the box's 520, where a width
        // of 110 would reach 522.
        label->setGeometry(v.x, v.y, v.x == 412 ? 104 : 110, 30);
        // Indexed by the enum's value; the five entries fill valueLabels_[5].
        valueLabels_[static_cast<int>(v.which)] = label;
    }

    const QFont panelFont = DisplayFont(16);
    wwTaster_ = new QLabel(QStringLiteral("WW Taster"), box);
    wwTaster_->setObjectName(QStringLiteral("PNL_WW_Taster"));
    wwTaster_->setGeometry(317, 15, 81, 25);
    wwTaster_->setAlignment(Qt::AlignCenter);
    wwTaster_->setFrameStyle(QFrame::Panel | QFrame::Raised);
    wwTaster_->setFont(panelFont);
    wwTaster_->setAutoFillBackground(true);
    // Starts in the colour for not pressed.
    PaintPanel(wwTaster_, PanelRed);
}

void SensorWindow::ShowValue(SensorLabel label, qint64 value) {
    // Formatted only when it changed: four values every 125 ms.
    std::optional<qint64>& shown = shown_[static_cast<int>(label)];
    // shown_ starts empty, so the first value of each label is always shown, and an unchanged
    // value costs no formatting.
    if (shown == value) {
        return;
    }
    shown = value;
    showText(valueLabels_[static_cast<int>(label)], SensorValueText(label, value));
}

// Repainted on every call, unlike the values.
void SensorWindow::ShowWWTaster(bool pressed) { PaintPanel(wwTaster_, StateColor(pressed)); }

} // namespace brovik::client::sensor
