/*
 * Runs the whole program through RunPacketApp, from its start-up messages to the shutdown of the
 * port library, on an emulator or on a port library that refuses to start. RunPacketApp blocks
 * until the window closes, so the tests prepare their reactions beforehand: steps queued in a
 * ModalDriver, or a polling timer, read the modal widget that is up and then dismiss it. What they
 * read is copied into local variables, because boxes and window may be gone when the run returns,
 * and is compared afterwards. Each run must end with Escape on the main window, or it would not
 * return.
 */
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QHash>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "app/AfterFirstPaint.h"
#include "app/PacketApp.h"
#include "app/PacketDialog.h"
#include "app/PacketListModel.h"
#include "bus/sim/Emulator.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/QtTestMain.h"

using namespace pcmd;

namespace {

// Copy of what a message box showed, kept after the box is gone. parentClass stays empty for a box
// without a parent, and parentVisible tells a box over the window from one that came before the
// window was shown.
struct BoxSeen {
    QString caption;
    QString text;
    QString details;
    int width = 0;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString parentClass;
    bool parentVisible = false;
};

// Records the message box and presses its OK.
test::ModalDriver::Step TakeBox(BoxSeen& seen) {
    // The step answers false while something other than a message box is modal, which leaves it
    // waiting for its box. It writes through a reference, so the BoxSeen must live until the
    // driver is done.
    return [&seen](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            return false;
        }
        // The texts are read before OK is clicked, since the click closes the box and its owner
        // may then destroy it.
        seen.caption = box->windowTitle();
        seen.text = box->text();
        seen.details = box->informativeText();
        seen.width = box->width();
        seen.icon = box->icon();
        QWidget* parent = box->parentWidget();
        seen.parentClass = parent ? parent->metaObject()->className() : QString();
        seen.parentVisible = parent && parent->isVisible();
        box->button(QMessageBox::Ok)->click();
        return true;
    };
}

}  // namespace

class PacketAppTest : public QObject {
    Q_OBJECT

  private slots:
    void startUpMessagesAndShutdown_data();
    void startUpMessagesAndShutdown();
    void fileGivenIsLoadedAfterStartUp_data();
    void fileGivenIsLoadedAfterStartUp();
    void errorWinIoSaysWhyAndShowsItsCaption();
    void startUpBoxesComeOneAfterTheOther();
};

void PacketAppTest::startUpMessagesAndShutdown_data() {
    QTest::addColumn<bool>("counterFails");
    QTest::addColumn<bool>("libraryUnavailable");
    QTest::addColumn<QString>("status");
    QTest::newRow("normal start") << false << false << "PCF 8584 Ok";
    // A missing performance counter brings up a message but does not stop the start: the status is
    // the same as in a normal start.
    QTest::newRow("no performance counter") << true << false << "PCF 8584 Ok";
    QTest::newRow("port library unavailable") << false << true << "Not Found";
}

void PacketAppTest::startUpMessagesAndShutdown() {
    QFETCH(bool, counterFails);
    QFETCH(bool, libraryUnavailable);
    QFETCH(QString, status);
    sim::Emulator emulator;
    emulator.GetFaults().libraryUnavailable = libraryUnavailable;
    emulator.AddSlave(std::make_shared<sim::RegisterFileSlave>(0xA0));
    test::SteppingCounter counter;
    counter.failFrequency = counterFails;

    test::ModalDriver driver;
    BoxSeen qpc, winIo;
    bool qpcBeforeWindow = false;
    if (counterFails) {
        // The steps are queued in the order in which the boxes must appear: the counter's, then
        // the port library's, then the window itself. A box out of turn is not taken by the step
        // that is waiting.
        driver.Then([&](QWidget* modal) {
            bool windowExists = false;
            // The counter's message has to come before a main window exists at all, shown or
            // hidden, so the top-level widgets are searched for a PacketDialog.
            for (QWidget* w : QApplication::topLevelWidgets()) {
                windowExists = windowExists || qobject_cast<PacketDialog*>(w) != nullptr;
            }
            qpcBeforeWindow = !windowExists;
            return TakeBox(qpc)(modal);
        });
    }
    if (libraryUnavailable) {
        driver.Then(TakeBox(winIo));
    }
    QString statusShown;
    // Starts at -1, so that a window step that did not run cannot pass for a count of zero
    // shutdowns.
    int shutdownsWhileRunning = -1;
    driver.Then([&](QWidget* modal) {
        auto* dialog = qobject_cast<PacketDialog*>(modal);
        if (!dialog || !dialog->isVisible()) {
            return false;
        }
        statusShown = dialog->findChild<QGroupBox*>("1038")->title();
        shutdownsWhileRunning = emulator.ShutdownCount();
        QTest::keyClick(dialog, Qt::Key_Escape);
        return true;
    });

    bool beforeRunSawHiddenWindow = false;
    // The callback is handed the window before it is shown. The port library must not have been
    // initialised by then, which leaves a caller room to prepare the window first.
    const int result = RunPacketApp(emulator, counter, [&](QDialog& window) {
        beforeRunSawHiddenWindow = !window.isVisible() && !emulator.InitializeCalled();
    });

    QCOMPARE(result, 0);
    QVERIFY(driver.Done());
    QVERIFY(beforeRunSawHiddenWindow);
    QCOMPARE(statusShown, status);
    QCOMPARE(shutdownsWhileRunning, 0);
    // The port library is shut down once, and after the window has closed: the count was still 0
    // when the window step read it.
    QCOMPARE(emulator.ShutdownCount(), 1);
    if (counterFails) {
        QVERIFY(qpcBeforeWindow);
        QCOMPARE(qpc.text, QStringLiteral("Error: MB doesnot support QPC"));
        QCOMPARE(qpc.caption, QStringLiteral("Error"));
        QCOMPARE(qpc.icon, QMessageBox::Critical);
        // With no window built yet, the counter's box cannot have a parent.
        QCOMPARE(qpc.parentClass, QString());
    }
    if (libraryUnavailable) {
        QCOMPARE(winIo.text, QStringLiteral("Error WinIo"));
        QCOMPARE(winIo.caption, QStringLiteral("app_tests"));
        QCOMPARE(winIo.icon, QMessageBox::NoIcon);
        QCOMPARE(winIo.parentClass, QStringLiteral("pcmd::PacketDialog"));
        // The box belongs to the main window, but that window is still hidden at this point of the
        // start.
        QVERIFY(!winIo.parentVisible);
        // The simulator knows no reason to give, only what the window still does; the box
        // still leaves its caption room.
        QCOMPARE(winIo.details, QString::fromLatin1(kWinIoCarriesOn));
        QVERIFY2(winIo.width >=
                     QFontMetrics(QApplication::font()).horizontalAdvance(winIo.caption) + 150,
                 qPrintable(QString::number(winIo.width)));
    }
}

