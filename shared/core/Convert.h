#pragma once

// The one way the system turns a received or typed text into a number.
// Failure is reported by throwing ConvertError; event handlers catch it at
// their boundary and show it through the error display.

#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <stdexcept>

namespace brovik {

class ConvertError : public std::runtime_error {
public:
    explicit ConvertError(const QString& message);
    QString text() const { return QString::fromUtf8(what()); }
};

// Decimal integer with an optional leading sign, digits only, within the
// 32-bit signed range. Anything else (blanks, letters, exponents, an empty
// text, values beyond 32 bits) throws ConvertError.
qint32 StrToInt(QStringView text);
inline qint32 StrToInt(const QString& text) { return StrToInt(QStringView(text)); }

// A decimal number in the default locale's form ("2,5" under a German
// locale), without digit grouping. Texts that do not convert, and those that
// name no finite number ("nan", "inf"), throw ConvertError.
double StrToFloat(const QString& text);

// The error StrToFloat throws for text: also used for a non-finite number
// that arrives by another road.
ConvertError FloatConvertError(const QString& text);

} // namespace brovik
