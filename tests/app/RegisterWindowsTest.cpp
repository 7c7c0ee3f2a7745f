#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

#include <chrono>
#include <cmath>
#include <memory>

#include "app/BusLogWindow.h"
#include "app/PacketDialog.h"
#include "app/RegistersWindow.h"
#include "app/ScanWindow.h"
#include "app/ToolWindow.h"
#include "app/TrendPlot.h"
#include "bus/BusAdapter.h"
#include "bus/Hex.h"
#include "bus/PcfBusMaster.h"
#include "bus/sim/Devices.h"
#include "bus/sim/Emulator.h"
#include "commands/BusCommands.h"
#include "commands/MasterRegisterBus.h"
#include "tests/support/EventLoopSettled.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/SteppingCounter.h"

using namespace std::chrono_literals;

namespace {

// The main window on the emulator with the simulator's devices, the changing one on a clock
// the test moves, and the scan and register windows installed as the application does.
struct Rig {
    Rig() {
        emulator.AddSlave(a0);
        emulator.AddSlave(std::make_shared<pcmd::sim::RegisterFileSlave>(0x40));
        emulator.AddSlave(changing);
        emulator.InitializeWinIo();
        bus.SetObserver(log.Observer());
        buses.parallel.Start();
        dialog = std::make_unique<pcmd::PacketDialog>(buses.selection, emulator);
        dialog->SetShowMessage(
            [](QMessageBox::Icon, const QString&, const QString&, const QString&) {});
        registers = std::make_unique<pcmd::MasterRegisterBus>(dialog->Bus());
        pcmd::InstallBusLog(*dialog, log);
        pcmd::InstallRegisterTools(*dialog, *registers, &log);
        dialog->show();
        dialog->Initialize();
    }
    ~Rig() {
        dialog.reset();
        bus.SetObserver({});
    }

    QAction* Item(const char* name) const {
        for (QAction* action : dialog->actions()) {
            if (action->objectName() == QLatin1String(name)) {
                return action;
            }
        }
        return nullptr;
    }
    // Opens the Registers window from the context menu and waits until it has the keyboard.
    bool OpenRegisters() {
        Item("registersAction")->trigger();
        return QTest::qWaitForWindowActive(Registers());
    }
    pcmd::ScanWindow* Scan() const { return pcmd::FindScanWindow(*dialog); }
    pcmd::RegistersWindow* Registers() const { return pcmd::FindRegistersWindow(*dialog); }
    template <typename T>
    T* In(QWidget* window, const char* name) const {
        return window->findChild<T*>(QLatin1String(name));
    }
    QTableWidget* Table() const { return In<QTableWidget>(Registers(), "registerTable"); }
    QString Cell(int reg) const { return Table()->item(reg / 16, reg % 16)->text(); }
    bool Marked(int reg) const {
        return Table()->item(reg / 16, reg % 16)->background().style() != Qt::NoBrush;
    }
    void ReadRegisters(const QString& dev) {
        QLineEdit* edit = In<QLineEdit>(Registers(), "registersDev");
        edit->setText(dev);
        QTest::mouseClick(In<QPushButton>(Registers(), "readRegisters"), Qt::LeftButton);
    }
    void ClickGridCell(int row, int column) {
        QTableWidget* grid = In<QTableWidget>(Scan(), "scanGrid");
        const QRect cell = grid->visualItemRect(grid->item(row, column));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    }

    pcmd::sim::Emulator emulator;
    std::chrono::steady_clock::time_point now{};
    std::shared_ptr<pcmd::sim::RegisterFileSlave> a0 =
        std::make_shared<pcmd::sim::RegisterFileSlave>(0xA0);
    std::shared_ptr<pcmd::sim::ChangingSlave> changing = std::make_shared<pcmd::sim::ChangingSlave>(
        0x90, emulator.GetFaults(), [this] { return now; });
    pcmd::test::SteppingCounter counter{1'000'000, 5000};
    pcmd::BusAdapter bus{emulator, counter};
    pcmd::WindowBuses buses{bus};
    pcmd::BusLogModel log;
    std::unique_ptr<pcmd::PacketDialog> dialog;
    std::unique_ptr<pcmd::MasterRegisterBus> registers;
};

}  // namespace

