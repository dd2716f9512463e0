#pragma once

// What every fuzz target shares: a quiet process with the German number
// form, the records an input is cut into, and a check that aborts (so that
// libFuzzer keeps the input) when a property does not hold.

#include <QByteArray>
#include <QLocale>
#include <QLoggingCategory>
#include <QtGlobal>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <vector>

// Each target is one translation unit, so this is defined once per program.
// Allocation stacks of one frame: the sanitizer records a stack for every
// allocation, and through Qt's libraries (built without frame pointers) the
// fast unwinder finds ever new garbage stacks, which costs half the time and
// grows without bound. A smaller quarantine keeps the memory small. Replay
// a finding with ASAN_OPTIONS=malloc_context_size=30 for whole stacks.
extern "C" const char* __asan_default_options() {
    return "malloc_context_size=1:quarantine_size_mb=64";
}

namespace brovik::fuzz {

// Once, from LLVMFuzzerInitialize: numbers in the German form, as the
// server has them, and no console lines (millions of inputs would write
// gigabytes, and the writing would be most of the time).
inline void QuietProcess() {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

// Puts libFuzzer flags in front of the command line's own, which override
// them. Call from LLVMFuzzerInitialize, which runs before the flags are read.
inline void DefaultFlags(int* argc, char*** argv, std::initializer_list<const char*> flags) {
    static std::vector<char*> args;
    args.assign(*argv, *argv + 1);
    for (const char* flag : flags) {
        args.push_back(const_cast<char*>(flag));
    }
    args.insert(args.end(), *argv + 1, *argv + *argc);
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size()) - 1;
    *argv = args.data();
}

// libFuzzer's defaults: inputs of at most maxLength bytes (longer ones cost
// more time than they find). A target that keeps its system from one input
// to the next (stateful) also goes without the leak check: what one input
// allocates a later one frees, so the check would rerun nearly every input
// and find nothing.
inline void TargetDefaults(int* argc, char*** argv, const char* maxLength, bool stateful) {
    if (stateful) {
        DefaultFlags(argc, argv, {maxLength, "-detect_leaks=0"});
    } else {
        DefaultFlags(argc, argv, {maxLength});
    }
}

// A property that must hold for every input.
#define BROVIK_FUZZ_CHECK(condition)                                                               \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

// One step of an input: its first byte says what it is, the rest (up to the
// next line end) is its payload. Line ends never occur in the protocol's
// messages, so every block the targets send is one line of the input.
struct Record {
    char kind;
    QByteArray payload;
};

inline std::vector<Record> Records(const std::uint8_t* data, std::size_t size) {
    std::vector<Record> records;
    const QByteArray input =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    qsizetype start = 0;
    while (start < input.size()) {
        qsizetype end = input.indexOf('\n', start);
        if (end < 0) {
            end = input.size();
        }
        if (end > start) {
            // Copied: the input's bytes are gone after the call.
            records.push_back({input.at(start), input.mid(start + 1, end - start - 1)});
        }
        start = end + 1;
    }
    return records;
}

// The number a record's payload starts with (its leading decimal digits,
// at most cap), or none when it starts with no digit.
inline qint64 LeadingNumber(const QByteArray& payload, qint64 cap, qint64 none) {
    qint64 value = 0;
    qsizetype i = 0;
    for (; i < payload.size() && payload.at(i) >= '0' && payload.at(i) <= '9'; ++i) {
        value = std::min<qint64>(value * 10 + (payload.at(i) - '0'), cap);
    }
    return i == 0 ? none : value;
}

// The virtual time one input may let pass: a time record's payload asks for
// its leading number of milliseconds (no number: the most a record may ask),
// and all records of an input together get at most MaxTimePerInput.
class TimeBudget {
public:
    static constexpr qint64 MaxTimeRecord = 1000;   // ms
    static constexpr qint64 MaxTimePerInput = 1000; // ms

    // The milliseconds a time record lets pass, taken from what is left.
    qint64 take(const QByteArray& payload) {
        const qint64 ms = std::min(LeadingNumber(payload, MaxTimeRecord, MaxTimeRecord), left_);
        left_ -= ms;
        return ms;
    }

private:
    qint64 left_ = MaxTimePerInput;
};

} // namespace brovik::fuzz
