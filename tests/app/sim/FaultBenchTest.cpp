#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/WindowPlacement.h"
#include "app/sim/FaultBench.h"
#include "bus/BusAdapter.h"
#include "bus/PcfBusMaster.h"
#include "bus/sim/Emulator.h"
#include "commands/BusCommands.h"
#include "commands/BusLog.h"
#include "packet/HexText.h"
#include "tests/support/EventLoopSettled.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/SteppingCounter.h"

using pcmd::FaultBench;
using pcmd::sim::Emulator;
using pcmd::sim::RegisterFileSlave;

namespace {

constexpr std::uint8_t kTargetAddress = 0xA0;
constexpr std::uint8_t kSecondAddress = 0x40;
constexpr int kColumns = 8;

// The simulator as the application builds it: an emulator with register files at 0xA0 and
// 0x40 behind a started bus whose reports go to a log, and a main window standing in as owner.
struct Rig {
    explicit Rig(std::size_t registerCount = 256)
        : target(std::make_shared<RegisterFileSlave>(kTargetAddress, registerCount)),
          second(std::make_shared<RegisterFileSlave>(kSecondAddress)) {
        emulator.AddSlave(target);
        emulator.AddSlave(second);
        emulator.InitializeWinIo();
        bus.SetObserver([this](const pcmd::BusReport& r) { log.Add(r); });
        master.Start();
        master.Check();
        owner.setObjectName(QStringLiteral("owner"));
        owner.resize(491, 299);
        bench = new FaultBench(owner, emulator, {target, second});
    }

    template <typename T>
    T* Control(const char* name) const {
        T* control = bench->findChild<T*>(QString::fromLatin1(name));
        if (control == nullptr) {
            qFatal("no control %s", name);
        }
        return control;
    }
    QTableWidget* Grid(int slave = 1) const {
        return bench->findChild<QTableWidget*>(QStringLiteral("registers%1").arg(slave));
    }
    QString Cell(int index, int slave = 1) const {
        return Grid(slave)->item(index / kColumns, index % kColumns)->text();
    }

    void Send(const QString& fieldsText) {
        pcmd::FieldTexts fields;
        const QStringList words = fieldsText.split(' ', Qt::SkipEmptyParts);
        for (int i = 0; i < words.size() && i < pcmd::kFieldCount; ++i) {
            fields[static_cast<std::size_t>(i)] = words[i].toStdString();
        }
        pcmd::Send(fields, master);
    }
    // The outcome of the last message in the log.
    std::string LastOutcome() const {
        for (std::size_t i = log.Size(); i-- > 0;) {
            if (log.Row(i).kind == "message") {
                return log.Row(i).outcome;
            }
        }
        return {};
    }

    Emulator emulator;
    std::shared_ptr<RegisterFileSlave> target;
    std::shared_ptr<RegisterFileSlave> second;
    pcmd::test::SteppingCounter counter;
    pcmd::BusAdapter bus{emulator, counter};
    pcmd::PcfBusMaster master{bus};
    pcmd::BusLog log;
    QWidget owner;
    FaultBench* bench = nullptr;
};

QString Hex(int value) {
    return QString::fromStdString(pcmd::FormatHex(value));
}

}  // namespace

class FaultBenchTest : public QObject {
    Q_OBJECT

  private slots:
    void Registers_data();
    void Registers();
    void MarksTheRegistersTheLastMessagesChanged();
    void SlaveAddressesAreSettable();
    void FaultControls();
    void SilenceCountsFromTheNextCommand_data();
    void SilenceCountsFromTheNextCommand();
    void FaultAppliedBetweenTwoSends();
    void EmulatorTraceStaysBounded();
    void StateLine_data();
    void StateLine();
    void OpensBesideItsOwnerClearOfTheLog();
    void EveryControlShowsWholeInTheStripBesideTheMainWindow();
    void EscapeClosesItAndTheContextMenuOpensItAgain();
    void TheRegisterTableIsOneTabStopWithArrowsInside_data();
    void TheRegisterTableIsOneTabStopWithArrowsInside();
};