class RegisterWindowsTest : public QObject {
    Q_OBJECT

  private slots:
    void ScanGridPutsTheDevByteIntoFieldOne();
    void ScanSaysWhatEveryAddressAnsweringMeans();
    void RegistersHighlightExactlyTheLastChange();
    void WatchReadsUntilStop();
    void EditingACellWritesThatRegisterAndLogsIt();
    void ACellWritesOnlyAStrictHexByte_data();
    void ACellWritesOnlyAStrictHexByte();
    void CopyToFieldsAndKeyboard();
    void DevStartsFromFieldOneAndEnterReads_data();
    void DevStartsFromFieldOneAndEnterReads();
    void AWatchOnASilentDeviceCountsAndStops();
    void EscapeStopsAWatchAndClosesNothing();
    void TimeAxisTicks_data();
    void TimeAxisTicks();
    void TheTrendShowsTimeValuesAndTheCurrentOne();
    void NotAcknowledgedDevGetsTheHintAfterAScan();
    void TheBusLogGivesTheHintOnceAScanFoundTheOtherReading();
};

void RegisterWindowsTest::ScanGridPutsTheDevByteIntoFieldOne() {
    Rig rig;
    QAction* item = rig.Item("scanAction");
    QVERIFY(item != nullptr);
    QCOMPARE(item->text(), QStringLiteral("&Scan bus..."));
    QVERIFY(!item->shortcut().isEmpty());
    item->trigger();
    QVERIFY(rig.Scan()->isVisible());
    QTest::mouseClick(rig.In<QPushButton>(rig.Scan(), "scanButton"), Qt::LeftButton);
    QTableWidget* grid = rig.In<QTableWidget>(rig.Scan(), "scanGrid");
    QCOMPARE(grid->item(2, 0)->text(), QStringLiteral("20"));
    QCOMPARE(grid->item(5, 0)->text(), QStringLiteral("50"));
    QCOMPARE(grid->item(4, 8)->text(), QStringLiteral("48"));
    QCOMPARE(grid->item(2, 1)->text(), QStringLiteral("--"));
    // Reserved: not probed.
    QCOMPARE(grid->item(0, 0)->text(), QString());
    const QString summary = rig.In<QPlainTextEdit>(rig.Scan(), "scanSummary")->toPlainText();
    QVERIFY2(summary.contains(QStringLiteral("0x50 (Dev A0)")), qPrintable(summary));
    QVERIFY2(summary.contains(QStringLiteral("0x20 (Dev 40)")), qPrintable(summary));

    rig.ClickGridCell(5, 0);
    QCOMPARE(rig.dialog->Fields()[0], std::string("A0"));
    // A cell without a device leaves the field alone.
    rig.ClickGridCell(2, 1);
    QCOMPARE(rig.dialog->Fields()[0], std::string("A0"));
    // The keyboard: arrows to the device, Enter chooses it.
    grid->setFocus();
    grid->setCurrentCell(2, 1);
    QTest::keyClick(grid, Qt::Key_Left);
    QTest::keyClick(grid, Qt::Key_Return);
    QCOMPARE(rig.dialog->Fields()[0], std::string("40"));
    QCOMPARE(rig.dialog->findChild<QLineEdit*>(QStringLiteral("1000"))->text(),
             QStringLiteral("40"));
    QCOMPARE(rig.Scan()->LastFound(), (std::set<std::uint8_t>{0x20, 0x48, 0x50}));
}

