// The field splitter, the block and message cutters, the number conversions
// and the message stream, each against properties that hold for every text.
//
// Input: the first byte picks what runs, modulo 5: 0 SplitFields, 1
// SplitBlock (and SplitMessage and MessageFields on each message), 2
// StrToInt, 3 StrToFloat, 4 a message stream. The rest is the text (a
// received block, a message, a number field). For SplitFields, the first
// byte also picks the count (-2 to 8, from byte / 5) and how many of the
// following bytes form the separator (0 to 3, from byte / 55). Inputs of at
// most 320 bytes do not reach the message stream's limits on waiting
// messages and on a block's length.

#include "fuzz/FuzzSupport.h"
#include "shared/core/Convert.h"
#include "shared/core/LinkProtocol.h"
#include "shared/core/MessageStream.h"
#include "shared/core/VirtualClock.h"

#include <QLocale>
#include <QString>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace brovik::fuzz {
namespace {

// The text as the splitter reads it: up to its first NUL.
QStringView UpToNul(const QString& text) {
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    return nul < 0 ? QStringView(text) : QStringView(text).left(nul);
}

// fields: what SplitFields (or a splitter built on it) gave for these
// arguments.
void CheckFields(const TSTringdynarray& fields, const QString& separator, const QString& text,
                 int count) {
    if (text.isEmpty() || count < 0) {
        BROVIK_FUZZ_CHECK(fields.isEmpty());
        return;
    }
    if (separator.isEmpty()) {
        BROVIK_FUZZ_CHECK(fields.size() == 1 && fields.at(0) == text);
        return;
    }
    const QStringView read = UpToNul(text);
    if (count > 0) {
        BROVIK_FUZZ_CHECK(fields.size() <= count);
    }
    // Joined again, the fields give the text read, but for a separator at
    // its very end (no empty last field).
    const QString joined = fields.join(separator);
    BROVIK_FUZZ_CHECK(joined == read || joined + separator == read);
    BROVIK_FUZZ_CHECK(read.isEmpty() == fields.isEmpty());
    // Only a last field that holds the rest may contain the separator.
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const bool rest = count > 0 && i + 1 == count;
        BROVIK_FUZZ_CHECK(rest || !fields.at(i).contains(separator));
    }
}

void CheckSplitBlock(const QByteArray& block) {
    const TSTringdynarray messages = SplitBlock(block);
    const QString text = QString::fromUtf8(block);
    const TSTringdynarray expected =
        UpToNul(text).toString().split(QChar(MessageStart), Qt::SkipEmptyParts);
    BROVIK_FUZZ_CHECK(messages == expected);
    for (const QString& message : messages) {
        const TSTringdynarray fields = SplitMessage(message);
        CheckFields(fields, QString(QChar(FieldSeparator)), message, 0);
        // The receivers' views cut the same fields.
        const MessageFields views(message);
        BROVIK_FUZZ_CHECK(views.size() == fields.size());
        for (qsizetype i = 0; i < views.size() && i < fields.size(); ++i) {
            BROVIK_FUZZ_CHECK(views[i] == fields.at(i));
        }
    }
}

// What StrToInt must give: digits with an optional sign, within 32 bits.
std::optional<qint32> ExpectedInt(const QString& text) {
    qsizetype i = text.startsWith(u'-') || text.startsWith(u'+') ? 1 : 0;
    if (i == text.size()) {
        return std::nullopt;
    }
    for (qsizetype j = i; j < text.size(); ++j) {
        if (text.at(j) < u'0' || text.at(j) > u'9') {
            return std::nullopt;
        }
    }
    const std::string ascii = text.toStdString();
    errno = 0;
    const long long value = std::strtoll(ascii.c_str(), nullptr, 10);
    if (errno == ERANGE || value < std::numeric_limits<qint32>::min() ||
        value > std::numeric_limits<qint32>::max()) {
        return std::nullopt;
    }
    return static_cast<qint32>(value);
}

void CheckStrToInt(const QString& text) {
    std::optional<qint32> got;
    try {
        got = StrToInt(text);
    } catch (const ConvertError&) {
    }
    BROVIK_FUZZ_CHECK(got == ExpectedInt(text));
}

