#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <memory>

#include "app/BusLogWindow.h"
#include "app/PacketDialog.h"
#include "app/ReadWindow.h"
#include "app/RegistersWindow.h"
#include "app/ScanWindow.h"
#include "bus/BusAdapter.h"
#include "bus/sim/Devices.h"
#include "bus/sim/Emulator.h"
#include "commands/MasterRegisterBus.h"
#include "tests/app/ToolWindowsRig.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/SteppingCounter.h"

// What a screen reader is told of the tool windows, read through Qt's accessibility
// interfaces in process: the same interfaces the AT-SPI bridge serves on the session bus.
namespace {

// The tool windows' rig with the Read, Scan bus and Registers windows open.
struct Rig : pcmd::test::ToolWindowsRig {
    Rig() {
        for (const char* name : {"readAction", "scanAction", "registersAction"}) {
            Item(name)->trigger();
        }
    }
    std::vector<QWidget*> Windows() const {
        return {pcmd::FindReadWindow(*dialog), pcmd::FindScanWindow(*dialog),
                pcmd::FindRegistersWindow(*dialog)};
    }
    template <typename T>
    T* In(QWidget* window, const char* name) const {
        return window->findChild<T*>(QLatin1String(name));
    }
    static QAccessibleInterface* Of(QObject* object) {
        return QAccessible::queryAccessibleInterface(object);
    }
    static QAccessibleInterface* Cell(QTableWidget* table, int row, int column) {
        return Of(table)->tableInterface()->cellAt(row, column);
    }
};

}  // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

  private slots:
    void EveryToolWindowIsAWindowAndNamesEachControl();
    void ComboBoxesAreAnnouncedByTheirName_data();
    void ComboBoxesAreAnnouncedByTheirName();
    void CellsSayTheirRegisterOrAddress();
    void ACellIsNotFocusedWhileAButtonIs();
};

void AccessibilityTest::EveryToolWindowIsAWindowAndNamesEachControl() {
    Rig rig;
    for (QWidget* window : rig.Windows()) {
        QAccessibleInterface* top = Rig::Of(window);
        QCOMPARE(top->role(), QAccessible::Window);
        QCOMPARE(top->text(QAccessible::Name), window->windowTitle());
        // Every control the keyboard reaches says what it is.
        for (QWidget* control : window->findChildren<QWidget*>()) {
            if (control->focusPolicy() == Qt::NoFocus || !control->isVisibleTo(window) ||
                control->focusProxy() != nullptr) {
                continue;
            }
            QAccessibleInterface* a = Rig::Of(control);
            QVERIFY2(!a->text(QAccessible::Name).isEmpty(),
                     qPrintable(window->objectName() + QLatin1Char('/') + control->objectName() +
                                QLatin1Char(' ') + control->metaObject()->className()));
        }
    }
}

void AccessibilityTest::ComboBoxesAreAnnouncedByTheirName_data() {
    QTest::addColumn<int>("window");
    QTest::addColumn<QString>("combo");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::newRow("read") << 0 << QStringLiteral("readAddressBytes")
                          << QStringLiteral("Register address length")
                          << QStringLiteral("One byte");
    QTest::newRow("scan") << 1 << QStringLiteral("scanMethod") << QStringLiteral("Probe method")
                          << QStringLiteral("Automatic");
}

void AccessibilityTest::ComboBoxesAreAnnouncedByTheirName() {
    QFETCH(int, window);
    QFETCH(QString, combo);
    QFETCH(QString, name);
    QFETCH(QString, value);
    Rig rig;
    auto* box = rig.Windows()[static_cast<std::size_t>(window)]->findChild<QComboBox*>(combo);
    QAccessibleInterface* a = Rig::Of(box);
    QCOMPARE(a->role(), QAccessible::ComboBox);
    QCOMPARE(a->text(QAccessible::Name), name);
    QCOMPARE(a->text(QAccessible::Value), value);
    // The list of choices is still there to walk.
    QCOMPARE(a->childCount(), 1);
    QCOMPARE(a->child(0)->object(), box->view());
    box->setCurrentIndex(2);
    QCOMPARE(a->text(QAccessible::Name), name);
    QCOMPARE(a->text(QAccessible::Value), box->itemText(2));
}

void AccessibilityTest::CellsSayTheirRegisterOrAddress() {
    Rig rig;
    QWidget* registers = rig.Windows()[2];
    auto* table = rig.In<QTableWidget>(registers, "registerTable");
    QCOMPARE(Rig::Cell(table, 1, 0)->text(QAccessible::Name),
             QStringLiteral("register 10: not read"));
    rig.In<QLineEdit>(registers, "registersDev")->setText(QStringLiteral("A0"));
    QTest::mouseClick(rig.In<QPushButton>(registers, "readRegisters"), Qt::LeftButton);
    QCOMPARE(Rig::Cell(table, 1, 0)->text(QAccessible::Name), QStringLiteral("register 10: 10"));

    QWidget* scanWindow = rig.Windows()[1];
    auto* grid = rig.In<QTableWidget>(scanWindow, "scanGrid");
    QCOMPARE(Rig::Cell(grid, 5, 0)->text(QAccessible::Name),
             QStringLiteral("0x50 (Dev A0): not scanned yet"));
    pcmd::FindScanWindow(*rig.dialog)->Scan();
    QCOMPARE(Rig::Cell(grid, 5, 0)->text(QAccessible::Name),
             QStringLiteral("0x50 (Dev A0): device found"));
    QCOMPARE(Rig::Cell(grid, 2, 1)->text(QAccessible::Name),
             QStringLiteral("0x21 (Dev 42): no answer"));
    QCOMPARE(Rig::Cell(grid, 0, 0)->text(QAccessible::Name),
             QStringLiteral("0x00 (Dev 00): not probed"));
}

void AccessibilityTest::ACellIsNotFocusedWhileAButtonIs() {
    Rig rig;
    QWidget* registers = rig.Windows()[2];
    registers->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(registers));
    auto* table = rig.In<QTableWidget>(registers, "registerTable");
    table->setFocus();
    table->setCurrentCell(2, 3);
    QTRY_VERIFY(table->hasFocus());
    QVERIFY(Rig::Cell(table, 2, 3)->state().focused);
    auto* copy = rig.In<QPushButton>(registers, "copyToFields");
    copy->setFocus();
    QTRY_VERIFY(copy->hasFocus());
    for (int r = 0; r < table->rowCount(); ++r) {
        for (int c = 0; c < table->columnCount(); ++c) {
            QVERIFY2(!Rig::Cell(table, r, c)->state().focused,
                     qPrintable(QString::number(r * 16 + c)));
        }
    }
    // The chosen register stays chosen: Copy to fields takes it, the keyboard comes back to it.
    QTest::mouseClick(copy, Qt::LeftButton);
    QCOMPARE(rig.dialog->Fields()[1], std::string("23"));
    table->setFocus();
    QTRY_VERIFY(table->hasFocus());
    QCOMPARE(table->currentRow(), 2);
    QCOMPARE(table->currentColumn(), 3);
    QVERIFY(Rig::Cell(table, 2, 3)->state().focused);
}

PCMD_QTEST_CLASS(AccessibilityTest)

#include "AccessibilityTest.moc"
