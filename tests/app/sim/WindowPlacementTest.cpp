/*
 * Checks window placement at two levels. Some tests open real windows, through the simulator's
 * main window or as bare widgets, and compare their frames with the screen and with one another;
 * the last one hands plain rectangles to FreeFrame, so it can try rooms other than the screen it
 * runs on. Remembered places live in a QSettings store that outlasts the windows. That store is
 * the state the tests share, so it is emptied before each of them, and a second rig or widget
 * within a test stands for the next run of the program.
 */
#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTest>

#include <memory>
#include <vector>

#include "app/BusLogWindow.h"
#include "app/PacketDialog.h"
#include "app/ReadWindow.h"
#include "app/RegistersWindow.h"
#include "app/ScanWindow.h"
#include "app/ToolWindow.h"
#include "app/sim/FaultBench.h"
#include "bus/BusAdapter.h"
#include "bus/sim/Devices.h"
#include "bus/sim/Emulator.h"
#include "commands/MasterRegisterBus.h"
#include "tests/app/ToolWindowsRig.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/SteppingCounter.h"

// Run on a 1024x768 and on a 1920x1080 offscreen screen: the windows as the simulator opens
// them, the bus log and the bench at start, then Read, Scan bus and Registers.
namespace {

// The tool windows' rig with the bus log open and the bench beside the main window.
struct Rig : pcmd::test::ToolWindowsRig {
    // The log has to be open before the bench is shown, because the bench is handed the log's
    // placed frame along with the dialog. The rig stores the bench's address only and does not
    // delete it.
    Rig() {
        pcmd::BusLogWindow* busLog = pcmd::FindBusLog(*dialog);
        busLog->Open(false);
        bench = &pcmd::ShowFaultBench(*dialog, emulator, {a0}, busLog->PlacedFrame());
    }
    // Goes through the dialog's actions by object name, as a menu click would reach them. A name
    // that matches no action does nothing here, so a renamed action shows up only later, as a
    // window that is not visible.
    void Trigger(const char* name) const {
        for (QAction* action : dialog->actions()) {
            if (action->objectName() == QLatin1String(name)) {
                action->trigger();
            }
        }
    }
    // Lists the windows in the order OpenAll opens them, so that a lower index means an earlier
    // window.
    std::vector<QWidget*> ToolWindows() const {
        return {pcmd::FindReadWindow(*dialog), pcmd::FindScanWindow(*dialog),
                pcmd::FindRegistersWindow(*dialog)};
    }
    void OpenAll() const {
        Trigger("readAction");
        Trigger("scanAction");
        Trigger("registersAction");
    }

    pcmd::FaultBench* bench = nullptr;
};

// The temporary QSettings object is destroyed at the end of the statement, which writes the
// emptied store out before a window can read it.
void ForgetPlaces() {
    QSettings(QStringLiteral("packet-command"), QStringLiteral("windows")).clear();
}

// Goes by the available width, without panels: 1024 gives false and 1920 gives true, but a panel
// at the side of a 1920 screen would give false as well.
bool LargeScreen() {
    return QGuiApplication::primaryScreen()->availableGeometry().width() >= 1920;
}

}  // namespace

// Qt Test runs the private slots as tests, apart from init and the slot ending in _data, which
// supplies the rows for the test of the same name.
class WindowPlacementTest : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test calls this before each test function and each data row, so a place saved by one test
    // cannot decide where a window opens in the next.
    void init() { ForgetPlaces(); }
    void ToolWindowsLeaveTheMainWindowTheLogAndTheBenchFree();
    void APlaceIsKeptBetweenRuns();
    void APlaceOffTheScreenIsNotTakenBack();
    void AWindowThatPlacesItselfIsKeptAndKeptWhole();
    void FreeFrameAvoidsEveryWindowWhereThereIsRoom_data();
    void FreeFrameAvoidsEveryWindowWhereThereIsRoom();
};

