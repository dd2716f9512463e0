#pragma once

// 32-bit two's complement arithmetic, defined for every input. The MCU's
// counters wrap around; the difference of two readings is what was counted
// in between, across the wrap too.

#include <QtGlobal>

namespace brovik {

inline qint32 WrappingDifference(qint32 a, qint32 b) {
    return static_cast<qint32>(static_cast<quint32>(a) - static_cast<quint32>(b));
}

inline qint32 WrappingProduct(qint32 a, qint32 b) {
    return static_cast<qint32>(static_cast<quint32>(a) * static_cast<quint32>(b));
}

} // namespace brovik