void CheckStrToFloat(const QString& text) {
    double value = 0;
    try {
        value = StrToFloat(text);
    } catch (const ConvertError&) {
        return;
    }
    BROVIK_FUZZ_CHECK(std::isfinite(value));
    // A number's German form (without digit grouping) converts back to it.
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    const QString again = locale.toString(value, 'g', 17);
    double back = 0;
    try {
        back = StrToFloat(again);
    } catch (const ConvertError&) {
        BROVIK_FUZZ_CHECK(!"a number's own text does not convert");
    }
    BROVIK_FUZZ_CHECK(back == value);
}

// A message stream whose handler converts a value field as the server's
// does, so that a conversion error drops the rest of its block.
void CheckMessageStream(const QByteArray& block) {
    VirtualClock clock;
    QStringList handled;
    bool threw = false;
    MessageStream stream(
        clock, QStringLiteral("MCU"),
        [&](const QString& message) {
            handled.append(message);
            // Field 2 of a GET_TEMP reply (a message holds no NUL).
            if (message.startsWith(u"GET_TEMP;")) {
                try {
                    StrToInt(message.section(u';', 1, 1));
                } catch (const ConvertError&) {
                    threw = true;
                    throw;
                }
            }
        },
        [](const QString&) {});

    stream.receive(block);
    BROVIK_FUZZ_CHECK(stream.waiting() <= static_cast<std::size_t>(MessageStream::MaxWaiting));
    BROVIK_FUZZ_CHECK(handled.size() <= MessageStream::SliceLength);
    clock.runDue();
    BROVIK_FUZZ_CHECK(stream.waiting() == 0);
    for (const QString& message : handled) {
        BROVIK_FUZZ_CHECK(!message.isEmpty() && message.size() <= MessageStream::MaxMessageLength);
        BROVIK_FUZZ_CHECK(!message.contains(QChar(MessageStart)));
    }
    // The block's messages are those of the protocol's splitter; the length
    // limit counts a message's bytes as received, not its characters.
    QStringList all;
    QStringList expected;
    const qsizetype nul = block.indexOf('\0');
    for (const QByteArray& piece : block.left(nul < 0 ? block.size() : nul).split(MessageStart)) {
        if (piece.isEmpty()) {
            continue;
        }
        all.append(QString::fromUtf8(piece));
        // Its messages of legal length, in order, as many as may wait, up to
        // the first one that did not convert.
        if (piece.size() <= MessageStream::MaxMessageLength &&
            expected.size() < MessageStream::MaxWaiting) {
            expected.append(all.last());
        }
    }
    BROVIK_FUZZ_CHECK(all == SplitBlock(block));
    BROVIK_FUZZ_CHECK(handled == expected.mid(0, handled.size()));
    BROVIK_FUZZ_CHECK(threw || handled.size() == expected.size());
}

} // namespace
} // namespace brovik::fuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Room for a message beyond the length limit and for more than a slice of
    // messages.
    brovik::fuzz::TargetDefaults(argc, argv, "-max_len=320", false);
    brovik::fuzz::QuietProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brovik::fuzz;
    if (size == 0) {
        return 0;
    }
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1,
                          static_cast<qsizetype>(size) - 1);
    switch (data[0] % 5) {
    case 0: {
        const int count = data[0] / 5 % 11 - 2;
        const qsizetype separatorLength = std::min<qsizetype>(data[0] / 55 % 4, rest.size());
        const QString separator = QString::fromUtf8(rest.left(separatorLength));
        const QString text = QString::fromUtf8(rest.mid(separatorLength));
        CheckFields(brovik::SplitFields(separator, text, count), separator, text, count);
        break;
    }
    case 1:
        CheckSplitBlock(rest);
        break;
    case 2:
        CheckStrToInt(QString::fromUtf8(rest));
        break;
    case 3:
        CheckStrToFloat(QString::fromUtf8(rest));
        break;
    default:
        CheckMessageStream(rest);
        break;
    }
    return 0;
}
