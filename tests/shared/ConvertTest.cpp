/*
 * Pins down the two text-to-number conversions and their error. StrToInt takes only plain decimal
 * digits with at most one leading sign and a value that fits in 32 bits; anything else throws
 * ConvertError naming the text. StrToFloat reads the default locale's decimal form and refuses
 * other forms and non-finite results with the same kind of error. The German fixture sets the
 * default QLocale before each float test and puts back the C locale after it, so later tests do
 * not inherit the decimal comma.
 */
#include "shared/core/Convert.h"

#include <QLocale>
#include <gtest/gtest.h>

using namespace brovik;

namespace {

TEST(StrToInt, AcceptsDecimalIntegersInRange) {
    // Leading zeros, a plus sign and "-0" are all accepted; the minimum is written as -2147483647
    // - 1 because 2147483648 does not fit in a 32-bit int.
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
    // Whitespace anywhere, other bases, exponents, decimal separators, values one past either end
    // of the 32-bit range, non-ASCII digits and reply words such as OK or ERROR must all throw.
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
        // Reached only if StrToInt returned instead of throwing.
        FAIL() << "no error";
    } catch (const ConvertError& e) {
        EXPECT_EQ(e.text(), QStringLiteral("'1e5' is not a valid integer value"));
    }
}

} // namespace

namespace {

class StrToFloatGerman : public ::testing::Test {
protected:
    // Every test of this fixture parses under the German default, where the comma is the decimal
    // separator.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

TEST_F(StrToFloatGerman, ReadsTheLocaleForm) {
    const std::pair<const char*, double> cases[] = {
        {"2,5", 2.5}, {"40", 40.0}, {"-1,25", -1.25}, {"0,5", 0.5}, {"72,9", 72.9},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_DOUBLE_EQ(StrToFloat(QString::fromUtf8(text)), value) << text;
    }
}

TEST_F(StrToFloatGerman, RefusesOtherFormsAndNonFiniteNumbers) {
    // A point decimal, thousands grouping, trailing letters, a lone comma and any NaN, infinity or
    // overflow to infinity are refused.
    const char* cases[] = {"",    "2.5", "abc",  "2,5l",     "1.000,5", "nan",
                           "NaN", "inf", "-inf", "Infinity", "1e999",   ","};
    for (const char* text : cases) {
        try {
            StrToFloat(QString::fromUtf8(text));
            // ADD_FAILURE rather than FAIL, so the loop goes on and every accepted text is
            // reported.
            ADD_FAILURE() << "accepted " << text;
        } catch (const ConvertError& e) {
            EXPECT_EQ(e.text(), QStringLiteral("'%1' is not a valid floating point value")
                                    .arg(QString::fromUtf8(text)));
        }
    }
}

} // namespace
