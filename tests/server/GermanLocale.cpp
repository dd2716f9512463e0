// The server shows and reads numbers in the German form; its tests run so.

#include <QLocale>
#include <gtest/gtest.h>

namespace {

class GermanNumbers : public ::testing::Environment {
public:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new GermanNumbers);

} // namespace