void PacketAppTest::fileGivenIsLoadedAfterStartUp_data() {
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<bool>("libraryUnavailable");
    QTest::newRow("a packet file") << true << false;
    QTest::newRow("a file that cannot be opened") << false << false;
    // Two boxes come up in this row: the port library's before the window is shown and the file's
    // after it.
    QTest::newRow("after the start-up's own message") << false << true;
}

void PacketAppTest::fileGivenIsLoadedAfterStartUp() {
    QFETCH(bool, fileExists);
    QFETCH(bool, libraryUnavailable);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("kept list.pba"));
    if (fileExists) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Out of order and with a duplicate: Load sorts and removes it.
        file.write("B0 01 02 \r\nA0 10 55 \r\n\r\nB0 01 02 \r\n");
    }
    sim::Emulator emulator;
    emulator.GetFaults().libraryUnavailable = libraryUnavailable;
    test::SteppingCounter counter;

    test::ModalDriver driver;
    BoxSeen winIo, warning;
    if (libraryUnavailable) {
        driver.Then(TakeBox(winIo));
    }
    if (!fileExists) {
        // While this step waits, the main window may be modal already. TakeBox refuses it because
        // it is no message box, so the Escape queued last cannot end the program before the
        // warning has been read.
        driver.Then(TakeBox(warning));
    }
    std::vector<std::string> items;
    QString status;
    // Without a file there is no load to wait for, so the flag starts out true in those rows.
    bool loadedInTime = !fileExists;
    driver.Then([&](QWidget* modal) {
        auto* dialog = qobject_cast<PacketDialog*>(modal);
        if (!dialog || !dialog->isVisible()) {
            return false;
        }
        // The load runs once the window has painted; a file that loads fills the list then.
        if (fileExists) {
            loadedInTime = QTest::qWaitFor([&] { return dialog->ListModel().List().Count() > 0; });
        }
        // The lines are copied into a vector of the test, because the dialog and its list are gone
        // when the checks run.
        const auto kept = dialog->ListModel().List().Items();
        items.assign(kept.begin(), kept.end());
        status = dialog->findChild<QGroupBox*>("1038")->title();
        QTest::keyClick(dialog, Qt::Key_Escape);
        return true;
    });

    const int result =
        RunPacketApp(emulator, counter, {}, {}, {}, QFile::encodeName(path).toStdString());

    QCOMPARE(result, 0);
    QVERIFY(driver.Done());
    QCOMPARE(status,
             libraryUnavailable ? QStringLiteral("Not Found") : QStringLiteral("PCF 8584 Ok"));
    if (fileExists) {
        QVERIFY(loadedInTime);
        // Three filled lines and an empty one went in; two come out, sorted, with the space before
        // the line end kept.
        QCOMPARE(items, (std::vector<std::string>{"A0 10 55 ", "B0 01 02 "}));
        return;
    }
    QVERIFY(items.empty());
    QCOMPARE(warning.icon, QMessageBox::Warning);
    QCOMPARE(warning.caption, QStringLiteral("app_tests"));
    QVERIFY2(warning.text.contains(QLatin1String("Cannot open")), qPrintable(warning.text));
    QVERIFY2(warning.text.contains(path), qPrintable(warning.text));
    // Over the window, once the start-up is done.
    QCOMPARE(warning.parentClass, QStringLiteral("pcmd::PacketDialog"));
    QVERIFY(warning.parentVisible);
    if (libraryUnavailable) {
        QCOMPARE(winIo.text, QStringLiteral("Error WinIo"));
        QVERIFY(!winIo.parentVisible);
    }
}

