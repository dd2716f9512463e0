/*
 * Parses integers by hand, digit by digit, and floating point numbers through the default QLocale,
 * throwing ConvertError for anything that does not convert.
 */
#include "shared/core/Convert.h"

#include <QLocale>
#include <cmath>
#include <limits>

namespace brovik {

ConvertError::ConvertError(const QString& message) : std::runtime_error(message.toStdString()) {}

qint32 StrToInt(QStringView text) {
    const auto fail = [&text]() {
        return ConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    };
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size()) {
        // This catches both an empty text and a lone sign.
        throw fail();
    }
    // Accumulate as a non-positive number so that the most negative value fits.
    constexpr qint64 limitNegative = std::numeric_limits<qint32>::min();
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') {
            throw fail();
        }
        value = value * 10 - (c - u'0');
        // Checked after every digit, so a long run of digits can never overflow the 64-bit
        // accumulator.
        if (value < limitNegative) {
            throw fail();
        }
    }
    // For example, "-2147483648" ends at the minimum and is kept, while "2147483648" reaches the
    // same value but throws once it is negated past the maximum.
    if (!negative) {
        value = -value;
        if (value > std::numeric_limits<qint32>::max()) {
            throw fail();
        }
    }
    return static_cast<qint32>(value);
}

ConvertError FloatConvertError(const QString& text) {
    return ConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
}

double StrToFloat(const QString& text) {
    QLocale locale;
    locale.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double value = locale.toDouble(text, &ok);
    // isfinite rejects a NaN or an infinity that converted successfully.
    if (!ok || !std::isfinite(value)) {
        throw FloatConvertError(text);
    }
    return value;
}

} // namespace brovik
