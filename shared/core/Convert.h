#pragma once

// The one way the system turns a received or typed text into a number.
// Failure is reported by throwing ConvertError; event handlers catch it at
// their boundary and show it through the error display.

#include <QString>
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
qint32 StrToInt(const QString& text);

} // namespace brovik