void FaultBenchTest::Registers_data() {
    QTest::addColumn<QStringList>("sends");
    QTest::addColumn<int>("noAckFromByte");      // -1: every byte acknowledged
    QTest::addColumn<QStringList>("registers");  // "index=value", hex
    QTest::addColumn<int>("pointer");
    QTest::addColumn<int>("registerCount");

    QTest::newRow("one message") << QStringList{"A0 10 55 66 77"} << -1
                                 << QStringList{"0F=00", "10=55", "11=66", "12=77", "13=00"} << 0x13
                                 << 256;
    QTest::newRow("odd address goes out even")
        << QStringList{"A1 20 01"} << -1 << QStringList{"20=01"} << 0x21 << 256;
    QTest::newRow("no slave at the address")
        << QStringList{"42 10 55"} << -1 << QStringList{"10=00"} << 0 << 256;
    QTest::newRow("first data byte not acknowledged")
        << QStringList{"A0 10 55 66"} << 2 << QStringList{"10=00", "11=00"} << 0x10 << 256;
    QTest::newRow("transfer without STOP, then the next")
        << QStringList{"42 10 55", "A0 30 AA"} << -1 << QStringList{"30=AA"} << 0x31 << 256;
    QTest::newRow("largest message wraps the pointer")
        << QStringList{"A0 FE 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E"} << -1
        << QStringList{"FE=01", "FF=02", "00=03", "0B=0E", "0C=00"} << 0x0C << 256;
    QTest::newRow("smaller register file wraps at its end")
        << QStringList{"A0 12 01 02 03"} << -1 << QStringList{"12=01", "13=02", "00=03", "01=00"}
        << 0x01 << 20;
}

void FaultBenchTest::Registers() {
    QFETCH(QStringList, sends);
    QFETCH(int, noAckFromByte);
    QFETCH(QStringList, registers);
    QFETCH(int, pointer);
    QFETCH(int, registerCount);

    Rig rig(static_cast<std::size_t>(registerCount));
    if (noAckFromByte >= 0) {
        rig.emulator.GetFaults().noAckFromByte = noAckFromByte;
    }
    for (const QString& send : sends) {
        rig.Send(send);
    }
    // The bench reads the registers again on its own.
    QTRY_COMPARE(rig.Grid()
                     ->item(pointer / kColumns, pointer % kColumns)
                     ->data(Qt::BackgroundRole)
                     .isValid(),
                 true);
    QTableWidget* grid = rig.Grid();
    QCOMPARE(grid->columnCount(), kColumns);
    QCOMPARE(grid->rowCount(), (registerCount + kColumns - 1) / kColumns);
    for (const QString& expected : registers) {
        QCOMPARE(rig.Cell(expected.section('=', 0, 0).toInt(nullptr, 16)),
                 expected.section('=', 1, 1));
    }
    for (int index = 0; index < grid->rowCount() * kColumns; ++index) {
        QTableWidgetItem* cell = grid->item(index / kColumns, index % kColumns);
        const bool exists = index < registerCount;
        QCOMPARE(cell->text(),
                 exists ? Hex(rig.target->Register(static_cast<std::size_t>(index))) : QString());
        QCOMPARE(cell->flags().testFlag(Qt::ItemIsEnabled), exists);
        QCOMPARE(cell->data(Qt::BackgroundRole).isValid(), index == pointer);
    }
}

void FaultBenchTest::MarksTheRegistersTheLastMessagesChanged() {
    Rig rig;
    QTableWidget* grid = rig.Grid();
    const auto boldCells = [grid] {
        QStringList cells;
        for (int index = 0; index < 256; ++index) {
            if (grid->item(index / kColumns, index % kColumns)->font().bold()) {
                cells << Hex(index);
            }
        }
        return cells;
    };
    QCOMPARE(boldCells(), QStringList{});

    rig.Send("A0 10 01 02");
    QTRY_COMPARE(boldCells(), (QStringList{"10", "11"}));
    // 11 is written again with the value it holds: only 12 changes.
    rig.Send("A0 11 02 03");
    QTRY_COMPARE(boldCells(), QStringList{"12"});
    // A message that changes nothing leaves the marks of the last change.
    rig.Send("A0 11 02 03");
    QVERIFY(pcmd::test::EventLoopSettled(pcmd::kStatePollMs, 2));
    QCOMPARE(boldCells(), QStringList{"12"});
}

