/*
 * Turns a list of runs, each a JSON object, into CSV bytes. The columns are RunFields() in order,
 * then every other key any run carried, sorted by name. A header row comes first, then one row per
 * run: Cell renders each value (texts made inert, numbers to 15 significant digits, arrays joined
 * by " | ") and Quoted wraps it when needed. The German form switches the separator to ';', uses a
 * decimal comma and prepends a UTF-8 byte order mark.
 */
#include "fleet/core/FleetCsv.h"

#include "fleet/core/FleetMessage.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <algorithm>

namespace brovik::fleet {

namespace {

// A number as the contract writes it (in a text, too): a sign, digits, a
// point, an exponent, nothing else.
bool IsNumber(const QString& text) {
    // Static, so the pattern is compiled once: "-17", "+.5", "0.961" and "1e3" match, while "1,5",
    // " 3" and "" do not.
    static const QRegularExpression number(
        QStringLiteral("^[-+]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][-+]?[0-9]+)?$"));
    return number.match(text).hasMatch();
}

// A text a spreadsheet would read as a formula, made inert.
QString Inert(const QString& text) {
    // A number passes unchanged, so "-5" keeps its sign and is not prefixed with a quote.
    if (text.isEmpty() || IsNumber(text)) {
        return text;
    }
    // Leading blanks and tabs are skipped so that " =SUM(A1)" is caught as well: i stops at the
    // first other character.
    qsizetype i = 0;
    while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t'))) {
        ++i;
    }
    // For example "  -x" becomes "'  -x", while "a-b" stays as it is.
    const bool formula =
        (i < text.size() && QStringLiteral("=+-@").contains(text[i])) ||
        text.startsWith(QLatin1Char('\t')) || text.startsWith(QLatin1Char('\r'));
    return formula ? QLatin1Char('\'') + text : text;
}

QString Number(double d, CsvForm form) {
    // As the machine wrote it: 17, 0.961, 1323.6.
    QString text = QString::number(d, 'g', 15);
    if (form == CsvForm::German) {
        // A comma never collides with the German ';' separator, so "0,961" is not quoted.
        text.replace(QLatin1Char('.'), QLatin1Char(','));
    }
    return text;
}

QString Cell(const QJsonValue& value, CsvForm form) {
    switch (value.type()) {
    case QJsonValue::String: return Inert(value.toString());
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: return Number(value.toDouble(), form);
    case QJsonValue::Array: {
        QStringList items;
        const QJsonArray array = value.toArray();
        for (const QJsonValue& item : array) {
            // String items are joined as they are, and the joined text is then made inert once as
            // a whole.
            items << (item.isString() ? item.toString() : Cell(item, form));
        }
        return Inert(items.join(QStringLiteral(" | ")));
    }
    case QJsonValue::Object: return QStringLiteral("{…}");
    // Null and a missing field (Undefined) both give an empty cell.
    default: return {};
    }
}

QByteArray Quoted(const QString& text, char separator) {
    QByteArray bytes = text.toUtf8();
    if (bytes.contains(separator) || bytes.contains('"') || bytes.contains('\n') ||
        bytes.contains('\r')) {
        // Embedded quotes are doubled: a"b becomes "a""b".
        bytes.replace("\"", "\"\"");
        bytes.prepend('"');
        bytes.append('"');
    }
    return bytes;
}

} // namespace

QByteArray RunsCsv(const std::vector<QJsonObject>& runs, CsvForm form) {
    const char separator = form == CsvForm::German ? ';' : ',';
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
    // Sorting keeps the column order independent of QSet's hash order.
    QStringList extra(others.cbegin(), others.cend());
    std::sort(extra.begin(), extra.end());
    columns << extra;

    QByteArray csv = form == CsvForm::German ? QByteArray("\xEF\xBB\xBF") : QByteArray();
    for (int i = 0; i < columns.size(); ++i) {
        if (i) {
            csv += separator;
        }
        // Header names are made inert too, because extra keys come from the machines.
        csv += Quoted(Inert(columns[i]), separator);
    }
    csv += '\n';
    for (const QJsonObject& run : runs) {
        for (int i = 0; i < columns.size(); ++i) {
            if (i) {
                csv += separator;
            }
            csv += Quoted(Cell(run.value(columns[i]), form), separator);
        }
        csv += '\n';
    }
    return csv;
}

} // namespace brovik::fleet
