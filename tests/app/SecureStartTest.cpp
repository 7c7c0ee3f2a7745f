#include <sys/wait.h>
#include <unistd.h>

#include <QProcessEnvironment>
#include <QtTest>
#include <optional>
#include <string>
#include <vector>

#include "cli/SecureStart.h"
#include "tests/support/QtTestMain.h"

using namespace pcmd;

namespace {

// Splits a test row's words into an argv with its closing null and back.
std::vector<std::string> Words(const QString& text) {
    std::vector<std::string> words;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        words.push_back(word.toStdString());
    return words;
}

QString Joined(const std::vector<std::string>& words) {
    QStringList list;
    for (const std::string& word : words)
        list << QString::fromStdString(word);
    return list.join(QLatin1Char(' '));
}

}  // namespace

class SecureStartTest : public QObject {
    Q_OBJECT

  private slots:
    void qtOptionsAndTheirValuesGo_data();
    void qtOptionsAndTheirValuesGo();
    void onlyWhatTheWindowNeedsIsKept_data();
    void onlyWhatTheWindowNeedsIsKept();
    void sessionBusAddresses_data();
    void sessionBusAddresses();
    void aSafeSessionBusAddressIsChosen_data();
    void aSafeSessionBusAddressIsChosen();
    void theEnvironmentThatReachesQtHoldsOnlyTheAllowList();
};

void SecureStartTest::qtOptionsAndTheirValuesGo_data() {
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("kept");
    QTest::newRow("nothing to remove") << "pc file.pba -v"
                                       << "pc file.pba -v";
    QTest::newRow("platform and its value") << "pc -platform evil a"
                                            << "pc a";
    QTest::newRow("two dashes") << "pc --platform evil a"
                                << "pc a";
    QTest::newRow("plugin path") << "pc -platformpluginpath /tmp/p -plugin x"
                                 << "pc";
    QTest::newRow("platform theme") << "pc -platformtheme gtk3"
                                    << "pc";
    QTest::newRow("style with equals") << "pc -style=fusion --stylesheet=/tmp/s.qss b"
                                       << "pc b";
    QTest::newRow("style as two words") << "pc -style fusion -stylesheet s.qss"
                                        << "pc";
    QTest::newRow("window options")
        << "pc -qwindowgeometry 1x1 -geometry 1x1 -qwindowtitle t -title t -qwindowicon i "
           "-icon i"
        << "pc";
    QTest::newRow("session display name") << "pc -session s -display :1 -name n"
                                          << "pc";
    QTest::newRow("flags take no value")
        << "pc -reverse keep -widgetcount -testability -nograb -dograb -sync"
        << "pc keep";
    QTest::newRow("debugger") << "pc -qmljsdebugger=port:1234 c"
                              << "pc c";
    QTest::newRow("after a double dash too") << "pc -- -platform evil d"
                                             << "pc -- d";
    QTest::newRow("value missing at the end") << "pc e -platform"
                                              << "pc e";
    QTest::newRow("similar names stay") << "pc -platforms -styles ---platform x"
                                        << "pc -platforms -styles ---platform x";
    QTest::newRow("program name only") << "pc"
                                       << "pc";
}

void SecureStartTest::qtOptionsAndTheirValuesGo() {
    QFETCH(QString, given);
    QFETCH(QString, kept);
    std::vector<std::string> words = Words(given);
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    const int argc = WithoutQtOptions(static_cast<int>(words.size()), argv.data());

    std::vector<std::string> left(argv.begin(), argv.begin() + argc);
    QCOMPARE(Joined(left), kept);
    QCOMPARE(argv[static_cast<std::size_t>(argc)], nullptr);
}

