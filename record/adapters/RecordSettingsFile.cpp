/*
 * Reads the run record's settings from an INI file, each key of the Aufzeichnung group parsed as a
 * number and range-checked. A key that is missing, not a number or out of range keeps the default
 * already held by RecordSettings.
 */
#include "record/adapters/RecordSettingsFile.h"

#include <QSettings>
#include <memory>

namespace brovik::record {

RecordSettingsRead ReadRecordSettings(const QString& file) {
    // An empty name opens the user-scope INI file for organisation and application "brovik"; any
    // other name is taken as a file path.
    const auto settings =
        file.isEmpty() ? std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                     QStringLiteral("brovik"),
                                                     QStringLiteral("brovik"))
                       : std::make_unique<QSettings>(file, QSettings::IniFormat);
    RecordSettingsRead read;
    RecordSettings& r = read.settings;
    // A missing key yields the fallback silently; any refused value yields it too and adds one
    // warning.
    const auto number = [&](const char* key, double low, double high, double fallback) {
        const QString name = QStringLiteral("Aufzeichnung/%1").arg(QLatin1String(key));
        if (!settings->contains(name)) {
            return fallback;
        }
        const QString text = settings->value(name).toString().trimmed();
        bool ok = false;
        const double value = text.toDouble(&ok);
        if (ok && value >= low && value <= high) {
            return value;
        }
        read.warnings << QStringLiteral("Einstellung %1 in %2: \"%3\" ist keine Zahl von %4 "
                                        "bis %5, es gilt %6")
                             .arg(name, settings->fileName(), text)
                             .arg(low)
                             .arg(high)
                             .arg(fallback);
        return fallback;
    };
    r.a0Target = number("a0_ziel", 0, 1e6, r.a0Target);
    r.hueTarget = number("hue_ziel", 0, 1e7, r.hueTarget);
    r.heaterPowerW = number("heizleistung_w", 1, 100000, r.heaterPowerW);
    // int() truncates, so "10.7" gives 10 days.
    r.keepDays = int(number("aufbewahren_tage", 1, 36500, r.keepDays));
    // The upper bound is the keepDays just read, and the fallback is capped by it: keepDays 30
    // with secondsDays 60 gives 30.
    r.secondsDays =
        int(number("sekundenwerte_tage", 1, r.keepDays, std::min(r.secondsDays, r.keepDays)));
    return read;
}

} // namespace brovik::record
