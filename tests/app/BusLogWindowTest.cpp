#include <QAction>
#include <QApplication>
#include <QBrush>
#include <QClipboard>
#include <QFile>
#include <QFont>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "app/BusLogWindow.h"
#include "app/PacketDialog.h"
#include "app/ToolWindow.h"
#include "app/WindowPlacement.h"
#include "bus/BusAdapter.h"
#include "bus/sim/Emulator.h"
#include "commands/BusCommands.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/SteppingCounter.h"

using pcmd::BusLogModel;
using pcmd::BusLogSaveTarget;
using pcmd::BusLogWindow;

namespace {

// The main window on the emulator with the bus log installed, as the application builds it.
struct Rig {
    explicit Rig(std::size_t maxRows = pcmd::BusLog::kMaxRows) : log(maxRows) {
        emulator.AddSlave(std::make_shared<pcmd::sim::RegisterFileSlave>(0xA0));
        emulator.InitializeWinIo();
        bus.SetObserver(log.Observer());
        buses.parallel.Start();
        dialog = std::make_unique<pcmd::PacketDialog>(buses.selection, emulator);
        dialog->SetShowMessage(
            [](QMessageBox::Icon, const QString&, const QString&, const QString&) {});
        pcmd::InstallBusLog(*dialog, log);
        window = pcmd::FindBusLog(*dialog);
        window->SetChooseSaveTarget([this](QWidget&) { return saveTarget; });
        window->SetShowError([this](QWidget&, const QString& text) { errors << text; });
    }
    ~Rig() { bus.SetObserver({}); }

    bool ShowMain() {
        const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
        dialog->move(room.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
        dialog->show();
        dialog->activateWindow();
        return QTest::qWaitForWindowActive(dialog.get());
    }
    QAction* MenuItem() const {
        for (QAction* action : dialog->actions()) {
            if (action->objectName() == QLatin1String("busLogAction")) {
                return action;
            }
        }
        return nullptr;
    }
    void Send(const QStringList& words) {
        pcmd::FieldTexts fields;
        for (qsizetype i = 0; i < words.size() && i < pcmd::kFieldCount; ++i) {
            fields[static_cast<std::size_t>(i)] = words[i].toStdString();
        }
        pcmd::Send(fields, buses.parallel);
    }
    // Opens the log from the context menu and waits until it has the keyboard.
    bool OpenLog() {
        MenuItem()->trigger();
        return QTest::qWaitFor([this] { return QApplication::activeWindow() == window; });
    }
    QTableView* View() const { return window->findChild<QTableView*>("busLog"); }
    QString Cell(int row, int column) const { return log.index(row, column).data().toString(); }

    pcmd::sim::Emulator emulator;
    pcmd::test::SteppingCounter counter;
    pcmd::BusAdapter bus{emulator, counter};
    pcmd::WindowBuses buses{bus};
    BusLogModel log;
    std::unique_ptr<pcmd::PacketDialog> dialog;
    BusLogWindow* window = nullptr;
    std::optional<BusLogSaveTarget> saveTarget;
    QStringList errors;
};

}  // namespace

class BusLogWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void OpensFromTheContextMenuClosesAndOpensAgain();
    void ShowsTheRowsOfRealSends();
    void ALongRowIsShownCutAndKeptWhole();
    void AMismatchIsMarkedByColourAndByMore();
    void TheBytesColumnGrowsToItsRowsUpToHalfTheView_data();
    void TheBytesColumnGrowsToItsRowsUpToHalfTheView();
    void CopiesTheSelectedRowsAsText();
    void SavesTextOrCsv_data();
    void SavesTextOrCsv();
    void SaveErrorsAreShown();
    void SaveToAFifoWithoutAReaderIsRefused();
    void SaveIntoAPlantedFileIsRefused_data();
    void SaveIntoAPlantedFileIsRefused();
    void ClearEmptiesIt();
    void KeepsTheNewestRows();
    void FollowsTheEndUnlessScrolledUp_data();
    void FollowsTheEndUnlessScrolledUp();
    void TheScrollBarOnScreenIsWhereTheViewIs_data();
    void TheScrollBarOnScreenIsWhereTheViewIs();
    void NeverCoversTheMainWindow();
    void Placement_data();
    void Placement();
};