void FaultBenchTest::SlaveAddressesAreSettable() {
    Rig rig;
    auto* tabs = rig.Control<QTabWidget>("slaves");
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Target A0"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Slave 2 40"));
    auto* address = rig.Control<QSpinBox>("slaveAddress1");
    QCOMPARE(address->text(), QStringLiteral("A0"));

    // Typed as the byte fields take it; the target answers at its new address only.
    address->selectAll();
    QTest::keyClicks(address, QStringLiteral("B0"));
    QCOMPARE(rig.target->Address(), 0xB0);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Target B0"));
    rig.Send("B0 05 77");
    QCOMPARE(rig.LastOutcome(), "all acknowledged, STOP");
    rig.Send("A0 06 88");
    QCOMPARE(rig.LastOutcome().rfind("no acknowledge at the address", 0), 0U);
    rig.Send("40 07 99");
    QCOMPARE(rig.LastOutcome(), "all acknowledged, STOP");
    QTRY_COMPARE(rig.Cell(0x05), QStringLiteral("77"));
    QTRY_COMPARE(rig.Cell(0x07, 2), QStringLiteral("99"));
    QCOMPARE(rig.Cell(0x06), QStringLiteral("00"));
    // An odd address byte is taken as the even one, as Send takes Dev.
    address->selectAll();
    QTest::keyClicks(address, QStringLiteral("C3"));
    QCOMPARE(rig.target->Address(), 0xC2);
    QTest::keyClick(address, Qt::Key_Return);
    QCOMPARE(address->text(), QStringLiteral("C2"));
    QCOMPARE(rig.target->Address(), 0xC2);
}

// Every knob of the emulator but the port library's (chosen once, at start) has its control,
// and the control sets it.
void FaultBenchTest::FaultControls() {
    Rig rig;
    pcmd::sim::Faults& faults = rig.emulator.GetFaults();
    int checked = 0;
    for (const pcmd::sim::Knob& knob : pcmd::sim::FaultKnobs()) {
        QString id =
            QString::fromLatin1(knob.name.data(), static_cast<qsizetype>(knob.name.size()));
        id[0] = id[0].toUpper();
        id.prepend(QStringLiteral("fault"));
        auto* box = rig.bench->findChild<QCheckBox*>(id);
        auto* spin = rig.bench->findChild<QSpinBox*>(
            knob.kind == pcmd::sim::KnobKind::ByteIndex ? id + QStringLiteral("Byte") : id);
        if (knob.name == "libraryUnavailable") {
            QVERIFY(box == nullptr && spin == nullptr);
            continue;
        }
        const QByteArray name = id.toLatin1();
        const int before = knob.get(faults);
        switch (knob.kind) {
            case pcmd::sim::KnobKind::Switch:
                QVERIFY2(box != nullptr, name.constData());
                box->click();
                QCOMPARE(knob.get(faults), 1);
                box->click();
                break;
            case pcmd::sim::KnobKind::Count:
                QVERIFY2(spin != nullptr, name.constData());
                spin->setValue(knob.maximum);
                QCOMPARE(knob.get(faults), knob.maximum);
                spin->setValue(before);
                break;
            case pcmd::sim::KnobKind::ByteIndex:
                QVERIFY2(box != nullptr && spin != nullptr, name.constData());
                box->click();
                QCOMPARE(knob.get(faults), 1);  // byte 1 at first: the first after the address
                spin->setValue(3);
                QCOMPARE(knob.get(faults), 3);
                box->click();
                QCOMPARE(knob.get(faults), -1);
                break;
        }
        QCOMPARE(knob.get(faults), before);
        ++checked;
    }
    QCOMPARE(checked, static_cast<int>(pcmd::sim::FaultKnobs().size()) - 1);
}

