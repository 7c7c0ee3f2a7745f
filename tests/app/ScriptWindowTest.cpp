/*
 * Drives the script window from end to end against an emulated bus: each test loads script text,
 * runs it through the buttons or Run(), and checks the step table, the status label, the run
 * summary and the files it saves. A fresh Rig per test, and per data row, wires emulator, bus,
 * selection, log and dialog together, so register contents and log rows never carry over. Runs
 * advance on the Qt event loop, which is why progress and completion are awaited with the QTRY
 * macros, while stopping and closing are expected to take effect at once.
 */
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "app/BusLogWindow.h"
#include "app/PacketDialog.h"
#include "app/ScriptWindow.h"
#include "bus/BusAdapter.h"
#include "bus/sim/Devices.h"
#include "bus/sim/Emulator.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/SteppingCounter.h"

namespace {

// The main window on the emulator with the simulator's register files and its changing device,
// the bus log following the selection and "Run script..." installed as the application does.
struct Rig {
    // The members below are already built when this body runs. The log's observer is attached to
    // the selection before the dialog exists, so traffic from the dialog's own start-up can reach
    // the log too.
    Rig() {
        emulator.AddSlave(a0);
        emulator.AddSlave(changing);
        emulator.InitializeWinIo();
        buses.selection.SetObserver(log.Observer());
        dialog = std::make_unique<pcmd::PacketDialog>(buses.selection, emulator);
        // An empty handler, so that a message sent through it cannot open a box and hold the test
        // up waiting for a click.
        dialog->SetShowMessage(
            [](QMessageBox::Icon, const QString&, const QString&, const QString&) {});
        pcmd::InstallBusLog(*dialog, log);
        // These two strings are the kept list that ResultsAndTheKeptListAreSaved writes out and
        // compares exactly; change them together with the text expected there.
        pcmd::InstallScriptWindow(*dialog, buses.selection, log.Observer(), [] {
            return std::vector<std::string>{
                "A0 10 55 66 XX XX XX XX XX XX XX XX XX XX XX XX  *  ; two bytes",
                "XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX  *  ; a heading"};
        });
        dialog->show();
        dialog->Initialize();
    }
    // The dialog goes first, while the selection, emulator and log it was given still exist. The
    // observer is then cleared because log is declared after buses and so is destroyed before it;
    // otherwise the selection would keep an observer of a dead log.
    ~Rig() {
        dialog.reset();
        buses.selection.SetObserver({});
    }
    // Searches only the actions added to the dialog itself, by object name rather than by visible
    // text. Gives nullptr when no name matches.
    QAction* Item(const char* name) const {
        for (QAction* action : dialog->actions()) {
            if (action->objectName() == QLatin1String(name)) {
                return action;
            }
        }
        return nullptr;
    }
    pcmd::ScriptWindow* Window() const { return pcmd::FindScriptWindow(*dialog); }
    template <typename T>
    T* In(const char* name) const {
        // Window() is dereferenced unchecked, so a test triggers scriptAction before it looks up
        // any widget. A name or type that does not match yields nullptr.
        return Window()->findChild<T*>(QLatin1String(name));
    }
    QString Cell(int row, int column) const {
        return In<QTableWidget>("scriptSteps")->item(row, column)->text();
    }
    std::size_t LogRows() const { return log.Log().Size(); }

    // Declaration order matters from here on: changing takes the emulator's faults, bus takes
    // emulator and counter, and buses takes bus, so each must follow what it uses.
    pcmd::sim::Emulator emulator;
    // Shared with the emulator, so a test can read a register directly and see what a script
    // really wrote.
    std::shared_ptr<pcmd::sim::RegisterFileSlave> a0 = pcmd::sim::MakeSimulatorRegisterFile(0xA0);
    std::shared_ptr<pcmd::sim::ChangingSlave> changing =
        std::make_shared<pcmd::sim::ChangingSlave>(0x90, emulator.GetFaults());
    pcmd::test::SteppingCounter counter{1'000'000, 5000};
    pcmd::BusAdapter bus{emulator, counter};
    pcmd::WindowBuses buses{bus};
    pcmd::BusLogModel log;
    std::unique_ptr<pcmd::PacketDialog> dialog;
};

}  // namespace