void RegisterWindowsTest::ScanSaysWhatEveryAddressAnsweringMeans() {
    Rig rig;
    rig.emulator.GetFaults().everyAddressAnswers = true;
    rig.Item("scanAction")->trigger();
    rig.Scan()->Scan();
    const QString summary = rig.In<QPlainTextEdit>(rig.Scan(), "scanSummary")->toPlainText();
    QVERIFY2(summary.contains(QStringLiteral(
                 "every address answered: SDA held low, or a device answers every address")),
             qPrintable(summary));
    // First, not below the list of all 112 addresses.
    QVERIFY2(summary.startsWith(QStringLiteral("Diagnosis: ")), qPrintable(summary));
}

void RegisterWindowsTest::RegistersHighlightExactlyTheLastChange() {
    Rig rig;
    QAction* item = rig.Item("registersAction");
    QVERIFY(item != nullptr);
    QVERIFY(!item->shortcut().isEmpty());
    item->trigger();
    rig.ReadRegisters(QStringLiteral("90"));
    QCOMPARE(rig.Cell(0), QStringLiteral("00"));
    QCOMPARE(rig.Cell(1), QStringLiteral("30"));
    QVERIFY(!rig.Marked(0) && !rig.Marked(1));
    rig.now += 100ms;
    rig.ReadRegisters(QStringLiteral("90"));
    QCOMPARE(rig.Cell(0), QStringLiteral("01"));
    QCOMPARE(rig.Registers()->Highlighted(), std::set<int>{0});
    QVERIFY(rig.Marked(0) && !rig.Marked(1) && !rig.Marked(2));
    rig.now += 100ms;
    rig.ReadRegisters(QStringLiteral("90"));
    QCOMPARE(rig.Registers()->Highlighted(), (std::set<int>{0, 1}));
    QVERIFY(rig.Marked(0) && rig.Marked(1));
    // Nothing changed: the last change stays marked, and no cell is set again.
    QSignalSpy cellsSet(rig.Table(), &QTableWidget::itemChanged);
    rig.ReadRegisters(QStringLiteral("90"));
    QCOMPARE(cellsSet.count(), 0);
    QCOMPARE(rig.Registers()->Highlighted(), (std::set<int>{0, 1}));
    QVERIFY(rig.Marked(1));
    // The next change replaces it.
    rig.now += 100ms;
    rig.ReadRegisters(QStringLiteral("90"));
    QCOMPARE(rig.Registers()->Highlighted(), std::set<int>{0});
    QVERIFY(rig.Marked(0) && !rig.Marked(1));
    // The trend of the selected register holds every read.
    rig.Table()->setCurrentCell(0, 0);
    const auto& points = rig.In<pcmd::TrendPlot>(rig.Registers(), "trendPlot")->Points();
    QCOMPARE(points.size(), std::size_t{5});
    QCOMPARE(points.back().value, 3.0);
    const QString status = rig.In<QLabel>(rig.Registers(), "registersStatus")->text();
    QVERIFY2(status.startsWith(QStringLiteral("Dev 90 (0x48): read at")), qPrintable(status));
}

void RegisterWindowsTest::WatchReadsUntilStop() {
    Rig rig;
    rig.Item("registersAction")->trigger();
    rig.In<QLineEdit>(rig.Registers(), "registersDev")->setText(QStringLiteral("90"));
    rig.In<QSpinBox>(rig.Registers(), "watchInterval")->setValue(10);
    QPushButton* stop = rig.In<QPushButton>(rig.Registers(), "stopWatch");
    QVERIFY(!stop->isEnabled());
    QTest::mouseClick(rig.In<QPushButton>(rig.Registers(), "watchRegisters"), Qt::LeftButton);
    QVERIFY(rig.Registers()->Watching());
    QVERIFY(stop->isEnabled());
    rig.now += 500ms;
    QTRY_COMPARE(rig.Cell(0), QStringLiteral("05"));
    QTRY_VERIFY(rig.Marked(0));
    QTest::mouseClick(stop, Qt::LeftButton);
    QVERIFY(!rig.Registers()->Watching());
    rig.now += 100ms;
    // Several of the watch's 10 ms intervals pass: a watch still running would read again.
    QVERIFY(pcmd::test::EventLoopSettled(10, 5));
    QCOMPARE(rig.Cell(0), QStringLiteral("05"));
}