// A fault switched on from the bench between two sends shows in the second only.
void FaultBenchTest::FaultAppliedBetweenTwoSends() {
    Rig rig;
    rig.Send("A0 10 55 66");
    QCOMPARE(rig.LastOutcome(), "all acknowledged, STOP");
    rig.Control<QSpinBox>("faultNoAckFromByteByte")->setValue(2);
    rig.Control<QCheckBox>("faultNoAckFromByte")->click();
    rig.Send("A0 10 55 66");
    QCOMPARE(rig.LastOutcome(), "no acknowledge at byte 2 (wait timed out), byte 3 not sent, STOP");
    rig.Control<QCheckBox>("faultNoAckFromByte")->click();
    rig.Control<QCheckBox>("faultBusHeldBusy")->click();
    rig.Send("A0 10 55 66");
    QCOMPARE(rig.LastOutcome(), "bus busy: nothing sent after 1001 status reads");
    rig.Control<QCheckBox>("faultBusHeldBusy")->click();
    rig.Control<QCheckBox>("faultControllerAbsent")->click();
    QCOMPARE(pcmd::CheckCaption(rig.master.Check(), rig.master),
             std::optional<std::string>("Not Found"));
}

void FaultBenchTest::SilenceCountsFromTheNextCommand_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("detection");

    QTest::newRow("silent until the second reset") << "faultSilentUntilSecondReset"
                                                   << "r1 0xFF, r2 0x55: PCF 8584 Ok";
    QTest::newRow("silent from the second reset") << "faultSilentFromSecondReset"
                                                  << "r1 0x55, r2 0xFF: caption unchanged";
}

// Switched on long after the start-up's two resets, each still acts on the next Reset PCF.
void FaultBenchTest::SilenceCountsFromTheNextCommand() {
    QFETCH(QString, control);
    QFETCH(QString, detection);
    Rig rig;
    rig.Send("A0 10 55");
    rig.Control<QCheckBox>(control.toLatin1().constData())->click();
    rig.master.Check();
    QCOMPARE(QString::fromStdString(rig.log.Row(rig.log.Size() - 1).outcome), detection);
}

void FaultBenchTest::EmulatorTraceStaysBounded() {
    Rig rig;
    pcmd::MessageArray message{};
    for (int i = 0; i < 10'003; ++i) {
        rig.bus.WriteMessage(kTargetAddress, 3, message);
        if (i % 1000 == 0) {
            QCoreApplication::processEvents();
        }
    }
    QTRY_VERIFY(rig.emulator.PortTrace().size() <= pcmd::kEmulatorTraceLimit);
}

void FaultBenchTest::StateLine_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("state");

    const auto state = [](const char* first, int resets, const char* registers) {
        return QStringLiteral("%1\n%2 resets so far; %3.").arg(first).arg(resets).arg(registers);
    };
    QTest::newRow("after the bus start")
        << "started"
        << state("Port in EPP mode, controller out of reset, bus free.", 2,
                 "own address 55, clock register 1C");
    QTest::newRow("controller held in reset")
        << "nInit low"
        << state("Port in EPP mode, controller held in reset, bus free.", 2,
                 "own address 00, clock register 00");
    QTest::newRow("standard mode after a reset pulse")
        << "reset"
        << state("Port in standard mode, controller out of reset, bus free.", 3,
                 "own address 55, clock register 1C");
    QTest::newRow("another master holds the bus")
        << "busy"
        << state("Port in EPP mode, controller out of reset, bus busy.", 2,
                 "own address 55, clock register 1C");
    QTest::newRow("a transfer left without STOP")
        << "no stop"
        << state("Port in EPP mode, controller out of reset, bus busy.", 2,
                 "own address 55, clock register 1C");
}