void WindowPlacementTest::ToolWindowsLeaveTheMainWindowTheLogAndTheBenchFree() {
    Rig rig;
    rig.OpenAll();
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect main = rig.dialog->frameGeometry();
    const QRect log = pcmd::FindBusLog(*rig.dialog)->frameGeometry();
    const QRect bench = rig.bench->frameGeometry();
    // The log and the bench must be right themselves before the tool windows are measured against
    // them.
    for (const QRect& started : {log, bench}) {
        QVERIFY(room.contains(started));
        QVERIFY(!started.intersects(main));
    }
    QVERIFY(!log.intersects(bench));
    const std::vector<QWidget*> tools = rig.ToolWindows();
    for (std::size_t i = 0; i < tools.size(); ++i) {
        QVERIFY(tools[i]->isVisible());
        const QRect frame = tools[i]->frameGeometry();
        // Built before the checks so that each of them can print the same positions. The arg calls
        // apply to the literal alone, before the object name is joined on, and they fill the
        // lowest marker first, so their order has to follow the numbers 1 to 10.
        const QByteArray where =
            (tools[i]->objectName() + QStringLiteral(" %1,%2 %3x%4 bench %5,%6 %7x%8 main %9,%10")
                                          .arg(frame.x())
                                          .arg(frame.y())
                                          .arg(frame.width())
                                          .arg(frame.height())
                                          .arg(bench.x())
                                          .arg(bench.y())
                                          .arg(bench.width())
                                          .arg(bench.height())
                                          .arg(main.x())
                                          .arg(main.y()))
                .toLatin1();
        QVERIFY2(room.contains(frame), where.constData());
        QVERIFY2(!frame.intersects(main), where.constData());
        QVERIFY2(!frame.intersects(log), where.constData());
        QVERIFY2(!frame.intersects(bench), where.constData());
        // With room for all of them, apart and large enough to need no scrolling.
        if (LargeScreen()) {
            // A scroll bar maximum of 0 means the content fits the viewport. The ranges settle
            // only as layout events are handled, hence the retrying check.
            const auto* scroll = tools[i]->findChild<QScrollArea*>(QStringLiteral("toolScroll"));
            QTRY_VERIFY2(scroll->horizontalScrollBar()->maximum() == 0 &&
                             scroll->verticalScrollBar()->maximum() == 0,
                         where.constData());
            // Compares with earlier windows only, which covers each pair once: the third window is
            // checked against the first two.
            for (std::size_t j = 0; j < i; ++j) {
                QVERIFY2(!frame.intersects(tools[j]->frameGeometry()), where.constData());
            }
        }
    }
}

void WindowPlacementTest::APlaceIsKeptBetweenRuns() {
    QRect kept;
    {
        Rig rig;
        rig.Trigger("readAction");
        QWidget* read = pcmd::FindReadWindow(*rig.dialog);
        const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
        // Both the position and the size differ from what the window had when opened, so a window
        // merely placed afresh would not pass for a restored one.
        read->setGeometry(QRect(room.topLeft() + QPoint(10, 20), read->size() + QSize(15, 5)));
        // Read back from the window instead of reusing the requested rectangle, so any adjustment
        // the window made to it is part of what the next run must reproduce.
        kept = read->geometry();
        // Ending the program with the window open keeps its place as well as closing it does.
    }
    // The store is not emptied between the two rigs, so this one starts with what the first left
    // behind.
    Rig rig;
    rig.Trigger("readAction");
    QCOMPARE(pcmd::FindReadWindow(*rig.dialog)->geometry(), kept);
    // Windows never moved keep being placed afresh.
    QVERIFY(!pcmd::FindScanWindow(*rig.dialog)->isVisible());
}

void WindowPlacementTest::APlaceOffTheScreenIsNotTakenBack() {
    {
        Rig rig;
        rig.Trigger("scanAction");
        QWidget* scan = pcmd::FindScanWindow(*rig.dialog);
        // As from a larger screen, or one that is gone.
        scan->move(5000, 4000);
        // Closed explicitly here, where the test above lets the rig's end do it.
        scan->close();
    }
    Rig rig;
    rig.Trigger("scanAction");
    const QRect frame = pcmd::FindScanWindow(*rig.dialog)->frameGeometry();
    QVERIFY2(QGuiApplication::primaryScreen()->availableGeometry().contains(frame),
             qPrintable(QStringLiteral("%1,%2 %3x%4")
                            .arg(frame.x())
                            .arg(frame.y())
                            .arg(frame.width())
                            .arg(frame.height())));
    // Being on the screen is not enough: the window must also leave the main window free, as a
    // newly placed one does.
    QVERIFY(!frame.intersects(rig.dialog->frameGeometry()));
}