// Qt Test calls the private slots in turn and runs the slot with a matching _data function once
// for each row that function adds.
class ScriptWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void RunMarksEachStepAndSelectsTheFailingOne_data();
    void RunMarksEachStepAndSelectsTheFailingOne();
    void StopEndsALongRunAndPauseHoldsIt();
    void StepRunsOneStepAtATime();
    void AnInvalidScriptIsRefusedWithItsLine();
    void ResultsAndTheKeptListAreSaved();
};

void ScriptWindowTest::RunMarksEachStepAndSelectsTheFailingOne_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("keepGoing");
    QTest::addColumn<int>("failingRow");  // -1: none
    QTest::addColumn<QString>("status");
    // The poll passes only if the changing device's register 00 reads 01 within the two seconds
    // allowed.
    QTest::newRow("all pass") << QStringLiteral(
                                     "write A0 10 55 66\nwait 5ms\nread A0 10 -n 2 expect 55 66\n"
                                     "poll 90 00 until 01 every 10ms timeout 2s\n")
                              << false << -1 << QStringLiteral("4 steps: 4 passed, 0 failed");
    QTest::newRow("a compare fails")
        << QStringLiteral("write A0 10 55\nread A0 10 expect 56\nread A0 10 expect 55\n") << false
        << 1 << QStringLiteral("stopped at line 2");
    // Relies on a fresh register file in which register 10 holds 10: the first read fails, and the
    // second still runs and passes.
    QTest::newRow("keep going") << QStringLiteral("read A0 10 expect 11\nread A0 10 expect 10\n")
                                << true << 0 << QStringLiteral("2 steps: 1 passed, 1 failed");
}