void BusLogWindowTest::TheBytesColumnGrowsToItsRowsUpToHalfTheView_data() {
    QTest::addColumn<bool>("rowsBeforeTheView");
    QTest::newRow("rows come while the view is open") << false;
    // The bus log window is built when it is first opened, after the run's first rows.
    QTest::newRow("rows came before the view was made") << true;
}

void BusLogWindowTest::TheBytesColumnGrowsToItsRowsUpToHalfTheView() {
    QFETCH(bool, rowsBeforeTheView);
    BusLogModel log;
    QTableView view;
    view.setModel(&log);
    view.resize(900, 300);
    view.horizontalHeader()->resizeSection(BusLogModel::kBytes, 60);
    view.horizontalHeader()->setSectionResizeMode(BusLogModel::kOutcome, QHeaderView::Stretch);
    const auto readOf = [](int count) {
        pcmd::TransferReport read;
        read.started = true;
        read.stopSent = true;
        read.address = {0xA0, pcmd::ByteOutcome::Acknowledged};
        read.bytes = {{0x00, pcmd::ByteOutcome::Acknowledged}};
        pcmd::SegmentReport segment{{0xA1, pcmd::ByteOutcome::Acknowledged}, {}};
        for (int i = 0; i < count; ++i) {
            segment.bytes.push_back(
                {static_cast<std::uint8_t>(i), i + 1 < count ? pcmd::ByteOutcome::Acknowledged
                                                             : pcmd::ByteOutcome::NotAcknowledged});
        }
        read.repeated.push_back(segment);
        return read;
    };
    if (rowsBeforeTheView) {
        log.Add(readOf(8));
    }
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    pcmd::FitColumnsToContent(view, {BusLogModel::kBytes}, 0.5);
    // Eight bytes read: the column fits them whole.
    if (!rowsBeforeTheView) {
        log.Add(readOf(8));
    }
    const QString bytes = log.index(0, BusLogModel::kBytes).data().toString();
    const int needed = view.fontMetrics().horizontalAdvance(bytes);
    QTRY_VERIFY(view.horizontalHeader()->sectionSize(BusLogModel::kBytes) >= needed);
    // Far more: no wider than half the view, the outcome keeps the rest.
    log.Add(readOf(200));
    QTRY_VERIFY(view.horizontalHeader()->sectionSize(BusLogModel::kBytes) >
                needed + view.fontMetrics().averageCharWidth());
    QVERIFY(view.horizontalHeader()->sectionSize(BusLogModel::kBytes) <=
            view.viewport()->width() / 2);
    QVERIFY(view.horizontalHeader()->sectionSize(BusLogModel::kOutcome) > 0);
}

void BusLogWindowTest::AMismatchIsMarkedByColourAndByMore() {
    BusLogModel log;
    pcmd::VerifyReport same;
    same.address = 0xA0;
    same.firstRegister = 0x10;
    same.written = {0x55, 0x66};
    same.read = {0x55, 0x66};
    pcmd::VerifyReport differs = same;
    differs.read = {0x55, 0x67};
    log.Add(same);
    log.Add(differs);
    const QModelIndex good = log.index(0, BusLogModel::kOutcome);
    const QModelIndex bad = log.index(1, BusLogModel::kOutcome);
    QVERIFY(good.data().toString().startsWith(QStringLiteral("read back as written")));
    QVERIFY(!good.data(Qt::BackgroundRole).isValid());
    QVERIFY(!good.data(Qt::FontRole).isValid());
    // A mark that needs no colour to be seen, bold type, and the colour, on every cell.
    QVERIFY2(bad.data().toString().startsWith(QStringLiteral("\u2717 MISMATCH: register 11")),
             qPrintable(bad.data().toString()));
    for (int column = 0; column < BusLogModel::kColumnCount; ++column) {
        const QModelIndex cell = log.index(1, column);
        QVERIFY(cell.data(Qt::BackgroundRole).value<QBrush>().style() != Qt::NoBrush);
        QVERIFY(cell.data(Qt::FontRole).value<QFont>().bold());
    }
    // The saved log keeps the words as they are.
    QVERIFY(QString::fromStdString(log.Log().Text()).contains(QStringLiteral("MISMATCH")));
    QVERIFY(!QString::fromStdString(log.Log().Text()).contains(QStringLiteral("\u2717")));
}