void SecureStartTest::onlyWhatTheWindowNeedsIsKept_data() {
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("Qt's own variables go")
        << QStringList{"QT_PLUGIN_PATH=/tmp/p",    "QT_QPA_GENERIC_PLUGINS=evdevmouse",
                       "QT_QPA_PLATFORM=xcb",      "QML2_IMPORT_PATH=/tmp/q",
                       "QML_IMPORT_PATH=/tmp/q",   "QT_STYLE_OVERRIDE=x",
                       "QTEST_FUNCTION_TIMEOUT=1", "XQT_X=1"}
        << QStringList{};
    QTest::newRow("display, authority, home, runtime folder stay")
        << QStringList{"DISPLAY=:0", "WAYLAND_DISPLAY=wayland-0", "XAUTHORITY=/home/u/.Xauthority",
                       "HOME=/home/u", "XDG_RUNTIME_DIR=/run/user/1000"}
        << QStringList{"DISPLAY=:0", "WAYLAND_DISPLAY=wayland-0", "XAUTHORITY=/home/u/.Xauthority",
                       "HOME=/home/u", "XDG_RUNTIME_DIR=/run/user/1000"};
    QTest::newRow("the locale stays")
        << QStringList{"LANG=de_DE.UTF-8",       "LANGUAGE=de", "LC_ALL=C",
                       "LC_NUMERIC=de_DE.UTF-8", "LC_=x",       "LCX=1"}
        << QStringList{"LANG=de_DE.UTF-8", "LANGUAGE=de", "LC_ALL=C", "LC_NUMERIC=de_DE.UTF-8"};
    QTest::newRow("what loads or runs code elsewhere goes")
        << QStringList{"PATH=/tmp/evil:/usr/bin", "LD_LIBRARY_PATH=/tmp",
                       "GCONV_PATH=/tmp",         "FONTCONFIG_FILE=/tmp/f.conf",
                       "XDG_CONFIG_HOME=/tmp",    "XDG_DATA_DIRS=/tmp",
                       "XCURSOR_PATH=/tmp",       "XLOCALEDIR=/tmp",
                       "GTK_MODULES=evil",        "AT_SPI_BUS_ADDRESS=unixexec:path=/tmp/x"}
        << QStringList{};
    QTest::newRow("a session bus on a Unix socket stays")
        << QStringList{"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus"}
        << QStringList{"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus"};
    QTest::newRow("a session bus that runs a program goes")
        << QStringList{"DBUS_SESSION_BUS_ADDRESS=unixexec:path=/tmp/probe"} << QStringList{};
    QTest::newRow("the first of a name twice, names without a value go")
        << QStringList{"HOME=/home/u", "HOME=/root", "DISPLAY"} << QStringList{"HOME=/home/u"};
}

void SecureStartTest::onlyWhatTheWindowNeedsIsKept() {
    QFETCH(QStringList, given);
    QFETCH(QStringList, kept);
    std::vector<std::string> entries;
    for (const QString& entry : given)
        entries.push_back(entry.toStdString());
    std::vector<const char*> env;
    for (const std::string& entry : entries)
        env.push_back(entry.c_str());
    env.push_back(nullptr);
    QStringList actual;
    for (const std::string& entry : SecureEnvironment(env.data()))
        actual << QString::fromStdString(entry);
    QCOMPARE(actual, kept);
    QVERIFY(SecureEnvironment(nullptr).empty());
}

void SecureStartTest::sessionBusAddresses_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("unixSockets");
    QTest::newRow("path") << "unix:path=/run/user/1000/bus" << true;
    QTest::newRow("abstract with a guid") << "unix:abstract=/tmp/dbus-x,guid=0123abcd" << true;
    QTest::newRow("two sockets") << "unix:path=/a;unix:abstract=b" << true;
    QTest::newRow("runs a program") << "unixexec:path=/tmp/probe" << false;
    QTest::newRow("runs a program after a socket") << "unix:path=/a;unixexec:path=/tmp/p" << false;
    QTest::newRow("starts a bus") << "autolaunch:" << false;
    QTest::newRow("network") << "tcp:host=localhost,port=1" << false;
    QTest::newRow("a folder to listen in") << "unix:tmpdir=/tmp" << false;
    QTest::newRow("runtime") << "unix:runtime=yes" << false;
    QTest::newRow("no socket") << "unix:" << false;
    QTest::newRow("two sockets in one") << "unix:path=/a,abstract=b" << false;
    QTest::newRow("a key without a value") << "unix:path=" << false;
    QTest::newRow("upper case transport") << "UNIX:path=/a" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("disabled") << "disabled:" << false;
}

void SecureStartTest::sessionBusAddresses() {
    QFETCH(QString, address);
    QFETCH(bool, unixSockets);
    QCOMPARE(IsUnixSocketBusAddress(address.toStdString()), unixSockets);
}