void RegisterWindowsTest::EditingACellWritesThatRegisterAndLogsIt() {
    Rig rig;
    QVERIFY(rig.OpenRegisters());
    rig.ReadRegisters(QStringLiteral("A0"));
    const int rows = rig.log.rowCount();
    QTableWidget* table = rig.Table();
    table->setFocus();
    table->setCurrentCell(1, 0);
    // Typing over the cell opens its editor with the first digit, in upper case and the
    // fixed-width font, two digits at most; the second digit writes, as in the fields.
    QTest::keyClick(table, Qt::Key_5);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor != nullptr);
    QCOMPARE(editor->maxLength(), 2);
    // The byte fields' fixed-width font: every digit as wide as any other.
    const QFontMetrics digits(editor->font());
    QCOMPARE(digits.horizontalAdvance(QStringLiteral("11")),
             digits.horizontalAdvance(QStringLiteral("WW")));
    QTest::keyClicks(editor, QStringLiteral("a"));
    // The delegate commits the editor's text once the event loop runs.
    QTRY_COMPARE(int(rig.a0->Register(0x10)), 0x5A);
    QCOMPARE(rig.Cell(0x10), QStringLiteral("5A"));
    // The write and the read back are in the bus log as any message is.
    QVERIFY(rig.log.rowCount() >= rows + 1);
    bool logged = false;
    for (int r = rows; r < rig.log.rowCount(); ++r) {
        logged = logged || (rig.log.index(r, pcmd::BusLogModel::kAddress).data().toString() ==
                                QStringLiteral("A0 = 0x50 W") &&
                            rig.log.index(r, pcmd::BusLogModel::kBytes).data().toString() ==
                                QStringLiteral("10+ 5A+"));
    }
    QVERIFY(logged);
    // What is not a hex digit does not even reach the editor; Escape leaves the cell as it was.
    table->setFocus();
    table->setCurrentCell(1, 1);
    const QString before = rig.Cell(0x11);
    const int rowsBefore = rig.log.rowCount();
    QTest::keyClick(table, Qt::Key_Z);
    editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor != nullptr);
    QTest::keyClicks(editor, QStringLiteral("z-+x"));
    QCOMPARE(editor->text(), before);
    QTest::keyClick(editor, Qt::Key_Escape);
    QTRY_VERIFY(QApplication::focusWidget() == table);
    QCOMPARE(rig.Cell(0x11), before);
    QCOMPARE(rig.log.rowCount(), rowsBefore);
    QVERIFY(rig.Registers()->isVisible());
}

void RegisterWindowsTest::ACellWritesOnlyAStrictHexByte_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("written");
    QTest::newRow("two digits") << QStringLiteral("5a") << 0x5A;
    QTest::newRow("one digit") << QStringLiteral("7") << 0x07;
    // A sign made "-1" write FF and "+F" write 0F.
    QTest::newRow("minus one") << QStringLiteral("-1") << -1;
    QTest::newRow("plus F") << QStringLiteral("+F") << -1;
    QTest::newRow("hex prefix") << QStringLiteral("0x5") << -1;
    QTest::newRow("three digits") << QStringLiteral("100") << -1;
}

void RegisterWindowsTest::ACellWritesOnlyAStrictHexByte() {
    QFETCH(QString, text);
    QFETCH(int, written);
    Rig rig;
    QVERIFY(rig.OpenRegisters());
    rig.ReadRegisters(QStringLiteral("A0"));
    const std::uint8_t before = rig.a0->Register(0x12);
    rig.Table()->item(1, 2)->setText(text);
    if (written >= 0) {
        QTRY_COMPARE(int(rig.a0->Register(0x12)), written);
        return;
    }
    QCOMPARE(rig.a0->Register(0x12), before);
    QCOMPARE(rig.Cell(0x12), QString::fromStdString(pcmd::HexDigits(before, 2)));
    QVERIFY(rig.In<QLabel>(rig.Registers(), "registersStatus")
                ->text()
                .contains(QStringLiteral("not a hex byte")));
}

