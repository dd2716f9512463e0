#include "shared/core/Convert.h"

#include <gtest/gtest.h>

using namespace brovik;

namespace {

TEST(StrToInt, AcceptsDecimalIntegersInRange) {
    const std::pair<const char*, qint32> cases[] = {
        {"0", 0},
        {"561", 561},
        {"-1", -1},
        {"+7", 7},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-0", 0},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(StrToInt(QString::fromUtf8(text)), value) << text;
    }
}

TEST(StrToInt, RejectsEverythingElse) {
    const char* cases[] = {
        "",
        "abc",
        "12a",
        "a12",
        " 1",
        "1 ",
        "1 2",
        "1e5",
        "0x10",
        "$10",
        "-",
        "+",
        "--1",
        "+-1",
        "1.0",
        "1,0",
        "2147483648",
        "-2147483649",
        "99999999999999999999999",
        "\xd9\xa1" /* Arabic-Indic one */,
        "OK",
        "ERROR",
    };
    for (const char* text : cases) {
        EXPECT_THROW(StrToInt(QString::fromUtf8(text)), ConvertError) << text;
    }
}

TEST(StrToInt, ErrorNamesTheText) {
    try {
        StrToInt(QStringLiteral("1e5"));
        FAIL() << "no error";
    } catch (const ConvertError& e) {
        EXPECT_EQ(e.text(), QStringLiteral("'1e5' is not a valid integer value"));
    }
}

} // namespace