void BusLogWindowTest::OpensFromTheContextMenuClosesAndOpensAgain() {
    Rig rig;
    QVERIFY(rig.ShowMain());
    QCOMPARE(rig.dialog->contextMenuPolicy(), Qt::ActionsContextMenu);
    QAction* item = rig.MenuItem();
    QVERIFY(item != nullptr);
    QCOMPARE(item->text(), QStringLiteral("&Bus log..."));
    QVERIFY(!rig.window->isVisible());
    // The start-up's Reset PCF was logged before the window ever opened.
    QCOMPARE(rig.log.rowCount(), 3);
    QCOMPARE(rig.Cell(2, BusLogModel::kOutcome), QStringLiteral("r1 0x55, r2 0x55: PCF 8584 Ok"));

    item->trigger();
    QVERIFY(QTest::qWaitForWindowActive(rig.window));
    QCOMPARE(rig.window->windowTitle(), QStringLiteral("Packet Command - bus log"));
    QCOMPARE(rig.window->parentWidget(), rig.dialog.get());
    QTRY_COMPARE(QApplication::activeWindow(), rig.window);
    QTRY_VERIFY(rig.View()->hasFocus());
    // What a screen reader announces for the focused list.
    QCOMPARE(rig.View()->accessibleName(), QStringLiteral("Bus log"));

    // Escape closes it; what happens meanwhile is still logged.
    QTest::keyClick(rig.View(), Qt::Key_Escape);
    QVERIFY(!rig.window->isVisible());
    rig.Send({"A0", "10", "55"});
    QCOMPARE(rig.log.rowCount(), 5);

    item->trigger();
    QVERIFY(QTest::qWaitForWindowActive(rig.window));
    QCOMPARE(rig.View()->model()->rowCount(), 5);
    QCOMPARE(rig.window->findChild<QLabel*>("busLogCount")->text(),
             QStringLiteral("5 rows (the newest 10000 are kept)"));
    QTest::mouseClick(rig.window->findChild<QPushButton*>("closeBusLog"), Qt::LeftButton);
    QVERIFY(!rig.window->isVisible());
    item->trigger();
    QVERIFY(rig.window->isVisible());
    QCOMPARE(rig.dialog->findChildren<BusLogWindow*>().size(), 1);

    // A minimized log comes back too, not only raised behind its icon.
    rig.window->showMinimized();
    rig.dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(rig.dialog.get()));
    item->trigger();
    QVERIFY(!rig.window->isMinimized());
    QVERIFY(QTest::qWaitForWindowActive(rig.window));
}

void BusLogWindowTest::ShowsTheRowsOfRealSends() {
    Rig rig;
    rig.Send({"A0", "10", "55", "66"});
    rig.emulator.GetFaults().noAckFromByte = 2;
    rig.Send({"A0", "10", "55", "66"});
    QCOMPARE(rig.log.rowCount(), 4);
    QCOMPARE(rig.Cell(0, BusLogModel::kAddress), QStringLiteral("reset"));
    QCOMPARE(rig.Cell(1, BusLogModel::kAddress), QStringLiteral("A0 = 0x50 W"));
    QCOMPARE(rig.Cell(1, BusLogModel::kBytes), QStringLiteral("10+ 55+ 66+"));
    QCOMPARE(rig.Cell(1, BusLogModel::kOutcome), QStringLiteral("all acknowledged, STOP"));
    QCOMPARE(rig.Cell(1, BusLogModel::kCode), QStringLiteral("195"));
    QCOMPARE(rig.Cell(3, BusLogModel::kBytes), QStringLiteral("10+ 55- (66)"));
    QCOMPARE(rig.Cell(3, BusLogModel::kOutcome),
             QStringLiteral("no acknowledge at byte 2 (wait timed out), byte 3 not sent, STOP"));
    QCOMPARE(rig.Cell(3, BusLogModel::kCode), QStringLiteral("0"));
    QVERIFY(rig.log.index(3, BusLogModel::kOutcome)
                .data(Qt::ToolTipRole)
                .toString()
                .endsWith(QStringLiteral("PCF8584 at 0x378")));
}

