#include <QApplication>
#include <QLoggingCategory>
#include <gtest/gtest.h>

namespace {

QLoggingCategory::CategoryFilter rulesFilter = nullptr;

// The tests read the programs' console lines (the "brovik" categories, info
// and warnings), so those stay as the programs make them whatever logging
// rules the environment sets (QT_LOGGING_RULES, a qtlogging.ini): a test
// does not depend on them. Every other category follows the rules.
void KeepConsoleLines(QLoggingCategory* category) {
    if (rulesFilter) {
        rulesFilter(category);
    }
    const char* name = category->categoryName();
    if (qstrcmp(name, "brovik") == 0 || qstrncmp(name, "brovik.", 7) == 0) {
        category->setEnabled(QtDebugMsg, false);
        category->setEnabled(QtInfoMsg, true);
        category->setEnabled(QtWarningMsg, true);
        category->setEnabled(QtCriticalMsg, true);
    }
}

} // namespace

// Every test program runs with a QApplication, on the offscreen platform when
// no other is set, so that widgets, sockets and queued events work.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    rulesFilter = QLoggingCategory::installFilter(&KeepConsoleLines);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