void WindowPlacementTest::AWindowThatPlacesItselfIsKeptAndKeptWhole() {
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect kept(room.left() + 30, room.top() + 40, 300, 200);
    {
        QWidget log(nullptr, Qt::Window);
        // Both widgets in this test carry the same object name, and it is set before KeepPlace is
        // called.
        log.setObjectName(QStringLiteral("busLogWindow"));
        pcmd::KeepPlace(log);
        log.setGeometry(room.left() + 5, room.top() + 5, 200, 100);
        log.show();
        QVERIFY(QTest::qWaitForWindowExposed(&log));
        // Moved only once the window is exposed, so this counts as a change to a shown window and
        // not as its starting place.
        log.setGeometry(kept);
        log.hide();
    }
    QWidget log(nullptr, Qt::Window);
    log.setObjectName(QStringLiteral("busLogWindow"));
    pcmd::KeepPlace(log);
    // The window again picks its own place before it is shown. The kept rectangle, 300x200 at
    // 30,40 from the room's corner, must win over this 200x100 one at 5,5.
    log.setGeometry(room.left() + 5, room.top() + 5, 200, 100);
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    QCOMPARE(log.geometry(), kept);
    // A frame that reaches past the screen's edge, as a window manager's decoration can make
    // it, is moved and cut to lie whole on the screen.
    log.setGeometry(room.left() + 10, room.bottom() - 50, 300, 200);
    pcmd::FitOnScreen(log);
    QVERIFY(room.contains(log.frameGeometry()));
    // A frame that is small enough is only moved. In a room 768 high the window began at row 717
    // and would have ended at 916, yet it keeps its 300x200.
    QCOMPARE(log.size(), QSize(300, 200));
    // This one is 100 taller than the room, so no move can make it fit and its height has to be
    // cut.
    log.setGeometry(room.left(), room.top(), 300, room.height() + 100);
    pcmd::FitOnScreen(log);
    QVERIFY(room.contains(log.frameGeometry()));
}

void WindowPlacementTest::FreeFrameAvoidsEveryWindowWhereThereIsRoom_data() {
    QTest::addColumn<QRect>("room");
    QTest::addColumn<QRect>("owner");
    QTest::addColumn<bool>("roomForAll");
    // The owners are centred in their rooms: (1024 - 490) / 2 = 267 and (768 - 299) / 2 = 234,
    // rounded down. With the panel, the top is 32 + (1048 - 299) / 2 = 406.
    QTest::newRow("1024x768") << QRect(0, 0, 1024, 768) << QRect(267, 234, 490, 299) << false;
    QTest::newRow("1920x1080") << QRect(0, 0, 1920, 1080) << QRect(715, 390, 490, 299) << true;
    QTest::newRow("panel at the top")
        << QRect(0, 32, 1920, 1048) << QRect(715, 406, 490, 299) << true;
}

// QRect's bottom and right are inclusive, hence the 9 and 8 below. For 1024x768 the owner ends at
// row 532, so the log fills rows 541 to 767, leaving 8 rows between them. The bench starts at
// column 765 and, being 304 wide, runs past the room's right edge.
void WindowPlacementTest::FreeFrameAvoidsEveryWindowWhereThereIsRoom() {
    QFETCH(QRect, room);
    QFETCH(QRect, owner);
    QFETCH(bool, roomForAll);
    // The bus log below the owner, the bench right of it, then three tool windows.
    std::vector<QRect> placed{
        QRect(room.left(), owner.bottom() + 9, room.width(), room.bottom() - owner.bottom() - 8),
        QRect(owner.right() + 9, room.top(), 304, owner.bottom() - room.top() + 1)};
    // The Read, Scan bus and Registers windows' sizes as they are at the dialog font.
    const QSize wanted[] = {{290, 330}, {440, 470}, {440, 600}};
    // Smallest sizes accepted where there is room for all. The three arrays share one index, so
    // their entries must stay in the same order.
    const QSize least[] = {{280, 250}, {430, 355}, {430, 560}};
    using pcmd::WindowSide;
    // Below is not offered, as the bus log lies there.
    const std::vector<WindowSide> sides[] = {
        {WindowSide::Right, WindowSide::Above, WindowSide::Left},
        {WindowSide::Above, WindowSide::Left, WindowSide::Right},
        {WindowSide::Left, WindowSide::Right, WindowSide::Above}};
    for (int i = 0; i < 3; ++i) {
        const QRect frame = pcmd::FreeFrame(room, owner, placed, wanted[i], least[i], sides[i]);
        QVERIFY2(room.contains(frame), qPrintable(QString::number(i)));
        QVERIFY2(!frame.intersects(owner), qPrintable(QString::number(i)));
        // In the small room overlapping the log, the bench or another tool window is tolerated,
        // but not overlapping the owner. Left of the owner there are 267 columns and above it 234
        // rows, less than even the first window's least size of 280x250.
        if (roomForAll) {
            QVERIFY(frame.width() >= least[i].width() && frame.height() >= least[i].height());
            for (const QRect& other : placed) {
                QVERIFY2(!frame.intersects(other), qPrintable(QString::number(i)));
            }
        } else {
            // Cut down to a strip beside the owner, still big enough to use.
            QVERIFY(frame.width() >= 160 && frame.height() >= 120);
        }
        // Later windows must avoid this one too, so the third is placed against four rectangles
        // besides the owner.
        placed.push_back(frame);
    }
}

PCMD_QTEST_CLASS(WindowPlacementTest)

#include "WindowPlacementTest.moc"
