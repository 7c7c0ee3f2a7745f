// The secondary windows are built when first opened, not at start, and then kept: one window
// each, opened again as it was.
#include <QAction>
#include <QTest>

#include "app/PacketDialog.h"
#include "app/WindowOnDemand.h"
#include "commands/BusCommands.h"
#include "tests/app/ToolWindowsRig.h"
#include "tests/support/QtTestMain.h"

class ToolWindowsOnDemandTest : public QObject {
    Q_OBJECT

  private slots:
    void BuiltOnFirstOpenThenKept_data();
    void BuiltOnFirstOpenThenKept();
    void ALogHintBuildsNoScanWindow();
};

void ToolWindowsOnDemandTest::BuiltOnFirstOpenThenKept_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("window");
    QTest::newRow("bus log") << "busLogAction"
                             << "busLogWindow";
    QTest::newRow("read") << "readAction"
                          << "readWindow";
    QTest::newRow("scan bus") << "scanAction"
                              << "scanWindow";
    QTest::newRow("registers") << "registersAction"
                               << "registersWindow";
}

void ToolWindowsOnDemandTest::BuiltOnFirstOpenThenKept() {
    QFETCH(QString, action);
    QFETCH(QString, window);
    pcmd::test::ToolWindowsRig rig;
    const auto built = [&] {
        return rig.dialog->findChildren<QWidget*>(window, Qt::FindDirectChildrenOnly);
    };
    QVERIFY(QTest::qWaitForWindowExposed(rig.dialog.get()));
    QVERIFY(built().isEmpty());
    QAction* item = rig.Item(action.toLatin1().constData());
    QVERIFY(item != nullptr);
    item->trigger();
    QCOMPARE(built().size(), 1);
    QWidget* first = built().front();
    QTRY_VERIFY(first->isVisible());
    first->close();
    QVERIFY(!first->isVisible());
    item->trigger();
    QCOMPARE(built().size(), 1);
    QCOMPARE(built().front(), first);
    QTRY_VERIFY(first->isVisible());
}

void ToolWindowsOnDemandTest::ALogHintBuildsNoScanWindow() {
    pcmd::test::ToolWindowsRig rig;
    // Nobody at 0x52: the log row of the refused address asks for the last scan's hint.
    pcmd::FieldTexts fields;
    fields[0] = "A4";
    fields[1] = "00";
    pcmd::Send(fields, rig.buses.selection);
    QVERIFY(rig.log.rowCount() > 0);
    QCOMPARE(pcmd::BuiltWindow(*rig.dialog, QStringLiteral("scanWindow")), nullptr);
    // Once a scan was made, the hint comes from it.
    pcmd::FindScanWindow(*rig.dialog)->Scan();
    QVERIFY(pcmd::LastScanFound(*rig.dialog).has_value());
}

PCMD_QTEST_CLASS(ToolWindowsOnDemandTest)

#include "ToolWindowsOnDemandTest.moc"