void BusLogWindowTest::ALongRowIsShownCutAndKeptWhole() {
    Rig rig;
    // A read of all 256 registers: its bytes run to over a thousand characters.
    pcmd::TransferReport read;
    read.started = true;
    read.stopSent = true;
    read.address = {0xA0, pcmd::ByteOutcome::Acknowledged};
    read.bytes = {{0x00, pcmd::ByteOutcome::Acknowledged}};
    pcmd::SegmentReport segment{{0xA1, pcmd::ByteOutcome::Acknowledged}, {}};
    for (int i = 0; i < 256; ++i) {
        segment.bytes.push_back(
            {static_cast<std::uint8_t>(i),
             i < 255 ? pcmd::ByteOutcome::Acknowledged : pcmd::ByteOutcome::NotAcknowledged});
    }
    read.repeated.push_back(segment);
    rig.log.Add(read);
    const int row = rig.log.rowCount() - 1;
    const std::string whole = rig.log.Log().Row(static_cast<std::size_t>(row)).bytes;
    QVERIFY(whole.size() > 1000);
    const QString shown = rig.Cell(row, BusLogModel::kBytes);
    QCOMPARE(shown.size(), BusLogModel::kShownCharacters + 1);
    QVERIFY(shown.endsWith(QChar(0x2026)));
    QCOMPARE(shown.chopped(1), QString::fromStdString(whole.substr(0, 256)));
    // The tool tip, the copy and the saved log have the whole row.
    QVERIFY(rig.log.index(row, BusLogModel::kBytes)
                .data(Qt::ToolTipRole)
                .toString()
                .contains(QString::fromStdString(whole)));
    QVERIFY(rig.log.Log().Text().find(whole) != std::string::npos);
    QCOMPARE(rig.Cell(row, BusLogModel::kOutcome),
             QStringLiteral("all acknowledged, 256 bytes read, STOP"));
}

void BusLogWindowTest::CopiesTheSelectedRowsAsText() {
    Rig rig;
    QVERIFY(rig.ShowMain());
    rig.Send({"A0", "10", "55"});
    rig.Send({"50", "10", "55"});
    QVERIFY(rig.OpenLog());
    QTableView* view = rig.View();
    // From the keyboard: row 4, then Shift+Down to row 5 and Shift+Down to row 6.
    view->setCurrentIndex(rig.log.index(4, 0));
    QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
    QApplication::clipboard()->clear();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    const std::string expected = rig.log.Log().Text(4, 3);
    QCOMPARE(QApplication::clipboard()->text(), QString::fromStdString(expected));
    QVERIFY(QApplication::clipboard()->text().contains(
        QStringLiteral("50 = 0x28 W  (10) (55)  no acknowledge at the address")));
    QCOMPARE(QApplication::clipboard()->text().count('\n'), 3);
}

void BusLogWindowTest::SavesTextOrCsv_data() {
    QTest::addColumn<bool>("csv");
    QTest::newRow("text") << false;
    QTest::newRow("CSV") << true;
}

void BusLogWindowTest::SavesTextOrCsv() {
    QFETCH(bool, csv);
    Rig rig;
    rig.Send({"A0", "10", "55"});
    QTemporaryDir dir;
    const QString path = dir.filePath(csv ? "log.csv" : "log.txt");
    rig.saveTarget = BusLogSaveTarget{path, csv};
    QVERIFY(rig.window->Save());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const std::string expected = csv ? rig.log.Log().Csv() : rig.log.Log().Text();
    QCOMPARE(bytes, QByteArray::fromStdString(expected));
    QVERIFY(bytes.contains(csv ? "\"all acknowledged, STOP\"" : "all acknowledged, STOP"));
    QVERIFY(rig.errors.isEmpty());
}

void BusLogWindowTest::SaveIntoAPlantedFileIsRefused_data() {
    QTest::addColumn<bool>("csv");
    QTest::newRow("text") << false;
    QTest::newRow("CSV") << true;
}