void FaultBenchTest::StateLine() {
    QFETCH(QString, situation);
    QFETCH(QString, state);

    Rig rig;
    auto* line = rig.Control<QLabel>("portState");
    QCOMPARE(line->text(), QStringLiteral("Port in EPP mode, controller out of reset, bus free.\n"
                                          "2 resets so far; own address 55, clock register 1C."));

    const std::int32_t control = pcmd::kLpt1Base + pcmd::kControlOffset;
    if (situation == "nInit low") {
        pcmd::WritePort(rig.emulator, control,
                        pcmd::ReadPort(rig.emulator, control) & ~pcmd::kControlNInit);
    } else if (situation == "reset") {
        rig.bus.ResetController(pcmd::kResetPattern);
        pcmd::WritePort(rig.emulator, pcmd::kLpt1Base + pcmd::kEcrOffset, pcmd::kEcrStandard);
    } else if (situation == "busy") {
        rig.emulator.GetFaults().busHeldBusy = true;
    } else if (situation == "no stop") {
        // START and an address, and nothing after them.
        pcmd::WritePort(rig.emulator, pcmd::kLpt1Base + pcmd::kEppDataOffset, 0x42);
        pcmd::WritePort(rig.emulator, pcmd::kLpt1Base + pcmd::kEppAddressOffset, pcmd::kStart);
    }
    // Nothing reports a mode change: the bench reads the state again on its own.
    QTRY_COMPARE(line->text(), state);
}

void FaultBenchTest::OpensBesideItsOwnerClearOfTheLog() {
    Rig rig;
    delete rig.bench;
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    rig.owner.move(room.center() - QPoint(rig.owner.width() / 2, rig.owner.height() / 2));
    rig.owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.owner));
    const QRect log =
        pcmd::FrameBelowOrAbove(room, rig.owner.frameGeometry(), QSize(room.width(), 300));
    FaultBench& bench =
        pcmd::ShowFaultBench(rig.owner, rig.emulator, {rig.target, rig.second}, log);
    QVERIFY(QTest::qWaitForWindowExposed(&bench));
    QCOMPARE(bench.windowTitle(), QStringLiteral("Packet Command - simulated hardware"));
    QVERIFY(bench.testAttribute(Qt::WA_ShowWithoutActivating));
    QCOMPARE(bench.parentWidget(), &rig.owner);
    const QRect frame = bench.frameGeometry();
    QVERIFY(room.contains(frame));
    QVERIFY(!frame.intersects(rig.owner.frameGeometry()));
    QVERIFY(!frame.intersects(log));
}

// At 1024x768 the bench gets the 259 pixels right of the centred main window: every control
// stays whole there, none under the scroll bar or beyond the right edge.
void FaultBenchTest::EveryControlShowsWholeInTheStripBesideTheMainWindow() {
    Rig rig;
    rig.bench->resize(259, 533);
    rig.bench->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.bench));
    auto* scroll = rig.Control<QScrollArea>("benchScroll");
    const QWidget* viewport = scroll->viewport();
    const QList<QWidget*> controls = scroll->widget()->findChildren<QWidget*>();
    int seen = 0;
    for (QWidget* control : controls) {
        if (qobject_cast<QAbstractSpinBox*>(control) == nullptr &&
            qobject_cast<QCheckBox*>(control) == nullptr) {
            continue;
        }
        if (!control->isVisibleTo(scroll->widget()) || !control->isVisible()) {
            continue;
        }
        // A check box may be wider than its box and text, which is what must show.
        QSize size = control->size();
        if (qobject_cast<QCheckBox*>(control) != nullptr) {
            size.setWidth(std::min(size.width(), control->sizeHint().width()));
        }
        const QRect shown(control->mapTo(viewport, QPoint(0, 0)), size);
        QVERIFY2(shown.left() >= 0 && shown.right() < viewport->width(),
                 qPrintable(QStringLiteral("%1 spans x %2..%3 of a viewport %4 wide")
                                .arg(control->objectName())
                                .arg(shown.left())
                                .arg(shown.right())
                                .arg(viewport->width())));
        ++seen;
    }
    QVERIFY(seen > 10);
}

