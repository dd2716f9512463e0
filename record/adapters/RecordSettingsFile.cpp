#include "record/adapters/RecordSettingsFile.h"

#include <QSettings>
#include <memory>

namespace brovik::record {

RecordSettingsRead ReadRecordSettings(const QString& file) {
    const auto settings =
        file.isEmpty() ? std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                     QStringLiteral("brovik"),
                                                     QStringLiteral("brovik"))
                       : std::make_unique<QSettings>(file, QSettings::IniFormat);
    RecordSettingsRead read;
    RecordSettings& r = read.settings;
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
    r.a0Ziel = number("a0_ziel", 0, 1e6, r.a0Ziel);
    r.hueZiel = number("hue_ziel", 0, 1e7, r.hueZiel);
    r.heizleistungW = number("heizleistung_w", 1, 100000, r.heizleistungW);
    r.aufbewahrenTage = int(number("aufbewahren_tage", 1, 36500, r.aufbewahrenTage));
    r.sekundenTage = int(number("sekundenwerte_tage", 1, r.aufbewahrenTage,
                                std::min(r.sekundenTage, r.aufbewahrenTage)));
    return read;
}

} // namespace brovik::record