// Another user's file, anyone may write, in a sticky folder anyone may write to: neither log
// form goes into it, and the window says why.
void BusLogWindowTest::SaveIntoAPlantedFileIsRefused() {
    QFETCH(bool, csv);
    if (::geteuid() != 0) {
        QSKIP("only root can give a file and a folder to two other users");
    }
    constexpr uid_t kFolderOwner = 65533;
    constexpr uid_t kPlanter = 65534;
    Rig rig;
    rig.Send({"A0", "10", "55"});
    QTemporaryDir dir;
    const QByteArray shared = QFile::encodeName(dir.filePath(QStringLiteral("shared")));
    QVERIFY(::mkdir(shared.constData(), 0700) == 0);
    QVERIFY(::chown(shared.constData(), kFolderOwner, kFolderOwner) == 0);
    QVERIFY(::chmod(shared.constData(), 01777) == 0);
    const QString path = dir.filePath(QStringLiteral("shared/log"));
    {
        QFile planted(path);
        QVERIFY(planted.open(QIODevice::WriteOnly));
        planted.write("planted\n");
    }
    QVERIFY(::chown(QFile::encodeName(path).constData(), kPlanter, kPlanter) == 0);
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0666) == 0);
    rig.saveTarget = BusLogSaveTarget{path, csv};
    QVERIFY(!rig.window->Save());
    QCOMPARE(rig.errors.size(), 1);
    QVERIFY2(rig.errors[0].contains(QStringLiteral("another user owns in a shared sticky folder")),
             qPrintable(rig.errors[0]));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("planted\n"));
}