// Closed, the bench keeps its switches and its place, and the owner's context menu brings it
// back with the keyboard in it.
void FaultBenchTest::EscapeClosesItAndTheContextMenuOpensItAgain() {
    Rig rig;
    delete rig.bench;
    rig.owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.owner));
    FaultBench& bench =
        pcmd::ShowFaultBench(rig.owner, rig.emulator, {rig.target, rig.second}, QRect());
    QVERIFY(QTest::qWaitForWindowExposed(&bench));
    QAction* item = nullptr;
    for (QAction* action : rig.owner.actions()) {
        if (action->objectName() == QLatin1String("faultBenchAction")) {
            item = action;
        }
    }
    QVERIFY(item != nullptr);
    QCOMPARE(item->text(), QStringLiteral("&Fault bench..."));
    auto* hold = bench.findChild<QCheckBox*>(QStringLiteral("faultBusHold"));
    QVERIFY(hold != nullptr);
    hold->click();
    QVERIFY(rig.emulator.GetFaults().busHold);
    const QRect frame = bench.frameGeometry();

    bench.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&bench));
    QTest::keyClick(hold, Qt::Key_Escape);
    QVERIFY(!bench.isVisible());

    item->trigger();
    QVERIFY(QTest::qWaitForWindowActive(&bench));
    QCOMPARE(bench.frameGeometry(), frame);
    QVERIFY(hold->isChecked());
    QVERIFY(rig.emulator.GetFaults().busHold);
    QTRY_VERIFY(bench.isAncestorOf(QApplication::focusWidget()));
    QCOMPARE(rig.owner.findChildren<FaultBench*>().size(), 1);

    bench.showMinimized();
    item->trigger();
    QVERIFY(!bench.isMinimized());
    QVERIFY(QTest::qWaitForWindowActive(&bench));

    // Its key, shown in the menu, brings it back from the main window as well.
    bench.close();
    rig.owner.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&rig.owner));
    QVERIFY(!item->shortcut().isEmpty());
    QTest::keySequence(&rig.owner, item->shortcut());
    QVERIFY(bench.isVisible());
}

void FaultBenchTest::TheRegisterTableIsOneTabStopWithArrowsInside_data() {
    QTest::addColumn<int>("downs");
    QTest::addColumn<int>("rights");
    QTest::newRow("first register") << 0 << 0;
    QTest::newRow("a row below the view") << 12 << 3;
    QTest::newRow("the last register") << 40 << 9;
}

// Tab enters the table and leaves it again at once; the arrows walk the registers, and the
// register with the focus is always in view.
void FaultBenchTest::TheRegisterTableIsOneTabStopWithArrowsInside() {
    QFETCH(int, downs);
    QFETCH(int, rights);
    Rig rig;
    rig.bench->show();
    rig.bench->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(rig.bench));
    QTableWidget* grid = rig.Grid();
    grid->setFocus(Qt::TabFocusReason);
    QVERIFY(grid->hasFocus());
    for (int i = 0; i < downs; ++i) {
        QTest::keyClick(grid, Qt::Key_Down);
    }
    for (int i = 0; i < rights; ++i) {
        QTest::keyClick(grid, Qt::Key_Right);
    }
    const int rows = grid->rowCount();
    QCOMPARE(grid->currentRow(), std::min(downs, rows - 1));
    QCOMPARE(grid->currentColumn(), std::min(rights, kColumns - 1));
    const QRect cell = grid->visualItemRect(grid->currentItem());
    QVERIFY2(
        grid->viewport()->rect().contains(cell),
        qPrintable(QStringLiteral("cell at %1,%2 outside the view").arg(cell.x()).arg(cell.y())));

    QWidget* before = QApplication::focusWidget();
    QTest::keyClick(grid, Qt::Key_Tab);
    QVERIFY(QApplication::focusWidget() != before);
    QVERIFY(!grid->isAncestorOf(QApplication::focusWidget()));
    QCOMPARE(grid->currentRow(), std::min(downs, rows - 1));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), grid);
}

PCMD_QTEST_CLASS(FaultBenchTest)
#include "FaultBenchTest.moc"
