// The Registers window with a register map bound: the clock's registers by name, its seconds
// ticking in decoded form, tooltips with the fields, the trend in the register's unit, and a
// map chosen in the window remembered.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/NamedRegisterView.h"
#include "app/RegistersWindow.h"
#include "app/TrendPlot.h"
#include "bus/BusAdapter.h"
#include "bus/PcfBusMaster.h"
#include "bus/sim/Chips.h"
#include "bus/sim/Emulator.h"
#include "commands/MasterRegisterBus.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/SteppingCounter.h"

using namespace std::chrono_literals;

namespace {

// Member order matters: the clock reads now, both chips take the clock, and adapter, master and
// registers are each built from a member above them. Destruction runs the other way, after the
// destructor's body has deleted the window.
struct NamedRig {
    NamedRig() {
        // The process id keeps two runs at the same time apart. Rigs that follow each other in one
        // process share the name, so the folder has to be gone before the next one copies into it.
        folder =
            std::filesystem::temp_directory_path() / ("named-window-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder / "packet-command");
        // Without options, copy takes the files directly inside maps/data and throws when one of
        // them already exists in the target.
        std::filesystem::copy(std::string(PCMD_SOURCE_DIR) + "/maps/data",
                              folder / "packet-command/maps");
        ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        emulator.AddSlave(rtc);
        emulator.AddSlave(sensor);
        emulator.InitializeWinIo();
        master.Start();
        master.Prepare();
        // The two defaults match the addresses the chips below are built with. 0x94 gets none,
        // which the test of a chosen map relies on.
        pcmd::MapBindings().SetDefault(0xD0, "ds1307");
        pcmd::MapBindings().SetDefault(0x92, "lm75");
        owner.resize(400, 300);
        window = new pcmd::RegistersWindow(owner, registers, {});
        window->Open();
    }
    ~NamedRig() {
        // The window goes while registers and owner, which it was built with, still exist.
        delete window;
        // The bindings are reached without a rig and outlast this one, so defaults left in place
        // would carry over into the next test.
        pcmd::MapBindings().ClearDefaults();
        std::filesystem::remove_all(folder);
    }
    // A missing widget ends the run with its name, so callers use the result without a null check.
    template <typename T>
    T* In(const char* name) const {
        T* found = window->findChild<T*>(QLatin1String(name));
        if (found == nullptr) {
            qFatal("no %s", name);
        }
        return found;
    }
    void Read(const QString& dev) {
        In<QLineEdit>("registersDev")->setText(dev);
        QTest::mouseClick(In<QPushButton>("readRegisters"), Qt::LeftButton);
    }
    // Column 0 holds the register's name, column 1 its raw hex digits and column 2 the decoded
    // value. The row must exist, since topLevelItem returns null beyond the last one.
    QString Row(int row, int column) const {
        return window->findChild<QTreeWidget*>(QStringLiteral("namedRegisters"))
            ->topLevelItem(row)
            ->text(column);
    }

    std::filesystem::path folder;
    // Time stands still for the chips until a test moves it, so readings do not depend on how fast
    // the test runs.
    std::chrono::steady_clock::time_point now{};
    // Reads now through this at each call, so the rig must stay where it was built.
    pcmd::sim::DeviceClock clock = [this] { return now; };
    pcmd::sim::Emulator emulator;
    // Two seconds before the new year, so two steps of one second roll the seconds, the date and
    // the year over.
    std::shared_ptr<pcmd::sim::RealTimeClock> rtc = std::make_shared<pcmd::sim::RealTimeClock>(
        0xD0, pcmd::sim::RealTimeClock::Time{2024, 12, 31, 23, 59, 58, 2, false}, clock);
    std::shared_ptr<pcmd::sim::TemperatureSensor> sensor =
        std::make_shared<pcmd::sim::TemperatureSensor>(0x92, 9, clock);
    pcmd::test::SteppingCounter counter{1'000'000, 5000};
    pcmd::BusAdapter adapter{emulator, counter};
    pcmd::PcfBusMaster master{adapter};
    pcmd::MasterRegisterBus registers{master};
    QWidget owner;
    pcmd::RegistersWindow* window = nullptr;
};

}  // namespace

class NamedRegistersWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void TheClocksSecondsTickInDecodedForm();
    void TheTrendIsInTheRegistersUnit();
    void AMapChosenInTheWindowIsRemembered();
};

