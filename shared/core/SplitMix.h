#pragma once

// splitmix64: a small random number generator that gives the same numbers
// on every platform, so that a seed replays exactly.

#include <QtGlobal>

namespace brovik {

class SplitMix64 {
public:
    explicit SplitMix64(quint64 seed = 0) : state_(seed) {}

    quint64 next() {
        quint64 z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // A whole number from 0 to n - 1 (n > 0).
    quint64 below(quint64 n) { return next() % n; }
    // A number from lo to below hi.
    double between(double lo, double hi) {
        return lo + (hi - lo) * static_cast<double>(next() >> 11) * 0x1.0p-53;
    }
    // True with a chance of p.
    bool chance(double p) { return between(0.0, 1.0) < p; }

private:
    quint64 state_;
};

// One number from another, well mixed.
inline quint64 SplitMixHash(quint64 x) { return SplitMix64(x).next(); }

} // namespace brovik
