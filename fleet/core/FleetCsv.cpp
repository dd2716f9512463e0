#include "fleet/core/FleetCsv.h"

#include "fleet/core/FleetMessage.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QSet>
#include <QStringList>
#include <algorithm>

namespace brovik::fleet {

namespace {

QString Cell(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String: return value.toString();
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // As the machine wrote it: 17, 0.961, 1323.6.
        return QString::number(d, 'g', 15);
    }
    case QJsonValue::Array: {
        QStringList items;
        const QJsonArray array = value.toArray();
        for (const QJsonValue& item : array) {
            items << (item.isString() ? item.toString() : Cell(item));
        }
        return items.join(QStringLiteral(" | "));
    }
    case QJsonValue::Object: return QStringLiteral("{…}");
    default: return {};
    }
}

QByteArray Quoted(const QString& text) {
    QByteArray bytes = text.toUtf8();
    if (bytes.contains(',') || bytes.contains('"') || bytes.contains('\n') ||
        bytes.contains('\r')) {
        bytes.replace("\"", "\"\"");
        bytes.prepend('"');
        bytes.append('"');
    }
    return bytes;
}

} // namespace

QByteArray RunsCsv(const std::vector<QJsonObject>& runs) {
    QStringList columns = RunFields();
    const QSet<QString> known(columns.cbegin(), columns.cend());
    QSet<QString> others;
    for (const QJsonObject& run : runs) {
        for (auto it = run.constBegin(); it != run.constEnd(); ++it) {
            if (!known.contains(it.key())) {
                others.insert(it.key());
            }
        }
    }
    QStringList extra(others.cbegin(), others.cend());
    std::sort(extra.begin(), extra.end());
    columns << extra;

    QByteArray csv;
    for (int i = 0; i < columns.size(); ++i) {
        csv += (i ? "," : "") + Quoted(columns[i]);
    }
    csv += '\n';
    for (const QJsonObject& run : runs) {
        for (int i = 0; i < columns.size(); ++i) {
            csv += (i ? "," : "") + Quoted(Cell(run.value(columns[i])));
        }
        csv += '\n';
    }
    return csv;
}

} // namespace brovik::fleet