void NamedRegistersWindowTest::TheClocksSecondsTickInDecodedForm() {
    NamedRig rig;
    rig.Read(QStringLiteral("D0"));
    auto* kinds = rig.In<QComboBox>("registersMap");
    QCOMPARE(kinds->currentText(), QStringLiteral("ds1307"));
    QVERIFY(rig.In<QTreeWidget>("namedRegisters")->isVisible());
    QCOMPARE(rig.Row(0, 0), QStringLiteral("seconds"));
    QCOMPARE(rig.Row(0, 1), QStringLiteral("58"));
    // The seconds are binary-coded decimal: 0x58 has bit 7 clear, which is halt=running, and its
    // digits 5 and 8 read as second 58.
    QCOMPARE(rig.Row(0, 2), QStringLiteral("0x58  halt=running second=58"));
    rig.now += 1s;
    rig.Read(QStringLiteral("D0"));
    QCOMPARE(rig.Row(0, 2), QStringLiteral("0x59  halt=running second=59"));
    rig.now += 1s;
    rig.Read(QStringLiteral("D0"));
    // New year: every register rolls over.
    QCOMPARE(rig.Row(0, 2), QStringLiteral("0x00  halt=running second=0"));
    QCOMPARE(rig.Row(4, 0), QStringLiteral("date"));
    QCOMPARE(rig.Row(4, 2), QStringLiteral("1"));
    QCOMPARE(rig.Row(6, 2), QStringLiteral("25"));
    const QString tip = rig.In<QTreeWidget>("namedRegisters")->topLevelItem(0)->toolTip(2);
    QVERIFY2(tip.contains(QStringLiteral("second (bits 6..0) = 0")), qPrintable(tip));
    QVERIFY2(tip.contains(QStringLiteral("halt (bit 7) = running")), qPrintable(tip));
    // The grid's cell of the register says the same.
    const QString cellTip = rig.In<QTableWidget>("registerTable")->item(0, 0)->toolTip();
    QVERIFY2(cellTip.startsWith(QStringLiteral("seconds = 0x00")), qPrintable(cellTip));
    // Saves a picture of the window only when the variable names a folder; an ordinary run skips
    // this.
    if (const char* shot = std::getenv("PCMD_SCREENSHOT_DIR")) {
        rig.window->resize(rig.window->width(), 900);
        rig.window->grab().save(QString::fromLocal8Bit(shot) + QStringLiteral("/registers.png"));
    }
}

// Two readings, 23.5 and then -2.5, give the plot exactly two points, so the newer one is both the
// current and the lowest value and the older one the highest.
void NamedRegistersWindowTest::TheTrendIsInTheRegistersUnit() {
    NamedRig rig;
    rig.Read(QStringLiteral("92"));
    QCOMPARE(rig.Row(0, 2), QStringLiteral("23.5 °C"));
    rig.sensor->SetTemperature(-2.5);
    rig.now += 100ms;
    rig.Read(QStringLiteral("92"));
    QCOMPARE(rig.Row(0, 2), QStringLiteral("-2.5 °C"));
    auto* plot = rig.In<pcmd::TrendPlot>("trendPlot");
    QCOMPARE(plot->Points().size(), std::size_t{2});
    QCOMPARE(plot->Points().back().value, -2.5);
    QCOMPARE(plot->CurrentLabel(), QStringLiteral("now -2.5 °C"));
    QCOMPARE(plot->LowLabel(), QStringLiteral("-2.5 °C"));
    QCOMPARE(plot->HighLabel(), QStringLiteral("23.5 °C"));
}

void NamedRegistersWindowTest::AMapChosenInTheWindowIsRemembered() {
    NamedRig rig;
    rig.Read(QStringLiteral("94"));
    auto* kinds = rig.In<QComboBox>("registersMap");
    // Index 0 is the entry that stands for no map, and the named tree stays hidden with it.
    QCOMPARE(kinds->currentIndex(), 0);
    QVERIFY(!rig.In<QTreeWidget>("namedRegisters")->isVisible());
    // Chosen from the keyboard: typing the kind's name selects it.
    kinds->setFocus();
    QTest::keyClicks(kinds, QStringLiteral("lm75"));
    QCOMPARE(kinds->currentText(), QStringLiteral("lm75"));
    QCOMPARE(pcmd::MapBindings().KindAt(0x94), std::optional<std::string>("lm75"));
    // Loads a second set of bindings instead of asking the shared one again, which shows that the
    // choice was stored and not just held in memory.
    const pcmd::maps::Bindings again = pcmd::maps::LoadRememberedBindings();
    QCOMPARE(again.KindAt(0x94), std::optional<std::string>("lm75"));
    pcmd::MapBindings().Set({"", 0x94});
}

PCMD_QTEST_CLASS(NamedRegistersWindowTest)
#include "NamedRegistersWindowTest.moc"