void RegisterWindowsTest::CopyToFieldsAndKeyboard() {
    Rig rig;
    rig.a0->SetRegister(0x23, 0x7E);
    // A message with more data bytes than the copy brings: the old ones must not stay.
    rig.dialog->PutFields({{1, "A0"}, {2, "10"}, {3, "55"}, {4, "66"}, {5, "77"}});
    QVERIFY(rig.OpenRegisters());
    rig.ReadRegisters(QStringLiteral("a0"));
    QTableWidget* table = rig.Table();
    // One tab stop: arrows move within the table, Tab leaves it.
    table->setFocus();
    table->setCurrentCell(2, 2);
    QTest::keyClick(table, Qt::Key_Down);
    QTest::keyClick(table, Qt::Key_Right);
    QCOMPARE(table->currentRow(), 3);
    QCOMPARE(table->currentColumn(), 3);
    QTest::keyClick(table, Qt::Key_Tab);
    // The register map's choice comes next (no map is bound: no named list), then the buttons.
    QCOMPARE(QApplication::focusWidget(), rig.In<QComboBox>(rig.Registers(), "registersMap"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), rig.In<QPushButton>(rig.Registers(), "copyToFields"));
    table->setCurrentCell(2, 3);
    QTest::mouseClick(rig.In<QPushButton>(rig.Registers(), "copyToFields"), Qt::LeftButton);
    QCOMPARE(rig.dialog->Fields()[0], std::string("A0"));
    QCOMPARE(rig.dialog->Fields()[1], std::string("23"));
    QCOMPARE(rig.dialog->Fields()[2], std::string("7E"));
    QCOMPARE(rig.dialog->Fields()[3], std::string());
    QCOMPARE(rig.dialog->Fields()[4], std::string());
    // The address row follows the new Adr.
    QCOMPARE(rig.dialog->AddressRow()[0], std::string("23"));
    for (const char* name : {"registersDev", "watchInterval", "registerTable", "trendPlot"}) {
        QVERIFY2(
            !rig.Registers()->findChild<QWidget*>(QLatin1String(name))->accessibleName().isEmpty(),
            name);
    }
}

void RegisterWindowsTest::DevStartsFromFieldOneAndEnterReads_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("status");
    QTest::newRow("the Dev byte") << QStringLiteral("90") << QString()
                                  << QStringLiteral("Dev 90 (0x48): read at");
    // The 7-bit form as scan prints it names the same device.
    QTest::newRow("the 7-bit form") << QStringLiteral("A0") << QStringLiteral("0x48")
                                    << QStringLiteral("Dev 90 (0x48): read at");
    QTest::newRow("0x above seven bits")
        << QStringLiteral("A0") << QStringLiteral("0xA0") << QStringLiteral("without 0x");
}

void RegisterWindowsTest::DevStartsFromFieldOneAndEnterReads() {
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, status);
    Rig rig;
    rig.dialog->PutFields({{1, field.toStdString()}});
    QVERIFY(rig.OpenRegisters());
    QLineEdit* dev = rig.In<QLineEdit>(rig.Registers(), "registersDev");
    QCOMPARE(dev->text(), field);
    QCOMPARE(QApplication::focusWidget(), dev);
    if (!typed.isEmpty()) {
        dev->selectAll();
        QTest::keyClicks(dev, typed);
        QCOMPARE(dev->text(), typed);
    }
    QTest::keyClick(dev, Qt::Key_Return);
    const QString shown = rig.In<QLabel>(rig.Registers(), "registersStatus")->text();
    QVERIFY2(shown.contains(status), qPrintable(shown));
}

