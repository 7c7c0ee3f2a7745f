#include "tests/support/QtTestMain.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace pcmd::test {

std::vector<QtTestFactory>& QtTestClasses() {
    static std::vector<QtTestFactory> classes;
    return classes;
}

}  // namespace pcmd::test

// Runs every registered test class; the exit status is the number of classes that failed.
int main(int argc, char** argv) {
    // Settings the windows keep (their places) go to a folder of this run, never the user's.
    const QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    int failed = 0;
    for (const auto& make : pcmd::test::QtTestClasses()) {
        const std::unique_ptr<QObject> test = make();
        if (QTest::qExec(test.get(), argc, argv) != 0) {
            ++failed;
        }
    }
    return failed;
}