void SecureStartTest::aSafeSessionBusAddressIsChosen_data() {
    QTest::addColumn<QString>("current");     // "-" for unset
    QTest::addColumn<QString>("userSocket");  // "-" for none
    QTest::addColumn<QString>("chosen");
    QTest::newRow("a Unix socket stays") << "unix:path=/a"
                                         << "/run/user/1/bus"
                                         << "unix:path=/a";
    QTest::newRow("unixexec is disabled") << "unixexec:path=/bin/sh"
                                          << "/run/user/1/bus"
                                          << "disabled:";
    QTest::newRow("autolaunch is disabled") << "autolaunch:"
                                            << "-"
                                            << "disabled:";
    QTest::newRow("unset: the user's socket") << "-"
                                              << "/run/user/1000/bus"
                                              << "unix:path=/run/user/1000/bus";
    QTest::newRow("unset: the socket's name escaped") << "-"
                                                      << "/run/a b;c/bus"
                                                      << "unix:path=/run/a%20b%3bc/bus";
    QTest::newRow("unset and no socket: no autolaunch") << "-"
                                                        << "-"
                                                        << "disabled:";
    QTest::newRow("empty is disabled") << ""
                                       << "/run/user/1/bus"
                                       << "disabled:";
}

void SecureStartTest::aSafeSessionBusAddressIsChosen() {
    QFETCH(QString, current);
    QFETCH(QString, userSocket);
    QFETCH(QString, chosen);
    const std::string given = current.toStdString();
    const std::optional<std::string_view> currentAddress =
        current == QLatin1String("-") ? std::nullopt : std::optional<std::string_view>(given);
    const std::optional<std::string> socket =
        userSocket == QLatin1String("-") ? std::nullopt
                                         : std::optional<std::string>(userSocket.toStdString());
    QCOMPARE(QString::fromStdString(SafeSessionBusAddress(currentAddress, socket)), chosen);
}

void SecureStartTest::theEnvironmentThatReachesQtHoldsOnlyTheAllowList() {
    int pipeFds[2];
    QCOMPARE(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // A caller's environment aimed at the privileged process, then the start-up as in a
        // capability binary; what Qt then reads of the environment goes back to the test.
        ::close(pipeFds[0]);
        ::clearenv();
        for (const char* entry :
             {"QT_PLUGIN_PATH=/tmp/p", "QT_QPA_PLATFORMTHEME=gtk3", "PATH=/tmp/evil",
              "DBUS_SESSION_BUS_ADDRESS=unixexec:path=/tmp/probe", "DISPLAY=:7",
              "XAUTHORITY=/tmp/xa", "LC_ALL=C.UTF-8", "HOME=/home/u", "GCONV_PATH=/tmp",
              "XDG_RUNTIME_DIR=/nonexistent-runtime", "XDG_CONFIG_DIRS=/tmp"}) {
            ::putenv(const_cast<char*>(entry));
        }
        std::string program = "pc";
        std::string platform = "-platform";
        std::string evil = "evil";
        char* argv[] = {program.data(), platform.data(), evil.data(), nullptr};
        int argc = 3;
        SecureStart(argc, argv, true);
        QStringList seen = QProcessEnvironment::systemEnvironment().toStringList();
        seen.sort();
        seen << QString::number(argc);
        const QByteArray bytes = seen.join(QLatin1Char('\n')).toUtf8();
        const bool written = ::write(pipeFds[1], bytes.constData(),
                                     static_cast<std::size_t>(bytes.size())) == bytes.size();
        ::_exit(written ? 0 : 1);
    }
    ::close(pipeFds[1]);
    QByteArray bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<int>(n));
    ::close(pipeFds[0]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const QStringList expected{"DBUS_SESSION_BUS_ADDRESS=disabled:",
                               "DISPLAY=:7",
                               "HOME=/home/u",
                               "LC_ALL=C.UTF-8",
                               "XAUTHORITY=/tmp/xa",
                               "XDG_RUNTIME_DIR=/nonexistent-runtime",
                               "1"};
    QCOMPARE(QString::fromUtf8(bytes).split(QLatin1Char('\n')), expected);
}

PCMD_QTEST_CLASS(SecureStartTest)
#include "SecureStartTest.moc"