void ScriptWindowTest::RunMarksEachStepAndSelectsTheFailingOne() {
    QFETCH(QString, script);
    QFETCH(bool, keepGoing);
    QFETCH(int, failingRow);
    QFETCH(QString, status);
    Rig rig;
    QAction* item = rig.Item("scriptAction");
    QVERIFY(item != nullptr);
    QCOMPARE(item->text(), QStringLiteral("Run &script..."));
    QVERIFY(!item->shortcut().isEmpty());
    item->trigger();
    QVERIFY(rig.Window()->isVisible());
    QVERIFY(rig.Window()->LoadScriptText(script.toStdString(), "board.script"));
    auto* steps = rig.In<QTableWidget>("scriptSteps");
    // Holds because every line in the data is one step ending in a newline; a script with a blank
    // line, a comment or a repeat would break this count.
    QCOMPARE(steps->rowCount(), static_cast<int>(script.count(QLatin1Char('\n'))));
    QCOMPARE(rig.Cell(0, 0), QStringLiteral("1"));
    rig.In<QCheckBox>("scriptKeepGoing")->setChecked(keepGoing);
    const std::size_t logBefore = rig.LogRows();
    QTest::mouseClick(rig.In<QPushButton>("scriptRun"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.Window()->Running(), 20000);
    const QString said = rig.In<QLabel>("scriptStatus")->text();
    QVERIFY2(said.contains(status), qPrintable(said));
    // Every step reached the bus log.
    QVERIFY(rig.LogRows() > logBefore);
    auto* progress = rig.In<QProgressBar>("scriptProgress");
    if (failingRow < 0) {
        QCOMPARE(progress->value(), progress->maximum());
        for (int row = 0; row < steps->rowCount(); ++row) {
            QCOMPARE(rig.Cell(row, 2), QStringLiteral("passed"));
        }
        // Row 2 is the read in the "all pass" script. Another row with failingRow -1 would also
        // need a third step that reads 55 66.
        QVERIFY2(rig.Cell(2, 3).contains(QStringLiteral("read 55 66")), qPrintable(rig.Cell(2, 3)));
    } else {
        QCOMPARE(rig.Cell(failingRow, 2), QStringLiteral("FAILED"));
        QCOMPARE(steps->currentRow(), failingRow);
        QVERIFY2(rig.Cell(failingRow, 4).contains(QStringLiteral("expected")),
                 qPrintable(rig.Cell(failingRow, 4)));
    }
}

void ScriptWindowTest::StopEndsALongRunAndPauseHoldsIt() {
    Rig rig;
    rig.Item("scriptAction")->trigger();
    QVERIFY(rig.Window()->LoadScriptText(
        "repeat 1000000\n  read A0 00 expect 00\n  wait 1ms\nend\n", "long.script"));
    auto* progress = rig.In<QProgressBar>("scriptProgress");
    // The loop is counted unrolled: 1,000,000 rounds of two steps, with the repeat and end lines
    // adding none.
    QCOMPARE(progress->maximum(), 2'000'000);
    QVERIFY(rig.In<QLabel>("scriptTimeLeft")->text().contains(QStringLiteral("left")));
    QTest::mouseClick(rig.In<QPushButton>("scriptRun"), Qt::LeftButton);
    QTRY_VERIFY(progress->value() >= 10);
    QVERIFY(rig.Window()->Running());
    QTest::mouseClick(rig.In<QPushButton>("scriptPause"), Qt::LeftButton);
    // Taken right after the pause, as the exact count that must still stand once the events below
    // are processed.
    const std::uint64_t held = rig.Window()->Summary()->steps;
    // Events keep coming while paused; no step runs on them.
    for (int i = 0; i < 100; ++i) {
        QCoreApplication::processEvents();
    }
    QCOMPARE(rig.Window()->Summary()->steps, held);
    QVERIFY(rig.In<QPushButton>("scriptRun")->isEnabled());
    // Run doubles as resume while a run is paused; at least five steps beyond the held count show
    // it moving again.
    QTest::mouseClick(rig.In<QPushButton>("scriptRun"), Qt::LeftButton);
    QTRY_VERIFY(rig.Window()->Summary()->steps > held + 4);
    QTest::mouseClick(rig.In<QPushButton>("scriptStop"), Qt::LeftButton);
    // Checked without waiting, so Stop has to end the run within the click itself. The same goes
    // for close() below.
    QVERIFY(!rig.Window()->Running());
    QVERIFY(rig.Window()->Summary()->stopped);
    QVERIFY2(rig.In<QLabel>("scriptStatus")->text().contains(QStringLiteral("stopped")),
             qPrintable(rig.In<QLabel>("scriptStatus")->text()));
    QVERIFY(!rig.In<QPushButton>("scriptStop")->isEnabled());
    // Closing the window stops a run too.
    QTest::mouseClick(rig.In<QPushButton>("scriptRun"), Qt::LeftButton);
    QTRY_VERIFY(rig.Window()->Running() && rig.Window()->Summary()->steps > 0);
    rig.Window()->close();
    QVERIFY(!rig.Window()->Running());
    QVERIFY(rig.Window()->Summary()->stopped);
}

void ScriptWindowTest::StepRunsOneStepAtATime() {
    Rig rig;
    rig.Item("scriptAction")->trigger();
    QVERIFY(rig.Window()->LoadScriptText("write A0 20 01\nread A0 20 expect 01\n", "s"));
    QTest::mouseClick(rig.In<QPushButton>("scriptStep"), Qt::LeftButton);
    QTRY_COMPARE(rig.Cell(0, 2), QStringLiteral("passed"));
    QCOMPARE(rig.Cell(1, 2), QString());
    // Between single steps the run still counts as running, although nothing advances until the
    // next click.
    QVERIFY(rig.Window()->Running());
    QTest::mouseClick(rig.In<QPushButton>("scriptStep"), Qt::LeftButton);
    QTRY_COMPARE(rig.Cell(1, 2), QStringLiteral("passed"));
    // Both steps are done by now, so this click finds none left, and the run must be over
    // afterwards.
    QTest::mouseClick(rig.In<QPushButton>("scriptStep"), Qt::LeftButton);
    QTRY_VERIFY(!rig.Window()->Running());
}

void ScriptWindowTest::AnInvalidScriptIsRefusedWithItsLine() {
    Rig rig;
    rig.Item("scriptAction")->trigger();
    const std::size_t logBefore = rig.LogRows();
    QVERIFY(!rig.Window()->LoadScriptText("write A0 10 01\nwait soon\n", "bad.script"));
    const QString said = rig.In<QLabel>("scriptStatus")->text();
    QVERIFY2(said.contains(QStringLiteral("bad.script:2:6:")), qPrintable(said));
    QVERIFY(!rig.In<QPushButton>("scriptRun")->isEnabled());
    // The first line is valid, yet it must not be sent: a script is refused as a whole before
    // anything reaches the bus.
    QCOMPARE(rig.LogRows(), logBefore);
    // A register list needs its device: refused without one, ready once Dev is given.
    QVERIFY(!rig.Window()->LoadScriptText("Address,Data\n0x10,0x55\n", "list.csv"));
    QVERIFY2(rig.In<QLabel>("scriptStatus")->text().contains(QStringLiteral("--dev")),
             qPrintable(rig.In<QLabel>("scriptStatus")->text()));
    auto* dev = rig.In<QLineEdit>("scriptDev");
    dev->setFocus();
    QTest::keyClicks(dev, QStringLiteral("A0"));
    // Return applies the device to the list that was just refused, with no second load call.
    QTest::keyClick(dev, Qt::Key_Return);
    QVERIFY(rig.In<QPushButton>("scriptRun")->isEnabled());
    rig.Window()->Run();
    QTRY_VERIFY(!rig.Window()->Running());
    // The register starts out as 10, so 55 can only have come from the list, sent to the device
    // typed in.
    QCOMPARE(int(rig.a0->Register(0x10)), 0x55);
}

void ScriptWindowTest::ResultsAndTheKeptListAreSaved() {
    Rig rig;
    rig.Item("scriptAction")->trigger();
    // The compare fails on purpose, so that both result files have a failure to report.
    QVERIFY(rig.Window()->LoadScriptText("write A0 10 55\nread A0 10 expect 56\n", "s"));
    rig.Window()->Run();
    QTRY_VERIFY(!rig.Window()->Running());
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("results.csv"));
    const QString xml = dir.filePath(QStringLiteral("results.xml"));
    const QString script = dir.filePath(QStringLiteral("list.script"));
    // The same call writes both formats; only the path differs, so its extension selects CSV or
    // XML.
    QVERIFY(rig.Window()->SaveResults(csv));
    QVERIFY(rig.Window()->SaveResults(xml));
    // Saves the kept messages supplied by the Rig, not the script that was just run.
    QVERIFY(rig.Window()->SaveListAsScript(script));
    const auto read = [](const QString& path) {
        QFile file(path);
        // Opened without the Text flag, so line endings are compared exactly as they were written.
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    };
    QVERIFY2(read(csv).contains(QStringLiteral(",step,s,2,read A0 10 expect 56,10,55,56,fail,")),
             qPrintable(read(csv)));
    QVERIFY2(read(xml).contains(QStringLiteral("<failure message=\"read 55, expected 56")),
             qPrintable(read(xml)));
    // The XX places after the last byte are dropped and the note becomes a trailing comment. A
    // message with no bytes at all is kept as a comment line, so it adds no send.
    QCOMPARE(read(script),
             QStringLiteral("# The kept messages, one send each; add reads, compares and waits.\n"
                            "send A0 10 55 66  # two bytes\n"
                            "# XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX  *  ; a heading\n"));
    // The saved list runs as a script.
    QVERIFY(rig.Window()->LoadScript(script));
    rig.Window()->Run();
    QTRY_VERIFY(!rig.Window()->Running());
    QVERIFY(rig.Window()->Summary()->Passed());
}

// Q_OBJECT is used in a .cpp file here, so the moc output has to be included below, after the
// class definition.
PCMD_QTEST_CLASS(ScriptWindowTest)
#include "ScriptWindowTest.moc"