void RegisterWindowsTest::AWatchOnASilentDeviceCountsAndStops() {
    Rig rig;
    QVERIFY(rig.OpenRegisters());
    rig.In<QLineEdit>(rig.Registers(), "registersDev")->setText(QStringLiteral("50"));
    rig.In<QSpinBox>(rig.Registers(), "watchInterval")->setValue(10);
    const auto status = [&] { return rig.In<QLabel>(rig.Registers(), "registersStatus")->text(); };
    QTest::mouseClick(rig.In<QPushButton>(rig.Registers(), "watchRegisters"), Qt::LeftButton);
    // The first failed read is counted at once.
    QVERIFY2(status().contains(QStringLiteral("(1 failed read in a row; the watch stops after %1)")
                                   .arg(pcmd::kWatchFailureLimit)),
             qPrintable(status()));
    QTRY_VERIFY(!rig.Registers()->Watching());
    QVERIFY2(status().endsWith(QStringLiteral("Watch stopped after %1 failed reads in a row.")
                                   .arg(pcmd::kWatchFailureLimit)),
             qPrintable(status()));
    QVERIFY(rig.In<QPushButton>(rig.Registers(), "watchRegisters")->isEnabled());
    // A device that answers resets the count.
    rig.In<QLineEdit>(rig.Registers(), "registersDev")->setText(QStringLiteral("A0"));
    QTest::mouseClick(rig.In<QPushButton>(rig.Registers(), "watchRegisters"), Qt::LeftButton);
    // The watch's line is shown a few times a second.
    QTRY_VERIFY2(status().contains(QStringLiteral("read at")) &&
                     !status().contains(QStringLiteral("failed")),
                 qPrintable(status()));
    QVERIFY(rig.Registers()->Watching());
}

void RegisterWindowsTest::EscapeStopsAWatchAndClosesNothing() {
    Rig rig;
    QVERIFY(rig.OpenRegisters());
    rig.In<QLineEdit>(rig.Registers(), "registersDev")->setText(QStringLiteral("A0"));
    QTest::mouseClick(rig.In<QPushButton>(rig.Registers(), "watchRegisters"), Qt::LeftButton);
    QVERIFY(rig.Registers()->Watching());
    QTest::keyClick(rig.Table(), Qt::Key_Escape);
    QVERIFY(!rig.Registers()->Watching());
    QVERIFY(rig.Registers()->isVisible());
    QTest::keyClick(rig.Table(), Qt::Key_Escape);
    QVERIFY(rig.Registers()->isVisible());
    // Close closes it.
    QTest::mouseClick(rig.In<QPushButton>(rig.Registers(), "closeRegisters"), Qt::LeftButton);
    QVERIFY(!rig.Registers()->isVisible());
}

void RegisterWindowsTest::TimeAxisTicks_data() {
    QTest::addColumn<double>("first");
    QTest::addColumn<double>("last");
    QTest::addColumn<QList<double>>("ticks");
    QTest::newRow("seconds") << 0.0 << 5.0 << QList<double>{0, 1, 2, 3, 4, 5};
    QTest::newRow("twos") << 0.3 << 9.7 << QList<double>{2, 4, 6, 8};
    QTest::newRow("tenths") << 0.0 << 0.45 << QList<double>{0, 0.1, 0.2, 0.3, 0.4};
    QTest::newRow("fifties") << 12.0 << 260.0 << QList<double>{50, 100, 150, 200, 250};
    QTest::newRow("one point") << 3.0 << 3.0 << QList<double>{3};
}

void RegisterWindowsTest::TimeAxisTicks() {
    QFETCH(double, first);
    QFETCH(double, last);
    QFETCH(QList<double>, ticks);
    const std::vector<double> got = pcmd::AxisTicks(first, last, 6);
    QCOMPARE(static_cast<qsizetype>(got.size()), ticks.size());
    for (qsizetype i = 0; i < ticks.size(); ++i) {
        QVERIFY2(std::abs(got[static_cast<std::size_t>(i)] - ticks[i]) < 1e-9,
                 qPrintable(QString::number(got[static_cast<std::size_t>(i)])));
    }
}