// A port library that cannot be had, and says why as the port selection would.
class NoPortAccess final : public PortLibrary {
  public:
    // Refusing to initialise is what brings up the "Error WinIo" box.
    bool InitializeWinIo() override { return false; }
    void ShutdownWinIo() override {}
    bool GetPortVal(std::uint32_t, std::uint32_t*, std::uint8_t) override { return false; }
    bool SetPortVal(std::uint32_t, std::uint32_t, std::uint8_t) override { return false; }
    std::string Description() const override { return "No port access: ppdev not loaded"; }
    std::string WhyUnavailable() const override {
        // The reason has two lines and differs from Description(), so the test can tell which of
        // the two texts the box shows.
        return "raw I/O not permitted: ioperm 0x378: Operation not permitted (needs root or "
               "setcap cap_sys_rawio+ep on the executable)\n"
               "ppdev not possible: open /dev/parport0: No such file or directory (load the "
               "driver: modprobe ppdev)";
    }
};

void PacketAppTest::errorWinIoSaysWhyAndShowsItsCaption() {
    NoPortAccess ports;
    test::SteppingCounter counter;
    test::ModalDriver driver;
    BoxSeen winIo;
    driver.Then(TakeBox(winIo));
    driver.Then([&](QWidget* modal) {
        auto* dialog = qobject_cast<PacketDialog*>(modal);
        if (!dialog || !dialog->isVisible()) {
            return false;
        }
        QTest::keyClick(dialog, Qt::Key_Escape);
        return true;
    });
    QCOMPARE(RunPacketApp(ports, counter), 0);
    QVERIFY(driver.Done());
    QCOMPARE(winIo.text, QStringLiteral("Error WinIo"));
    // The reason comes first, then an empty line, then the sentence on what still works. With the
    // emulator, which has no reason to give, that sentence stands alone.
    QCOMPARE(winIo.details, QString::fromStdString(ports.WhyUnavailable()) +
                                QStringLiteral("\n\n") + QString::fromLatin1(kWinIoCarriesOn));
    // Room for the caption beside a title bar's buttons, not only for "Error WinIo".
    const QFontMetrics metrics(QApplication::font());
    QVERIFY2(winIo.width >= metrics.horizontalAdvance(winIo.caption) + 100,
             qPrintable(QString::number(winIo.width)));
}

// A user who reads "Error WinIo" for longer than the window waits for its first paint: the
// FILE's error box comes after it is closed, over the window, never on top of it.
void PacketAppTest::startUpBoxesComeOneAfterTheOther() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("missing.pba"));
    NoPortAccess ports;
    test::SteppingCounter counter;

    QStringList order;
    int mostBoxesAtOnce = 0;
    bool fileBoxOverTheWindow = false;
    // One clock per open box, keyed by its address, so that each box is timed from the tick that
    // first saw it.
    QHash<QMessageBox*, QElapsedTimer> open;
    QTimer poll;
    poll.setInterval(5);
    // The timer keeps firing inside the event loops of modal boxes, so this one function sees the
    // whole start. It captures local variables by reference; poll is declared after them and
    // therefore destroyed before them.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        int boxes = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            boxes += qobject_cast<QMessageBox*>(w) != nullptr && w->isVisible() ? 1 : 0;
        }
        // The count is taken on each tick before a box is closed, so two boxes visible together at
        // a tick would leave a 2 here.
        mostBoxesAtOnce = std::max(mostBoxesAtOnce, boxes);
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (!open.contains(box)) {
                open[box].start();
            }
            // Each box is read for half a second longer than the window waits for its paint.
            if (open[box].elapsed() >= kLatestAfterShowMs + 500) {
                order << box->text();
                if (box->text().contains(QLatin1String("Cannot open"))) {
                    fileBoxOverTheWindow = box->parentWidget() && box->parentWidget()->isVisible();
                }
                // The entry goes before the click: a later box may be created at the same address
                // and would otherwise inherit this one's elapsed time.
                open.remove(box);
                box->button(QMessageBox::Ok)->click();
            }
        } else if (auto* dialog = qobject_cast<PacketDialog*>(modal);
                   dialog && dialog->isVisible() && order.size() == 2) {
            // The window is closed only after both boxes have been read. An earlier Escape could
            // end the run before the file's box appears.
            QTest::keyClick(dialog, Qt::Key_Escape);
        }
    });
    poll.start();

    QCOMPARE(RunPacketApp(ports, counter, {}, {}, {}, QFile::encodeName(path).toStdString()), 0);
    poll.stop();
    QCOMPARE(order.size(), 2);
    QCOMPARE(order[0], QStringLiteral("Error WinIo"));
    QVERIFY2(order[1].contains(path), qPrintable(order[1]));
    QCOMPARE(mostBoxesAtOnce, 1);
    QVERIFY(fileBoxOverTheWindow);
}

PCMD_QTEST_CLASS(PacketAppTest)
#include "PacketAppTest.moc"