void BusLogWindowTest::SaveErrorsAreShown() {
    Rig rig;
    rig.Send({"A0", "10", "55"});
    rig.saveTarget.reset();
    QVERIFY(!rig.window->Save());
    QVERIFY(rig.errors.isEmpty());

    QTemporaryDir dir;
    const QString path = dir.filePath("no such folder/log.txt");
    rig.saveTarget = BusLogSaveTarget{path, false};
    QVERIFY(rig.OpenLog());
    // Ctrl+S saves from the keyboard.
    QTest::keyClick(rig.View(), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(rig.errors.size(), 1);
    QVERIFY2(rig.errors[0].startsWith(QStringLiteral("Could not open %1 for writing: ").arg(path)),
             qPrintable(rig.errors[0]));
    QVERIFY(!QFile::exists(path));
}

// The window must not hang on a FIFO that nobody reads, and says why it did not save.
void BusLogWindowTest::SaveToAFifoWithoutAReaderIsRefused() {
    Rig rig;
    rig.Send({"A0", "10", "55"});
    QTemporaryDir dir;
    const QString path = dir.filePath("log.txt");
    const QByteArray name = QFile::encodeName(path);
    QCOMPARE(::mkfifo(name.constData(), 0600), 0);

    std::optional<QString> error;
    std::atomic<bool> done = false;
    std::thread saving([&] {
        error = pcmd::WriteBusLog(rig.log.Log(), BusLogSaveTarget{path, false});
        done = true;
    });
    const bool returned = QTest::qWaitFor([&] { return done.load(); }, 5000);
    if (!returned) {
        // Release the stuck save so the test can end.
        const int reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        saving.join();
        ::close(reader);
        QFAIL("the save waited for a reader");
    }
    saving.join();
    QVERIFY(error);
    // Nothing was written: it was the open that failed, for want of a reader.
    QCOMPARE(*error, QStringLiteral("Could not open %1 for writing: No program is reading "
                                    "from this FIFO")
                         .arg(path));
}

void BusLogWindowTest::ClearEmptiesIt() {
    Rig rig;
    QVERIFY(rig.ShowMain());
    QVERIFY(rig.OpenLog());
    QVERIFY(rig.log.rowCount() > 0);
    // Alt+L is Clear's mnemonic.
    // A mnemonic clicks its button after a short animation.
    QTest::keyClick(rig.View(), Qt::Key_L, Qt::AltModifier);
    QTRY_COMPARE(rig.log.rowCount(), 0);
    QCOMPARE(rig.window->findChild<QLabel*>("busLogCount")->text(),
             QStringLiteral("0 rows (the newest 10000 are kept)"));
    // One row, as one message on an i2c-dev adapter gives; the count follows within a moment.
    rig.log.Add(pcmd::ResetReport{});
    QTRY_COMPARE(rig.window->findChild<QLabel*>("busLogCount")->text(),
                 QStringLiteral("1 row (the newest 10000 are kept)"));
    rig.log.Clear();
    rig.Send({"A0", "10", "55"});
    QCOMPARE(rig.log.rowCount(), 2);
}

void BusLogWindowTest::KeepsTheNewestRows() {
    Rig rig(5);
    for (int i = 0; i < 4; ++i) {
        rig.Send({"A0", QString::number(i), "55"});
    }
    QCOMPARE(rig.log.rowCount(), 5);
    QCOMPARE(rig.View()->model()->rowCount(), 5);
    // The newest five of eight rows: reset, message, reset, message, reset, ...
    QCOMPARE(rig.Cell(4, BusLogModel::kBytes), QStringLiteral("03+ 55+"));
    QCOMPARE(rig.Cell(2, BusLogModel::kBytes), QStringLiteral("02+ 55+"));
    QCOMPARE(rig.Cell(0, BusLogModel::kBytes), QStringLiteral("01+ 55+"));
}

void BusLogWindowTest::FollowsTheEndUnlessScrolledUp_data() {
    QTest::addColumn<bool>("userScrolledUp");
    QTest::newRow("at the bottom: follows") << false;
    QTest::newRow("scrolled up: stays") << true;
}

void BusLogWindowTest::FollowsTheEndUnlessScrolledUp() {
    QFETCH(bool, userScrolledUp);
    Rig rig;
    QVERIFY(rig.ShowMain());
    rig.MenuItem()->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(rig.window));
    QTableView* view = rig.View();
    for (int i = 0; i < 100; ++i) {
        rig.Send({"A0", "10", "55"});
        QCoreApplication::processEvents();
    }
    QScrollBar* bar = view->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    QTRY_COMPARE(bar->value(), bar->maximum());
    QVERIFY(rig.window->FollowsEnd());
    if (userScrolledUp) {
        bar->setValue(0);
        QVERIFY(!rig.window->FollowsEnd());
    }

    const int maximumBefore = bar->maximum();
    rig.Send({"50", "10", "55"});
    const int last = rig.log.rowCount() - 1;
    // The view has taken the new row once the scroll range grew; following happens then.
    QTRY_VERIFY(bar->maximum() > maximumBefore);
    const QRect lastRect = view->visualRect(rig.log.index(last, 0));
    const int height = view->viewport()->height();
    if (userScrolledUp) {
        QCOMPARE(bar->value(), 0);
        QVERIFY(lastRect.top() >= height);
    } else {
        QTRY_COMPARE(bar->value(), bar->maximum());
        QVERIFY(view->visualRect(rig.log.index(last, 0)).bottom() < height);
    }
}