void RegisterWindowsTest::TheTrendShowsTimeValuesAndTheCurrentOne() {
    Rig rig;
    QVERIFY(rig.OpenRegisters());
    rig.ReadRegisters(QStringLiteral("90"));
    for (int i = 0; i < 5; ++i) {
        rig.now += 100ms;
        rig.ReadRegisters(QStringLiteral("90"));
    }
    rig.Table()->setFocus();
    rig.Table()->setCurrentCell(0, 0);
    auto* plot = rig.Registers()->findChild<pcmd::TrendPlot*>(QStringLiteral("trendPlot"));
    QCOMPARE(plot->Points().size(), std::size_t{6});
    // The counter at register 00 went 00 to 05: both ends and the last one in hex and decimal.
    QCOMPARE(plot->LowLabel(), QStringLiteral("00 (0)"));
    QCOMPARE(plot->HighLabel(), QStringLiteral("05 (5)"));
    QCOMPARE(plot->CurrentLabel(), QStringLiteral("now 05 (5)"));
    QVERIFY(!plot->TimeTicks().empty());
    QVERIFY(plot->TimeTicks().front() >= plot->Points().front().seconds);
    QVERIFY(plot->TimeTicks().back() <= plot->Points().back().seconds + 1e-9);
    QVERIFY2(plot->accessibleDescription().contains(QStringLiteral("now 05 (5)")),
             qPrintable(plot->accessibleDescription()));
    QCOMPARE(pcmd::SecondsLabel(1.5), QStringLiteral("1.5 s"));
    QCOMPARE(pcmd::SecondsLabel(180), QStringLiteral("3 min"));
    // It paints with its axes without trouble at its least size.
    plot->resize(plot->minimumSizeHint());
    QVERIFY(!plot->grab().isNull());
}

void RegisterWindowsTest::NotAcknowledgedDevGetsTheHintAfterAScan() {
    Rig rig;
    rig.Item("registersAction")->trigger();
    const auto status = [&] { return rig.In<QLabel>(rig.Registers(), "registersStatus")->text(); };
    const QString hint =
        QStringLiteral("Dev 50 is the 7-bit address 0x28; the 7-bit address 0x50 is Dev A0");
    rig.ReadRegisters(QStringLiteral("50"));
    QVERIFY2(status().contains(QStringLiteral("Dev 50 (0x28): not read")), qPrintable(status()));
    QVERIFY2(!status().contains(hint), "no scan yet: no hint in the window");
    rig.Item("scanAction")->trigger();
    rig.Scan()->Scan();
    rig.ReadRegisters(QStringLiteral("50"));
    QVERIFY2(status().contains(hint), qPrintable(status()));
    // Dev 30 read as the 7-bit address 0x30 is no device the scan found: no hint.
    rig.ReadRegisters(QStringLiteral("30"));
    QVERIFY2(!status().contains(QStringLiteral("is the 7-bit address")), qPrintable(status()));
}

void RegisterWindowsTest::TheBusLogGivesTheHintOnceAScanFoundTheOtherReading() {
    Rig rig;
    const auto send = [&](const char* dev) {
        pcmd::FieldTexts fields;
        fields[0] = dev;
        fields[1] = "10";
        fields[2] = "55";
        pcmd::Send(fields, rig.buses.selection);
        return rig.log.index(rig.log.rowCount() - 1, pcmd::BusLogModel::kOutcome).data().toString();
    };
    const QString hint =
        QStringLiteral("; Dev 50 is the 7-bit address 0x28; the 7-bit address 0x50 is Dev A0");
    QVERIFY2(!send("50").contains(hint), "no scan yet");
    rig.Item("scanAction")->trigger();
    rig.Scan()->Scan();
    const QString outcome = send("50");
    QVERIFY2(outcome.startsWith(QStringLiteral("no acknowledge at the address")) &&
                 outcome.endsWith(hint),
             qPrintable(outcome));
    // Acknowledged, or no device the other way: no hint.
    QVERIFY(!send("A0").contains(QStringLiteral("7-bit address")));
    QVERIFY(!send("30").contains(QStringLiteral("7-bit address")));
}

PCMD_QTEST_CLASS(RegisterWindowsTest)

#include "RegisterWindowsTest.moc"