// What a part of a window shows on screen, and what painting that part afresh gives.
QImage OnScreen(QWidget& widget) {
    QWidget* window = widget.window();
    const QPoint at = widget.mapTo(window, QPoint());
    return window->screen()
        ->grabWindow(window->winId(), at.x(), at.y(), widget.width(), widget.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QImage PaintedAfresh(QWidget& widget) {
    QWidget* window = widget.window();
    return window->grab(QRect(widget.mapTo(window, QPoint()), widget.size()))
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

void BusLogWindowTest::TheScrollBarOnScreenIsWhereTheViewIs_data() {
    QTest::addColumn<int>("maxRows");
    QTest::addColumn<int>("rowsAtOnce");
    // Growing: the handle shrinks and moves down, a pixel or less a row at first.
    QTest::newRow("growing, a row at a time") << 10000 << 1;
    QTest::newRow("growing, rows together") << 10000 << 7;
    // Full: the range stays and each row drops the oldest, the current cell among them.
    QTest::newRow("full, a row at a time") << 12 << 1;
}

void BusLogWindowTest::TheScrollBarOnScreenIsWhereTheViewIs() {
    QFETCH(int, maxRows);
    QFETCH(int, rowsAtOnce);
    Rig rig(static_cast<std::size_t>(maxRows));
    QVERIFY(rig.ShowMain());
    rig.MenuItem()->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(rig.window));
    QTableView* view = rig.View();
    QScrollBar* bar = view->verticalScrollBar();
    for (int step = 0; step < 24; ++step) {
        for (int i = 0; i < rowsAtOnce; ++i) {
            rig.log.Add(pcmd::ResetReport{});
        }
        // Following: the newest row comes into view.
        QTRY_VERIFY2(view->visualRect(rig.log.index(rig.log.rowCount() - 1, 0)).bottom() <
                         view->viewport()->height(),
                     qPrintable(QStringLiteral("step %1, %2 rows, value %3 of %4")
                                    .arg(step)
                                    .arg(rig.log.rowCount())
                                    .arg(bar->value())
                                    .arg(bar->maximum())));
        QCOMPARE(bar->value(), bar->maximum());
        if (bar->isVisible()) {
            // The bar repaints only where it changed: what is on screen is what a whole repaint
            // gives.
            QTRY_VERIFY2(OnScreen(*bar) == PaintedAfresh(*bar),
                         qPrintable(QStringLiteral("step %1, %2 rows, value %3 of %4")
                                        .arg(step)
                                        .arg(rig.log.rowCount())
                                        .arg(bar->value())
                                        .arg(bar->maximum())));
        }
    }
    QVERIFY(bar->isVisible());
}

void BusLogWindowTest::NeverCoversTheMainWindow() {
    Rig rig;
    QVERIFY(rig.ShowMain());
    rig.MenuItem()->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(rig.window));
    const QRect room = rig.dialog->screen()->availableGeometry();
    const QRect frame = rig.window->frameGeometry();
    const QRect owner = rig.dialog->frameGeometry();
    QVERIFY2(!frame.intersects(owner), qPrintable(QStringLiteral("log %1,%2 %3x%4")
                                                      .arg(frame.x())
                                                      .arg(frame.y())
                                                      .arg(frame.width())
                                                      .arg(frame.height())));
    QVERIFY(room.contains(frame));
    QCOMPARE(rig.window->PlacedFrame(), frame);
}

void BusLogWindowTest::Placement_data() {
    QTest::addColumn<QRect>("room");
    QTest::addColumn<QRect>("owner");
    QTest::addColumn<QRect>("log");    // the bus log's frame
    QTest::addColumn<QRect>("bench");  // the simulator's bench, beside the owner, clear of the log

    // 1024x768, the main window's 491x299 centred.
    const QRect small(0, 0, 1024, 768);
    const QRect centred(266, 234, 491, 299);
    QTest::newRow("1024x768, centred")
        << small << centred << QRect(0, 541, 1024, 227) << QRect(765, 0, 259, 533);
    // A panel at the top: the room starts lower.
    QTest::newRow("panel at the top") << QRect(0, 27, 1024, 741) << QRect(266, 248, 491, 299)
                                      << QRect(0, 555, 1024, 213) << QRect(765, 27, 259, 520);
    // The owner near the bottom edge: the log goes above it.
    QTest::newRow("owner at the bottom") << small << QRect(266, 460, 491, 299)
                                         << QRect(0, 152, 1024, 300) << QRect(765, 460, 259, 308);
    // The owner at the right edge: the bench goes to its left.
    QTest::newRow("owner at the right") << small << QRect(533, 234, 491, 299)
                                        << QRect(0, 541, 1024, 227) << QRect(225, 0, 300, 533);
}

void BusLogWindowTest::Placement() {
    QFETCH(QRect, room);
    QFETCH(QRect, owner);
    QFETCH(QRect, log);
    QFETCH(QRect, bench);
    const QRect logFrame = pcmd::FrameBelowOrAbove(room, owner, QSize(room.width(), 300));
    QCOMPARE(logFrame, log);
    const QRect benchFrame = pcmd::FrameBeside(room, owner, logFrame, QSize(300, room.height()));
    QCOMPARE(benchFrame, bench);
    for (const QRect& frame : {logFrame, benchFrame}) {
        QVERIFY(!frame.intersects(owner));
        QVERIFY(room.contains(frame));
    }
    QVERIFY(!logFrame.intersects(benchFrame));
}

PCMD_QTEST_CLASS(BusLogWindowTest)
#include "BusLogWindowTest.moc"
