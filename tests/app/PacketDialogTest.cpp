/*
 * Drives the packet window with mouse, key, wheel and drop events on a simulated bus, and checks
 * what it shows, what its variables hold and which bytes reach the bus. Most tests build a rig
 * that records messages and answers file choices and save questions from prepared values. Tests of
 * the real boxes queue their answers in a modal driver first, because the click that opens a box
 * returns only once the box has closed. Widgets are found by object name, which is the control's
 * number as text. The bus trace is cleared after the set-up, so that only the gesture under test
 * is counted.
 */
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>
#include <algorithm>
#include <memory>
#include <vector>

#include "app/AboutDialog.h"
#include "app/PacketDialog.h"
#include "app/PacketListModel.h"
#include "bus/sim/Emulator.h"
#include "packet/PacketLine.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/EventLoopSettled.h"
#include "tests/support/QtTestMain.h"

using namespace pcmd;
using sim::BusEvent;

namespace {

// One call of the window's message callback. windowVisible is taken at the moment of the call,
// which tells a message that came before the window appeared from a later one.
struct ShownMessage {
    QMessageBox::Icon icon;
    QString caption;
    QString text;
    bool windowVisible;
    QString details;
};

// A main window on the emulator with a register file at A0, its messages and file choices
// taken by the test.
struct Rig {
    // Each member below is built from ones above it, and destruction runs the other way, so the
    // dialog goes before the buses and the emulator it uses. The emulator also outlives a
    // dialog.reset(), which lets a test count shutdowns afterwards.
    sim::Emulator emulator;
    test::SteppingCounter counter;
    std::unique_ptr<BusAdapter> bus;
    std::unique_ptr<WindowBuses> buses;
    std::unique_ptr<PacketDialog> dialog;
    std::vector<ShownMessage> messages;
    std::vector<QString> chosenFiles;  // answers of the file chooser, in order; empty = cancel
    QStringList saveQuestions;         // what the question before the window ends said
    // Cancel keeps the window open, so a question that a test did not expect shows up as a window
    // that fails to close.
    QMessageBox::StandardButton saveAnswer = QMessageBox::Cancel;

    // The faults are in place before the dialog is built, so its start-up already meets them. The
    // callbacks capture this, so a rig must not be moved after construction.
    explicit Rig(const sim::Faults& faults = {}) {
        emulator.GetFaults() = faults;
        // The device address most tests type into field 1; a message to it is acknowledged unless
        // a fault says otherwise.
        emulator.AddSlave(std::make_shared<sim::RegisterFileSlave>(0xA0));
        bus = std::make_unique<BusAdapter>(emulator, counter);
        buses = std::make_unique<WindowBuses>(*bus);
        dialog = std::make_unique<PacketDialog>(buses->selection, emulator);
        dialog->SetShowMessage([this](QMessageBox::Icon icon, const QString& caption,
                                      const QString& text, const QString& details) {
            messages.push_back({icon, caption, text, dialog->isVisible(), details});
        });
        // The mode is ignored: saving and loading draw on the same queue. With {in, out}, a Load
        // followed by a Save reads in and writes out, and a third request would count as
        // cancelled.
        dialog->SetChooseFile([this](PacketDialog::FileChooserMode) -> std::optional<QString> {
            if (chosenFiles.empty()) {
                return std::nullopt;
            }
            QString next = chosenFiles.front();
            chosenFiles.erase(chosenFiles.begin());
            return next;
        });
        dialog->SetAskToSave(
            [this](const QString& caption, const QString& text, const QString& details) {
                // Joined into one string, so that a single comparison covers caption, text and
                // details, and the length of the list tells how often the question came.
                saveQuestions << caption + " | " + text + " | " + details;
                return saveAnswer;
            });
    }

    // Waits until the window is active, because without an active window focusWidget() is null and
    // the keys sent to it would have no target. Callers must check the result.
    bool Show() {
        dialog->show();
        dialog->activateWindow();
        return QTest::qWaitForWindowActive(dialog.get());
    }

    template <typename T = QWidget>
    T* Control(const QString& name) const {
        // Null when there is no child of that name and type; callers use the result directly, so a
        // wrong number ends in a crash and not in a failed comparison.
        return dialog->findChild<T*>(name);
    }
    template <typename T = QWidget>
    T* Control(int id) const {
        return Control<T>(QString::number(id));
    }
    // Fields count from 1 while the controls count from the first byte field: field 4 is control
    // 1003 and field 16 is control 1015.
    QLineEdit* Field(int k) const { return Control<QLineEdit>(kFirstByteField + k - 1); }
    // An empty string when nothing has the focus, so comparisons fail cleanly instead of
    // dereferencing null.
    QString FocusName() const {
        QWidget* focus = QApplication::focusWidget();
        return focus ? focus->objectName() : QString();
    }

    // Types into field k through the keyboard, replacing what it held.
    void Type(int k, const QString& text) const {
        // Select all and Delete empty the field first, so an empty text clears it. The characters
        // go in one by one, which puts them through the field's typing rules; setText would not do
        // that.
        QLineEdit* edit = Field(k);
        edit->setFocus(Qt::TabFocusReason);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        for (const QChar c : text) {
            // The char overload of keyClick maps ASCII characters to key codes. Anything above
            // goes in as the text of an unknown key, as a composed character would.
            if (c.unicode() < 0x80) {
                QTest::keyClick(edit, c.toLatin1());
            } else {
                QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), {});
            }
        }
    }
    void Click(int id) const {
        QWidget* w = Control(id);
        // Clicks near the left edge, at half the height. Radio buttons and check boxes react on
        // their indicator and label only, so the middle of a wide one could miss.
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(4, w->height() / 2));
    }

    // Counts start conditions. A message begins with one, so this is the number of messages even
    // where their bytes do not matter.
    int Starts() const {
        int n = 0;
        for (const BusEvent& e : emulator.BusTrace()) {
            n += e.kind == BusEvent::Kind::Start ? 1 : 0;
        }
        return n;
    }
    // The bytes of every message on the bus, address byte first.
    std::vector<std::vector<int>> Messages() const {
        // Each start opens a new list and the bytes that follow go into it: Start, A0, 00, 55,
        // Stop gives {{A0, 00, 55}}. Bytes before the first start are dropped, and a start with no
        // bytes leaves an empty list.
        std::vector<std::vector<int>> out;
        for (const BusEvent& e : emulator.BusTrace()) {
            if (e.kind == BusEvent::Kind::Start) {
                out.emplace_back();
            } else if (e.kind == BusEvent::Kind::Byte && !out.empty()) {
                out.back().push_back(e.value);
            }
        }
        return out;
    }
};

// The texts in the edit boxes, Dev first. They can differ from dialog->Fields(), which changes
// only when the window pulls the controls into its variables.
QStringList FieldTextsOnScreen(const Rig& rig) {
    QStringList texts;
    for (int k = 1; k <= kFieldCount; ++k) {
        texts << rig.Field(k)->text();
    }
    return texts;
}

// A drag that enters at target, moves and is dropped, delivered as Qt does: to the nearest
// widget that takes drops. True when that widget took the drop.
bool DragAndDrop(QWidget* target, const QMimeData& mime) {
    // Climbs from the widget under the pointer to the first one that accepts drops, so a button or
    // slider can hand the drop to the window behind it.
    while (target && !target->acceptDrops()) {
        target = target->parentWidget();
    }
    if (!target) {
        return false;
    }
    // The point is used in the coordinates of whichever widget was found. In a line edit it lies
    // before the first character, so dropped text goes in at the front.
    const QPointF at(3, 3);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    // A widget that refuses the enter event gets neither the move nor the drop, as in a real drag.
    if (!enter.isAccepted()) {
        return false;
    }
    QDragMoveEvent move(at.toPoint(), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &move);
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

// An unreadable file gives a marker text and not an empty array, so a missing file cannot pass for
// an empty one.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return "<unreadable>";
    }
    return file.readAll();
}

}  // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills a table for the slot of
// the same name, which then runs once for each row with a fresh rig or dialog.
class PacketDialogTest : public QObject {
    Q_OBJECT

  private slots:
    void startUpState_data();
    void startUpState();
    void keysAndClosing_data();
    void keysAndClosing();
    void enterInAFieldPullsWhatWasTyped();
    void resetPcfShowsTheResult_data();
    void resetPcfShowsTheResult();
    void tabOrderWalksTheTabStops_data();
    void tabOrderWalksTheTabStops();
    void clickedRadioStaysOutOfTheTabOrder_data();
    void clickedRadioStaysOutOfTheTabOrder();
    void radioButtonsFormOneGroup_data();
    void radioButtonsFormOneGroup();
    void byteFieldInput_data();
    void byteFieldInput();
    void sliderEvents_data();
    void sliderEvents();
    void reachingTheSliderLeavesTheField_data();
    void reachingTheSliderLeavesTheField();
    void onlineTickAloneSendsNothing();
    void sendButtonWritesTheFields_data();
    void sendButtonWritesTheFields();
    void leavingAdrFillsTheAddressRow_data();
    void leavingAdrFillsTheAddressRow();
    void commentIsPulledOnLeaving_data();
    void commentIsPulledOnLeaving();
    void addRemAndChoosingTheLineBack();
    void listIsSortedAndKeepsItsCurrentText();
    void listEditBoxTakesWhatFits();
    void programTextsAreShownAsSet();
    void validationWarningStopsAtTheField_data();
    void validationWarningStopsAtTheField();
    void saveAndLoadThroughTheChooser();
    void failedSaveOrLoadReportsAndChangesNothing_data();
    void failedSaveOrLoadReportsAndChangesNothing();
    void bytesSurviveLoadAndSave();
    void saveAndLoadThroughTheFileDialogs();
    void hugeLineLoadsAndTheListStaysUsable();
    void failedSaveThroughTheDialogShowsTheReason();
    void endingAsksOnlyAboutLinesInNoFile_data();
    void endingAsksOnlyAboutLinesInNoFile();
    void theQuestionBoxOffersSaveDiscardAndCancel_data();
    void theQuestionBoxOffersSaveDiscardAndCancel();
    void aScreenReadersByteNumberIsTheBusLogsAndTheBenchs_data();
    void aScreenReadersByteNumberIsTheBusLogsAndTheBenchs();
    void theSliderSaysWhichFieldItSetsInHex();
    void droppedFilesLoadWhereverTheyLand_data();
    void droppedFilesLoadWhereverTheyLand();
    void aboutBoxFromF1AndContextMenu_data();
    void aboutBoxFromF1AndContextMenu();
};

// Both faults lead to the same status text, but only the missing library also brings a message,
// which is why the test needs to know which of them was set.
void PacketDialogTest::startUpState_data() {
    QTest::addColumn<bool>("libraryUnavailable");
    QTest::addColumn<bool>("controllerAbsent");
    QTest::addColumn<QString>("status");
    QTest::newRow("normal start") << false << false << "PCF 8584 Ok";
    QTest::newRow("port library unavailable") << true << false << "Not Found";
    QTest::newRow("controller absent") << false << true << "Not Found";
}

void PacketDialogTest::startUpState() {
    QFETCH(bool, libraryUnavailable);
    QFETCH(bool, controllerAbsent);
    QFETCH(QString, status);
    sim::Faults faults;
    faults.libraryUnavailable = libraryUnavailable;
    faults.controllerAbsent = controllerAbsent;
    Rig rig(faults);
    auto* statusBox = rig.Control<QGroupBox>(kStatusBox);
    QString statusWhenShown = QStringLiteral("<never shown>");
    bool pulledBeforeShown = false;
    // Catches the moment the window is shown. Reading the status after Show() could not tell
    // whether it was set before or after the window appeared.
    struct ShowWatcher : QObject {
        std::function<void()> onShow;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Show && onShow) {
                onShow();
            }
            // False passes the event on, so the dialog still handles its own show event.
            return false;
        }
    } watcher;
    watcher.onShow = [&] {
        statusWhenShown = statusBox->title();
        // True only if the bus was initialised before the window came up, which is also when the
        // status text has to be final.
        pulledBeforeShown = rig.emulator.InitializeCalled();
    };
    // The watcher is declared after the rig and so is destroyed first; a QObject's destructor
    // removes it from the objects it filters.
    rig.dialog->installEventFilter(&watcher);
    QVERIFY(rig.Show());

    QCOMPARE(statusWhenShown, status);
    QVERIFY(pulledBeforeShown);
    // The library error comes exactly once and before the window is visible. An absent controller
    // is reported by the status box alone.
    if (libraryUnavailable) {
        QCOMPARE(rig.messages.size(), std::size_t{1});
        QCOMPARE(rig.messages[0].text, QStringLiteral("Error WinIo"));
        QCOMPARE(rig.messages[0].caption, QStringLiteral("app_tests"));
        QCOMPARE(rig.messages[0].icon, QMessageBox::NoIcon);
        QVERIFY(!rig.messages[0].windowVisible);
    } else {
        QVERIFY(rig.messages.empty());
    }
    // Dev and Adr start as 00, while the 14 data fields, the address row and the comment start
    // empty.
    QCOMPARE(FieldTextsOnScreen(rig).mid(0, 2), QStringList({"00", "00"}));
    for (int k = 3; k <= kFieldCount; ++k) {
        QVERIFY(rig.Field(k)->text().isEmpty());
    }
    for (int i = 0; i < kAddressRowCount; ++i) {
        QVERIFY(rig.Control<QLineEdit>(kFirstAddressBox + i)->text().isEmpty());
    }
    QVERIFY(rig.Control<QLineEdit>(kCommentEdit)->text().isEmpty());
    QCOMPARE(rig.Control<QComboBox>(kPacketListCombo)->count(), 0);
    auto* slider = rig.Control<QSlider>(kSlider);
    QCOMPARE(slider->value(), 0);
    QCOMPARE(slider->minimum(), 0);
    QCOMPARE(slider->maximum(), 255);
    QVERIFY(rig.Control<QRadioButton>(kFirstRadio)->isChecked());
    for (int k = 2; k <= kFieldCount; ++k) {
        QVERIFY(!rig.Control<QRadioButton>(kFirstRadio + k - 1)->isChecked());
    }
    QVERIFY(!rig.Control<QCheckBox>(kOnlineBox)->isChecked());
    QCOMPARE(rig.dialog->OnlineMode(), 0);
    QCOMPARE(rig.dialog->SelectedField(), std::uint8_t{1});
    // 1037 is the Reset PCF button, where the tab order also starts.
    QCOMPARE(rig.FocusName(), QStringLiteral("1037"));
    QCOMPARE(rig.emulator.ShutdownCount(), 0);
    // Starting up may reset the controller but must not put anything on the bus.
    QVERIFY(rig.emulator.BusTrace().empty());
    QVERIFY(!rig.dialog->windowIcon().isNull());
    QVERIFY(rig.dialog->windowIcon().availableSizes().contains(QSize(16, 16)));
    QVERIFY(rig.dialog->windowIcon().availableSizes().contains(QSize(32, 32)));
}

// focus is the object name of the widget that has the focus, and effect is one of reset, send or
// none. Enter acts as Reset PCF from the byte fields, the comment, the list and Online, while on
// Send and Exit it presses that button.
void PacketDialogTest::keysAndClosing_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QString>("effect");
    QTest::newRow("Enter in a byte field") << "1003"
                                           << "enter" << false << "reset";
    QTest::newRow("Enter in the comment") << "1034"
                                          << "enter" << false << "reset";
    QTest::newRow("Enter on Online") << "1039"
                                     << "enter" << false << "reset";
    QTest::newRow("Enter in the list's edit box") << "1033"
                                                  << "enter" << false << "reset";
    QTest::newRow("Enter on Reset PCF") << "1037"
                                        << "enter" << false << "reset";
    QTest::newRow("Enter on Send") << "1036"
                                   << "enter" << false << "send";
    QTest::newRow("Enter on Exit") << "2"
                                   << "enter" << true << "none";
    QTest::newRow("Escape in a byte field") << "1003"
                                            << "escape" << true << "none";
    QTest::newRow("close box") << "1034"
                               << "close" << true << "none";
    // The focus is in a byte field here; the click on Exit alone has to close the window.
    QTest::newRow("Exit clicked") << "1000"
                                  << "exit" << true << "none";
}

void PacketDialogTest::keysAndClosing() {
    QFETCH(QString, focus);
    QFETCH(QString, action);
    QFETCH(bool, closes);
    QFETCH(QString, effect);
    Rig rig;
    QVERIFY(rig.Show());
    rig.Type(1, "A0");
    // Field 2 keeps its 00 from the start, so a Send puts A0 00 55 on the bus.
    rig.Type(3, "55");
    QWidget* target = rig.Control(focus);
    target->setFocus(Qt::TabFocusReason);
    // Text in the list's edit box shows whether Enter would turn it into an item, as an editable
    // combo box does by default.
    if (focus == "1033") {
        QTest::keyClicks(target, "typed");
    }
    rig.emulator.ClearTrace();
    // ClearTrace empties the trace, but the resets are compared with a count taken here, since
    // typing and start-up may have caused some already.
    const int resetsBefore = rig.emulator.ControllerResets();
    QSignalSpy rejected(rig.dialog.get(), &QDialog::rejected);
    QSignalSpy accepted(rig.dialog.get(), &QDialog::accepted);

    if (action == "enter") {
        // Goes to whatever has the focus, so an Enter that a field leaves unhandled travels up to
        // the dialog as it would for a user.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    } else if (action == "escape") {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    } else if (action == "close") {
        rig.dialog->close();
    } else if (action == "exit") {
        rig.Click(kExitButton);
    }

    // Each way of closing ends as rejected, never as accepted, and just once.
    QCOMPARE(rejected.count(), closes ? 1 : 0);
    QCOMPARE(accepted.count(), 0);
    QCOMPARE(rig.dialog->isVisible(), !closes);
    if (effect == "reset") {
        QVERIFY(rig.emulator.ControllerResets() > resetsBefore);
        // A reset talks to the controller and leaves the bus quiet.
        QVERIFY(rig.emulator.BusTrace().empty());
    } else if (effect == "send") {
        QCOMPARE(rig.Messages(), (std::vector<std::vector<int>>{{0xA0, 0x00, 0x55}}));
    } else {
        QCOMPARE(rig.emulator.ControllerResets(), resetsBefore);
    }
    if (focus == "1033") {
        // Enter left the typed text where it was and added no line to the list.
        QCOMPARE(rig.Control<QComboBox>(kPacketListCombo)->count(), 0);
        QCOMPARE(rig.Control<QComboBox>(kPacketListCombo)->currentText(), QStringLiteral("typed"));
    }
    // Closing only hides the window. The port is shut down when the dialog object is destroyed,
    // and then once.
    QCOMPARE(rig.emulator.ShutdownCount(), 0);
    rig.dialog.reset();
    QCOMPARE(rig.emulator.ShutdownCount(), 1);
}

// Typing changes just the screen; the variable behind field 4 stays empty until Enter pulls the
// controls. Typed as 7e, it arrives as 7E, and the focus stays in the field.
void PacketDialogTest::enterInAFieldPullsWhatWasTyped() {
    Rig rig;
    QVERIFY(rig.Show());
    rig.Type(4, "7e");
    QCOMPARE(rig.FocusName(), QStringLiteral("1003"));
    QCOMPARE(rig.dialog->Fields()[3], std::string());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);

    QCOMPARE(rig.dialog->Fields()[3], std::string("7E"));
    QCOMPARE(rig.Field(4)->text(), QStringLiteral("7E"));
    QCOMPARE(rig.FocusName(), QStringLiteral("1003"));
}

void PacketDialogTest::resetPcfShowsTheResult_data() {
    QTest::addColumn<bool>("absent");
    QTest::addColumn<bool>("silentUntilSecondReset");
    QTest::addColumn<QString>("status");
    QTest::newRow("controller gone") << true << false << "Not Found";
    QTest::newRow("controller answers from the second reset") << false << true << "PCF 8584 Ok";
}

// The window starts without a controller in both rows, so the status begins as Not Found and a
// change to Ok can only come from the click.
void PacketDialogTest::resetPcfShowsTheResult() {
    QFETCH(bool, absent);
    QFETCH(bool, silentUntilSecondReset);
    QFETCH(QString, status);
    sim::Faults faults;
    faults.controllerAbsent = true;
    Rig rig(faults);
    QVERIFY(rig.Show());
    auto* box = rig.Control<QGroupBox>(kStatusBox);
    QCOMPARE(box->title(), QStringLiteral("Not Found"));
    // The faults are changed on the running emulator, as if the card had been removed or put back
    // while the window was open.
    rig.emulator.GetFaults().controllerAbsent = absent;
    rig.emulator.GetFaults().silentUntilSecondReset = silentUntilSecondReset;
    rig.Click(kResetButton);
    QCOMPARE(box->title(), status);
    // The result belongs in the status box; a message box would be wrong here.
    QVERIFY(rig.messages.empty());
}

void PacketDialogTest::tabOrderWalksTheTabStops_data() {
    QTest::addColumn<bool>("backwards");
    QTest::newRow("Tab") << false;
    QTest::newRow("Shift+Tab") << true;
}

void PacketDialogTest::tabOrderWalksTheTabStops() {
    QFETCH(bool, backwards);
    Rig rig;
    QVERIFY(rig.Show());
    // Reset PCF and Exit come first, then the 16 byte fields, the list, the comment and the
    // remaining buttons. The radio buttons and the slider (1032) are not tab stops and so are
    // missing here.
    QStringList expected = {"1037", "2"};
    for (int id = 1000; id <= 1015; ++id) {
        expected << QString::number(id);
    }
    expected << "1033"
             << "1034"
             << "1035"
             << "1036"
             << "1039"
             << "1054"
             << "1055";
    QStringList walked = {rig.FocusName()};
    // There are 25 stops, so 25 steps go round once and end where they began; walked holds 26
    // names, with 1037 first and last.
    for (int i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), backwards ? Qt::Key_Backtab : Qt::Key_Tab);
        walked << rig.FocusName();
    }
    QStringList want = expected;
    if (backwards) {
        want = {"1037"};
        // The reversed list already ends in 1037, its first entry, so going backwards needs no
        // closing entry of its own.
        for (auto it = expected.rbegin(); it != expected.rend(); ++it) {
            want << *it;
        }
    } else {
        want << "1037";
    }
    QCOMPARE(walked, want);
}

// A clicked radio button takes the focus, and Qt may then treat the checked one as its group's tab
// stop. The rows leave it for a field or the list and look at the next step. Field 0 stands for
// the list.
void PacketDialogTest::clickedRadioStaysOutOfTheTabOrder_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("field");
    QTest::addColumn<bool>("backwards");
    QTest::addColumn<QString>("next");
    QTest::newRow("column 5, field 16, Tab") << 5 << 16 << false << "1033";
    QTest::newRow("column 16, field 16, Tab") << 16 << 16 << false << "1033";
    QTest::newRow("column 3, field 2, Tab") << 3 << 2 << false << "1002";
    QTest::newRow("column 5, the list (0), Shift+Tab") << 5 << 0 << true << "1015";
}

void PacketDialogTest::clickedRadioStaysOutOfTheTabOrder() {
    QFETCH(int, column);
    QFETCH(int, field);
    QFETCH(bool, backwards);
    QFETCH(QString, next);
    Rig rig;
    QVERIFY(rig.Show());
    rig.Click(kFirstRadio + column - 1);
    QCOMPARE(rig.FocusName(), QString::number(kFirstRadio + column - 1));
    if (field == 0) {
        // The list gets the focus directly, with the reason a click would give, so its popup does
        // not come into play.
        rig.Control(kPacketListCombo)->setFocus(Qt::MouseFocusReason);
    } else {
        rig.Click(kFirstByteField + field - 1);
    }

    // One step lands on the next tab stop, and a whole round meets no radio button.
    const Qt::Key key = backwards ? Qt::Key_Backtab : Qt::Key_Tab;
    QTest::keyClick(QApplication::focusWidget(), key);
    QCOMPARE(rig.FocusName(), next);
    // Thirty steps are more than the 25 tab stops, so the walk passes each of them at least once
    // after the first step.
    for (int i = 0; i < 30; ++i) {
        QTest::keyClick(QApplication::focusWidget(), key);
        QVERIFY2(!qobject_cast<QRadioButton*>(QApplication::focusWidget()),
                 qPrintable(rig.FocusName()));
    }
}

// The slider column is the position after the radio button is chosen. A filled field moves the
// slider to its value, 7F to 0x7F and the single digit A to 0x0A, while an empty or blank one
// leaves it at the 0x40 the test sets.
void PacketDialogTest::radioButtonsFormOneGroup_data() {
    QTest::addColumn<int>("k");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("slider");
    QTest::newRow("field 5 holding 7F") << 5 << "7f" << 0x7F;
    // XX is no hex number, yet it counts as filled: the slider goes to 0x31, the value the
    // program's conversion gives for this text.
    QTest::newRow("field 3 holding XX") << 3 << "xx" << 0x31;
    QTest::newRow("field 16 holding one digit") << 16 << "A" << 0x0A;
    QTest::newRow("field 9 empty keeps the slider") << 9 << "" << 0x40;
    QTest::newRow("field 12 two spaces keeps the slider") << 12 << "  " << 0x40;
}

void PacketDialogTest::radioButtonsFormOneGroup() {
    QFETCH(int, k);
    QFETCH(QString, typed);
    QFETCH(int, slider);
    Rig rig;
    QVERIFY(rig.Show());
    // Neither the start value nor the value of a typed field, so a slider that was kept can be
    // told from one that fell back to 0.
    rig.Control<QSlider>(kSlider)->setValue(0x40);
    rig.Type(1, "A0");
    rig.Type(3, "01");
    // With k at 3 this replaces the 01 typed just before.
    rig.Type(k, typed);
    // Online is on because slider movements then send; choosing a field moves the slider too, and
    // that must not reach the bus.
    rig.Click(kOnlineBox);
    QCOMPARE(rig.dialog->OnlineMode(), 1);
    rig.emulator.ClearTrace();

    rig.Click(kFirstRadio + k - 1);

    QCOMPARE(rig.dialog->SelectedField(), std::uint8_t(k));
    // Checks each of the 16 buttons, since the group must have exactly one checked at a time.
    for (int j = 1; j <= kFieldCount; ++j) {
        QCOMPARE(rig.Control<QRadioButton>(kFirstRadio + j - 1)->isChecked(), j == k);
    }
    QCOMPARE(rig.Control<QSlider>(kSlider)->value(), slider);
    QVERIFY(rig.emulator.BusTrace().empty());
}

void PacketDialogTest::byteFieldInput_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("lower case becomes upper case") << "a5"
                                                   << "A5";
    QTest::newRow("a third character is refused") << "abc"
                                                  << "AB";
    // The literal is split after the two bytes of the accented letter, because a hex escape takes
    // in as many hex digits as follow and would swallow the 7. The letter is refused and the 7
    // typed after it still goes in.
    QTest::newRow("non-ASCII is refused") << QString::fromUtf8(
                                                 "\xc3\xa9"
                                                 "7")
                                          << "7";
    QTest::newRow("two spaces stay") << "  "
                                     << "  ";
}

void PacketDialogTest::byteFieldInput() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    Rig rig;
    QVERIFY(rig.Show());
    rig.Type(4, typed);
    QCOMPARE(rig.Field(4)->text(), shown);
    // Leaving the field pulls it, so the variable must hold the same corrected text as the screen.
    QTest::keyClick(rig.Field(4), Qt::Key_Tab);
    QCOMPARE(QString::fromStdString(rig.dialog->Fields()[3]), shown);
}

// Builds a gesture for the slider table: Repeat("Right", 3) gives "Right Right Right", which the
// test splits at the blanks again.
static QString Repeat(const QString& step, int times) {
    QStringList steps;
    for (int i = 0; i < times; ++i) {
        steps << step;
    }
    return steps.join(' ');
}

// With Online on, values lists one entry for each expected message. A key gives two, one for the
// step and one for the end of the movement at its release, so three presses of Right give 1, 1, 2,
// 2, 3, 3. With Online off nothing is sent, and only the last value counts.
void PacketDialogTest::sliderEvents_data() {
    QTest::addColumn<int>("k");
    QTest::addColumn<bool>("online");
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<QList<int>>("values");  // position after each user event
    QTest::newRow("field 7, page keys to 60")
        << 7 << false << Repeat("PageUp", 6) << QList<int>{10, 20, 30, 40, 50, 60};
    QTest::newRow("field 1 edits Dev") << 1 << false << "End" << QList<int>{255};
    QTest::newRow("online, arrow keys, each with its release")
        << 4 << true << Repeat("Right", 3) << QList<int>{1, 1, 2, 2, 3, 3};
    QTest::newRow("online, Home and End") << 4 << true << "End Home" << QList<int>{255, 255, 0, 0};
    QTest::newRow("online, page keys")
        << 4 << true << "PageUp PageUp" << QList<int>{10, 10, 20, 20};
    // One notch of the wheel moves three single steps and has no release, so just one message
    // follows.
    QTest::newRow("online, wheel") << 4 << true << "Wheel" << QList<int>{3};
    // A click beside the handle moves one page of 10, and the release then sends the same value
    // again.
    QTest::newRow("online, groove click and release")
        << 4 << true << "Groove" << QList<int>{10, 10};
    // The distance a drag covers depends on the slider's width and style, so the test fills in the
    // values itself.
    QTest::newRow("online, drag and release") << 4 << true << "Drag" << QList<int>{};
}

void PacketDialogTest::sliderEvents() {
    QFETCH(int, k);
    QFETCH(bool, online);
    QFETCH(QString, gesture);
    QFETCH(QList<int>, values);
    Rig rig;
    QVERIFY(rig.Show());
    rig.Type(1, "A0");
    rig.Type(2, "10");
    rig.Type(3, "55");
    // Field 1 is selected from the start, so that row also shows that the slider edits it without
    // any click on a radio button.
    if (k != 1) {
        rig.Click(kFirstRadio + k - 1);
    }
    if (online) {
        rig.Click(kOnlineBox);
    }
    auto* slider = rig.Control<QSlider>(kSlider);
    rig.emulator.ClearTrace();

    for (const QString& step : gesture.split(' ')) {
        if (step == "Drag") {
            // Press on the handle, one move, release: the move and the end of the movement.
            const QPoint handle(4, slider->height() / 2);
            // The slider is still at 0, so its handle lies at the left end, under this point.
            QTest::mousePress(slider, Qt::LeftButton, {}, handle);
            QTest::mouseMove(slider, handle + QPoint(80, 0));
            QTest::mouseRelease(slider, Qt::LeftButton, {}, handle + QPoint(80, 0));
            QVERIFY(slider->value() > 0);
            // Two equal entries: one message for the move and one for the release at the same
            // place.
            values = {slider->value(), slider->value()};
        } else if (step == "Wheel") {
            const QPoint at(slider->width() / 2, slider->height() / 2);
            QWheelEvent wheel(at, slider->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(slider, &wheel);
        } else if (step == "Groove") {
            // Near the right end, well away from the handle at 0, so the click lands in the groove
            // above it.
            QTest::mouseClick(slider, Qt::LeftButton, {},
                              QPoint(slider->width() - 3, slider->height() / 2));
        } else {
            const Qt::Key key = step == "PageUp"  ? Qt::Key_PageUp
                                : step == "Right" ? Qt::Key_Right
                                : step == "End"   ? Qt::Key_End
                                                  : Qt::Key_Home;
            QTest::keyClick(slider, key);
        }
    }

    // values.last() needs at least one entry, and the drag row starts with an empty list.
    QVERIFY(!values.isEmpty());
    // The slider writes to the screen and to the variable at once; no field has to be left for
    // that.
    QCOMPARE(rig.Field(k)->text(), QString::fromStdString(FormatHex(values.last())));
    QCOMPARE(rig.dialog->Fields()[FieldIndex(k)], FormatHex(values.last()));
    std::vector<std::vector<int>> expected;
    // The online rows all use field 4, so the moving value is the fourth byte, after A0, 10 and
    // 55. Offline the expected list stays empty and any message fails the test.
    if (online) {
        for (int v : values) {
            expected.push_back({0xA0, 0x10, 0x55, v});
        }
    }
    QCOMPARE(rig.Messages(), expected);
}

void PacketDialogTest::reachingTheSliderLeavesTheField_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("click") << "click";
    QTest::newRow("wheel") << "wheel";
}

// The slider is no tab stop but takes the focus on a click or a wheel turn. That counts as leaving
// the field and must pull what was typed in it.
void PacketDialogTest::reachingTheSliderLeavesTheField() {
    QFETCH(QString, how);
    Rig rig;
    QVERIFY(rig.Show());
    rig.Type(5, "3a");
    auto* slider = rig.Control<QSlider>(kSlider);
    const QPoint at(slider->width() / 2, slider->height() / 2);
    if (how == "click") {
        QTest::mouseClick(slider, Qt::LeftButton, {}, at);
    } else {
        QWheelEvent wheel(at, slider->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(slider, &wheel);
    }
    QCOMPARE(rig.FocusName(), QStringLiteral("1032"));
    // Field 1 is the selected one, so the movement of the slider itself goes there and leaves
    // field 5 at the typed 3A.
    QCOMPARE(rig.dialog->Fields()[4], std::string("3A"));
    QCOMPARE(rig.Field(5)->text(), QStringLiteral("3A"));
}

void PacketDialogTest::onlineTickAloneSendsNothing() {
    Rig rig;
    QVERIFY(rig.Show());
    rig.Type(1, "A0");
    rig.Type(3, "55");
    rig.emulator.ClearTrace();
    rig.Click(kOnlineBox);
    QCOMPARE(rig.dialog->OnlineMode(), 1);
    QVERIFY(rig.emulator.BusTrace().empty());
    // The step and the end of the movement at the key's release.
    QTest::keyClick(rig.Control(kSlider), Qt::Key_Right);
    QCOMPARE(rig.Starts(), 2);
    // Ticking the box off stops the sending again: the next key moves the slider, but the count
    // stays at 2.
    rig.Click(kOnlineBox);
    QCOMPARE(rig.dialog->OnlineMode(), 0);
    QTest::keyClick(rig.Control(kSlider), Qt::Key_Right);
    QCOMPARE(rig.Starts(), 2);
}

// Each row is typed from field 1 on, and bytes is what must appear on the bus, address byte first.
void PacketDialogTest::sendButtonWritesTheFields_data() {
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QList<int>>("bytes");  // empty: nothing on the bus
    // The lowest bit of the address byte is the read flag on I2C. Send writes, so A1 goes out as
    // A0.
    QTest::newRow("Dev A1, Adr 10, one data byte")
        << QStringList{"A1", "10", "55"} << QList<int>{0xA0, 0x10, 0x55};
    // An address and a register alone are not sent: without a first data byte the bus stays quiet.
    QTest::newRow("field 3 empty sends nothing") << QStringList{"A0", "00", ""} << QList<int>{};
    // Sending ends at the first XX, so the 07 after it is not sent although its field is filled.
    QTest::newRow("XX ends the message")
        << QStringList{"A0", "00", "01", "02", "03", "XX", "07"} << QList<int>{0xA0, 0, 1, 2, 3};
    QTest::newRow("one digit is a byte") << QStringList{"A0", "5", "5"} << QList<int>{0xA0, 5, 5};
}

void PacketDialogTest::sendButtonWritesTheFields() {
    QFETCH(QStringList, fields);
    QFETCH(QList<int>, bytes);
    Rig rig;
    QVERIFY(rig.Show());
    for (int k = 1; k <= fields.size(); ++k) {
        rig.Type(k, fields[k - 1]);
    }
    rig.emulator.ClearTrace();
    const int resetsBefore = rig.emulator.ControllerResets();
    rig.Click(kSendButton);
    // Send resets the controller in each row, even in the one where no message follows.
    QVERIFY(rig.emulator.ControllerResets() > resetsBefore);
    std::vector<std::vector<int>> expected;
    if (!bytes.isEmpty()) {
        expected.emplace_back(bytes.begin(), bytes.end());
    }
    QCOMPARE(rig.Messages(), expected);
    // Nothing was sent when bytes is empty, and back() must not be called on an empty trace.
    if (!bytes.isEmpty()) {
        QCOMPARE(rig.emulator.BusTrace().back().kind, BusEvent::Kind::Stop);
    }
}

// The row shows 14 addresses, the first being Adr itself. An empty list means that the boxes must
// stay blank.
void PacketDialogTest::leavingAdrFillsTheAddressRow_data() {
    QTest::addColumn<int>("k");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("row");
    QTest::newRow("F8") << 2 << "f8" << QStringList{"F8", "F9",  "FA",  "FB",  "FC",  "FD",  "FE",
                                                    "FF", "100", "101", "102", "103", "104", "105"};
    // The addresses count on past FF as three digits, 100, 101 and so on, and do not wrap round to
    // 00.
    QTest::newRow("FF") << 2 << "FF"
                        << QStringList{"FF",  "100", "101", "102", "103", "104", "105",
                                       "106", "107", "108", "109", "10A", "10B", "10C"};
    QTest::newRow("one digit") << 2 << "5" << QStringList{"05", "06", "07", "08", "09", "0A", "0B",
                                                          "0C", "0D", "0E", "0F", "10", "11", "12"};
    // An empty Adr still fills the row, starting at C9, the value the conversion gives for an
    // empty text.
    QTest::newRow("empty") << 2 << "" << QStringList{"C9", "CA", "CB", "CC", "CD", "CE", "CF",
                                                     "D0", "D1", "D2", "D3", "D4", "D5", "D6"};
    QTest::newRow("leaving Dev changes nothing") << 1 << "F8" << QStringList{};
    QTest::newRow("leaving a data field changes nothing") << 7 << "F8" << QStringList{};
}

void PacketDialogTest::leavingAdrFillsTheAddressRow() {
    QFETCH(int, k);
    QFETCH(QString, typed);
    QFETCH(QStringList, row);
    Rig rig;
    QVERIFY(rig.Show());
    rig.Type(k, typed);
    QTest::keyClick(rig.Field(k), Qt::Key_Tab);
    QStringList shown;
    for (int i = 0; i < kAddressRowCount; ++i) {
        const QString text = rig.Control<QLineEdit>(kFirstAddressBox + i)->text();
        // Blank boxes are left out, so an untouched row compares equal to the empty list of the
        // last two table rows.
        if (!text.isEmpty()) {
            shown << text;
        }
    }
    QCOMPARE(shown, row);
}

void PacketDialogTest::commentIsPulledOnLeaving_data() {
    // Where the focus goes from the typed comment; each way then pushes the variables, which
    // must not put an older comment back.
    QTest::addColumn<int>("next");
    QTest::addColumn<QString>("pulled");
    // Button 5 belongs to the field the test fills with 12. Choosing a filled field moves the
    // slider, which is the push that could bring the old comment back.
    QTest::newRow("radio of a filled field, whose selection pushes")
        << kFirstRadio + 4 << "gain stage";
    QTest::newRow("slider, then a step") << kSlider << "gain stage";
    QTest::newRow("a byte field, then a slider step") << kFirstByteField + 5 << "gain stage";
}

void PacketDialogTest::commentIsPulledOnLeaving() {
    QFETCH(int, next);
    QFETCH(QString, pulled);
    Rig rig;
    QVERIFY(rig.Show());
    rig.Type(5, "12");
    auto* comment = rig.Control<QLineEdit>(kCommentEdit);
    comment->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(comment, "gain stage");
    auto* slider = rig.Control(kSlider);
    // The click on the radio button takes the focus from the comment and selects the field in one
    // go. The other ways need a key on the slider to cause the push.
    if (next == kFirstRadio + 4) {
        rig.Click(next);
    } else {
        if (next != kSlider) {
            // Typing moves the focus from the comment to field 6, so the comment has already been
            // left when the slider steps.
            rig.Type(6, "34");
        }
        slider->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(slider, Qt::Key_Right);
    }
    // Both sides have to agree: a comment pulled too late would leave the variable empty, and a
    // push of the old value would clear the edit box.
    QCOMPARE(rig.dialog->Comment(), pulled.toStdString());
    QCOMPARE(comment->text(), pulled);
}

void PacketDialogTest::addRemAndChoosingTheLineBack() {
    Rig rig;
    QVERIFY(rig.Show());
    const QStringList typed = {"A0", "10", "01", "02", "03"};
    for (int k = 1; k <= typed.size(); ++k) {
        rig.Type(k, typed[k - 1]);
    }
    // Selects field 3, which decides where the marker stands in the line that is added.
    rig.Click(kFirstRadio + 2);
    auto* comment = rig.Control<QLineEdit>(kCommentEdit);
    comment->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(comment, "gain");
    rig.Click(kAddRemButton);

    // The marker follows the selected field, here the third, empty fields are written as XX, and
    // the comment comes after the semicolon: five typed values and eleven XX make up the 16
    // fields.
    const char* line = "A0 10 01  * 02 03 XX XX XX XX XX XX XX XX XX XX XX  ; gain";
    auto* combo = rig.Control<QComboBox>(kPacketListCombo);
    QCOMPARE(combo->count(), 1);
    QCOMPARE(combo->itemText(0), QString::fromLatin1(line));
    QCOMPARE(rig.dialog->ListModel().List().At(0), std::string(line));
    // Adding a line does not select it, so the list's edit box stays blank.
    QCOMPARE(combo->currentText(), QString());
    // Adding also puts XX into the fields that were empty, so from field 6 on the screen changes
    // too.
    QStringList afterAdd = typed;
    for (int k = 6; k <= kFieldCount; ++k) {
        afterAdd << "XX";
    }
    QCOMPARE(FieldTextsOnScreen(rig), afterAdd);

    // Change everything, then choose the line: fields, selection and comment come back.
    for (int k = 1; k <= kFieldCount; ++k) {
        rig.Type(k, "");
    }
    comment->setFocus(Qt::TabFocusReason);
    comment->clear();
    // Moves the selection to field 9, so that the return to field 3 can only come from the chosen
    // line.
    rig.Click(kFirstRadio + 8);
    auto* slider = rig.Control<QSlider>(kSlider);
    slider->setValue(0x22);
    rig.emulator.ClearTrace();
    // With Online on, a message caused by choosing the line would show in the trace.
    rig.Click(kOnlineBox);
    combo->setFocus(Qt::TabFocusReason);
    QTest::keyClick(combo, Qt::Key_Down);

    QCOMPARE(combo->currentIndex(), 0);
    QCOMPARE(FieldTextsOnScreen(rig), afterAdd);
    QCOMPARE(comment->text(), QStringLiteral("gain"));
    // The line's marker sets the selected field back to 3, while the checked radio button stays at
    // 9 and the slider at 0x22. The two are checked apart for that reason.
    QCOMPARE(rig.dialog->SelectedField(), std::uint8_t{3});
    QVERIFY(rig.Control<QRadioButton>(kFirstRadio + 8)->isChecked());
    QCOMPARE(slider->value(), 0x22);
    QVERIFY(rig.emulator.BusTrace().empty());
    // The slider now edits field 3, where the line's marker was.
    QTest::keyClick(slider, Qt::Key_Right);
    // One step up from the slider's 0x22, which did not follow the field's 01.
    QCOMPARE(rig.Field(3)->text(), QStringLiteral("23"));
}

// B0 is chosen while it stands alone at index 0. Adding A0 and C0 afterwards puts a line on each
// side of it, so its index has to become 1 while the text stays the same.
void PacketDialogTest::listIsSortedAndKeepsItsCurrentText() {
    Rig rig;
    QVERIFY(rig.Show());
    auto* combo = rig.Control<QComboBox>(kPacketListCombo);
    rig.Type(1, "B0");
    rig.Click(kAddRemButton);
    combo->setFocus(Qt::TabFocusReason);
    QTest::keyClick(combo, Qt::Key_Down);
    const QString chosen = combo->currentText();
    QVERIFY(chosen.startsWith("B0"));
    rig.Type(1, "A0");
    rig.Click(kAddRemButton);
    rig.Type(1, "C0");
    rig.Click(kAddRemButton);
    QCOMPARE(combo->count(), 3);
    QVERIFY(combo->itemText(0).startsWith("A0"));
    QVERIFY(combo->itemText(1).startsWith("B0"));
    QVERIFY(combo->itemText(2).startsWith("C0"));
    QCOMPARE(combo->currentIndex(), 1);
    QCOMPARE(combo->currentText(), chosen);
    // An editable combo box has a completer by default, which would change what a user types to
    // match a listed line.
    QVERIFY(combo->completer() == nullptr);
}

void PacketDialogTest::listEditBoxTakesWhatFits() {
    Rig rig;
    QVERIFY(rig.Show());
    auto* combo = rig.Control<QComboBox>(kPacketListCombo);
    combo->setFocus(Qt::TabFocusReason);
    // Forty times nine characters, 360 in all, chosen to be wider than the edit box.
    const QString tooLong = QString("A0 10 01 ").repeated(40);
    QTest::keyClicks(combo, tooLong);
    const QString kept = combo->currentText();
    QVERIFY(kept.size() > 20);
    QVERIFY(kept.size() < tooLong.size());
    // The beginning is kept and what comes later is refused, so the box does not scroll.
    QVERIFY(kept.startsWith(tooLong.left(20)));
    QVERIFY(combo->lineEdit()->fontMetrics().horizontalAdvance(kept) < combo->lineEdit()->width());
    // A chosen item is shown whole, however long.
    const std::string line = "A0 10 01  * " + std::string(200, 'Z');
    QTemporaryDir dir;
    const QString path = dir.filePath("long.pba");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write((line + "\r\n").c_str());
    file.close();
    rig.chosenFiles = {path};
    rig.Click(kLoadButton);
    combo->setFocus(Qt::TabFocusReason);
    QTest::keyClick(combo, Qt::Key_Down);
    // The limit holds for typing only: the line of more than 200 characters is shown in full once
    // it is chosen.
    QCOMPARE(combo->currentText(), QString::fromStdString(line));
}

void PacketDialogTest::programTextsAreShownAsSet() {
    // A hand-written line with lower-case digits: the fields show them as they stand, and
    // Send converts the texts as they are.
    QTemporaryDir dir;
    const QString path = dir.filePath("lower.pba");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("a0 10 7f\n");
    file.close();
    Rig rig;
    QVERIFY(rig.Show());
    rig.chosenFiles = {path};
    rig.Click(kLoadButton);
    auto* combo = rig.Control<QComboBox>(kPacketListCombo);
    combo->setFocus(Qt::TabFocusReason);
    QTest::keyClick(combo, Qt::Key_Down);
    // Upper case is applied to typed characters, not to texts the program sets. The line has just
    // three values, so field 4 is empty.
    QCOMPARE(FieldTextsOnScreen(rig).mid(0, 4), QStringList({"a0", "10", "7f", ""}));
    rig.emulator.ClearTrace();
    // Nothing was left or retyped in between, so the lower-case texts themselves are converted and
    // sent.
    rig.Click(kSendButton);
    // "a0" and "7f" are not hex in upper case: their bytes follow the conversion rule.
    QCOMPARE(
        rig.Messages(),
        (std::vector<std::vector<int>>{{ParseHexByte("a0") & 0xFE, 0x10, ParseHexByte("7f")}}));
}

// The window pulls its controls in a fixed order and stops at the first bad one. The two rows put
// the bad field before and after Comment and Adr, and laterPulled says whether those two were
// reached.
void PacketDialogTest::validationWarningStopsAtTheField_data() {
    QTest::addColumn<int>("badField");
    QTest::addColumn<bool>("laterPulled");
    QTest::newRow("field 13 stands before Comment and Adr in the exchange") << 13 << false;
    QTest::newRow("field 9 stands after Comment and Adr in the exchange") << 9 << true;
}

void PacketDialogTest::validationWarningStopsAtTheField() {
    QFETCH(int, badField);
    QFETCH(bool, laterPulled);
    Rig rig;
    QVERIFY(rig.Show());
    // Texts the program places are shown as set, even beyond the typing limit.
    rig.Field(badField)->setText("ABC");
    QCOMPARE(rig.Field(badField)->text(), QStringLiteral("ABC"));
    rig.Field(1)->setText("A1");
    rig.Field(2)->setText("B2");
    rig.Control<QLineEdit>(kCommentEdit)->setText("note");

    // Field 5 is valid; leaving it starts the exchange, which then meets the bad field elsewhere.
    rig.Field(5)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(rig.Field(5), Qt::Key_Tab);

    QCOMPARE(rig.messages.size(), std::size_t{1});
    QCOMPARE(rig.messages[0].icon, QMessageBox::Warning);
    QVERIFY(rig.messages[0].text.contains("2 characters"));
    // Dev comes before both bad fields in the exchange, so its new text arrives in either row.
    QCOMPARE(rig.dialog->Fields()[0], std::string("A1"));
    // With field 13 bad the exchange ends before these two, which keep their start values, an
    // empty comment and 00. With field 9 bad they already hold note and B2.
    QCOMPARE(rig.dialog->Comment(), std::string(laterPulled ? "note" : ""));
    QCOMPARE(rig.dialog->Fields()[1], std::string(laterPulled ? "B2" : "00"));
    // The refused text does not reach its variable, and the focus goes to the field that has to be
    // corrected.
    QCOMPARE(rig.dialog->Fields()[FieldIndex(badField)], std::string());
    QCOMPARE(rig.FocusName(), QString::number(kFirstByteField + badField - 1));
    // The text is still ABC, so a second exchange fails the same way and warns again.
    QVERIFY(!rig.dialog->ControlsToVariables());
    QCOMPARE(rig.messages.size(), std::size_t{2});
}

void PacketDialogTest::saveAndLoadThroughTheChooser() {
    QTemporaryDir dir;
    const QString path = dir.filePath("bank");
    {
        // This window is gone before the second one loads, so the lines can come from nowhere but
        // the file. B0 is added before A0 to show that the file gets the sorted order.
        Rig rig;
        QVERIFY(rig.Show());
        rig.Type(1, "B0");
        rig.Click(kAddRemButton);
        rig.Type(1, "A0");
        rig.Click(kAddRemButton);
        rig.chosenFiles = {path};
        rig.Click(kSaveButton);
        QVERIFY(rig.messages.empty());
    }
    // Field 1 is selected, so the marker follows it; Adr has its 00 from the start and the rest is
    // XX. The comment is empty, but its separator stays.
    const QByteArray a0 = "A0  * 00 XX XX XX XX XX XX XX XX XX XX XX XX XX XX  ; ";
    const QByteArray b0 = "B0  * 00 XX XX XX XX XX XX XX XX XX XX XX XX XX XX  ; ";
    QCOMPARE(ReadAll(path), a0 + "\r\n" + b0 + "\r\n");
    // The name is used as it was chosen; no ending is added to it.
    QVERIFY(!QFile::exists(path + ".pba"));

    Rig rig;
    QVERIFY(rig.Show());
    rig.Type(1, "B0");
    rig.Click(kAddRemButton);
    // Add Rem takes the same line twice. After the load the list holds A0 and B0 once each.
    rig.Click(kAddRemButton);
    const QStringList fieldsBefore = FieldTextsOnScreen(rig);
    rig.chosenFiles = {path};
    rig.Click(kLoadButton);
    auto* combo = rig.Control<QComboBox>(kPacketListCombo);
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->itemText(0), QString::fromLatin1(a0));
    QCOMPARE(combo->itemText(1), QString::fromLatin1(b0));
    // Loading selects no line, so the fields keep what the user had in them.
    QCOMPARE(combo->currentIndex(), -1);
    QCOMPARE(FieldTextsOnScreen(rig), fieldsBefore);

    // Cancelling either dialog touches nothing.
    rig.chosenFiles = {};
    // The queue is empty now, which the rig answers as a cancelled choice for Save and for Load.
    rig.Click(kSaveButton);
    rig.Click(kLoadButton);
    QCOMPARE(combo->count(), 2);
    QVERIFY(rig.messages.empty());
}

// reason is a part of the system's text. It is empty where the rows on a folder check the path
// alone.
void PacketDialogTest::failedSaveOrLoadReportsAndChangesNothing_data() {
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("save into a missing folder") << true << "missing/bank.pba"
                                                << "No such file";
    QTest::newRow("save over a folder") << true << "folder"
                                        << "";
    QTest::newRow("load a missing file") << false << "absent.pba"
                                         << "No such file";
    QTest::newRow("load a folder") << false << "folder"
                                   << "";
    QTest::newRow("load a file larger than the memory") << false << "sparse.pba"
                                                        << "File too large";
}

void PacketDialogTest::failedSaveOrLoadReportsAndChangesNothing() {
    QFETCH(bool, save);
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    const QString path = dir.filePath(name);
    QFile sparse(dir.filePath("sparse.pba"));
    // 64 << 30 is 64 GiB, too much for a 32-bit int, hence the qint64. Only the length is set and
    // no data written, so a file system with sparse files needs hardly any space for it.
    QVERIFY(sparse.open(QIODevice::WriteOnly) && sparse.resize(qint64{64} << 30));
    sparse.close();
    Rig rig;
    QVERIFY(rig.Show());
    // Puts one line into the list, so that a failed load which emptied it would be noticed.
    rig.Click(kAddRemButton);
    rig.chosenFiles = {path};
    rig.Click(save ? kSaveButton : kLoadButton);
    QCOMPARE(rig.messages.size(), std::size_t{1});
    const QString text = rig.messages[0].text;
    QVERIFY2(text.contains(path), qPrintable(text));
    if (!reason.isEmpty()) {
        QVERIFY2(text.contains(reason), qPrintable(text));
    }
    QCOMPARE(rig.Control<QComboBox>(kPacketListCombo)->count(), 1);
    // The listing must show the two entries made above and no more, so a failed save may not leave
    // a partial or temporary file behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             (QStringList{"folder", "sparse.pba"}));
}

void PacketDialogTest::bytesSurviveLoadAndSave() {
    QTemporaryDir dir;
    const QString in = dir.filePath("in.pba");
    const QString out = dir.filePath("out.pba");
    // A Latin-1 line, a UTF-8 line, duplicates, and every kind of line end.
    const QByteArray empties = QByteArray("XX ").repeated(13) + " ; ";
    // The single byte e9 is the accented letter in Latin-1 and is not valid UTF-8, so the two
    // lines have to be decoded differently although they sit in one file.
    const QByteArray latin1 = "A0 10 01  * " + empties + "caf\xe9";
    const QByteArray utf8 = "A0 10 02  * " + empties + "caf\xc3\xa9";
    {
        QFile file(in);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Four lines end in CR, LF, CRLF and CRLF, with an empty line between the second and the
        // third. The empty one is skipped and the repeated two are dropped, which leaves two.
        file.write(latin1 + "\r" + utf8 + "\n\n" + latin1 + "\r\n" + utf8 + "\r\n");
    }
    Rig rig;
    QVERIFY(rig.Show());
    rig.chosenFiles = {in, out};
    rig.Click(kLoadButton);
    auto* combo = rig.Control<QComboBox>(kPacketListCombo);
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->itemText(0), QString::fromLatin1(latin1));
    QCOMPARE(combo->itemText(1), QString::fromUtf8(utf8));
    // With the different Adr evened out, both lines read the same on screen, although their bytes
    // differ.
    QCOMPARE(combo->itemText(0), combo->itemText(1).replace("A0 10 02", "A0 10 01"));
    rig.Click(kSaveButton);
    // The original bytes come back in either encoding; only the line ends are made uniform, as
    // CRLF.
    QCOMPARE(ReadAll(out), latin1 + "\r\n" + utf8 + "\r\n");

    // Chosen and kept again, the Latin-1 comment keeps its byte.
    combo->setFocus(Qt::TabFocusReason);
    QTest::keyClick(combo, Qt::Key_Down);
    // Choosing the line hands the comment over as bytes, so e9 is still one byte and has not
    // become two.
    QCOMPARE(rig.dialog->Comment(), std::string("caf\xe9"));
    rig.Click(kAddRemButton);
    const PacketList& list = rig.dialog->ListModel().List();
    // Unlike loading, Add Rem keeps a line that is already listed, so the two equal lines stand
    // next to each other in the sorted list.
    QCOMPARE(list.Count(), std::size_t{3});
    QCOMPARE(list.At(0), latin1.toStdString());
    QCOMPARE(list.At(1), latin1.toStdString());
}

void PacketDialogTest::saveAndLoadThroughTheFileDialogs() {
    QTemporaryDir dir;
    const QString path = dir.filePath("typed name");
    Rig rig;
    // Replaces the rig's prepared answers by the window's own file dialog, which the driver then
    // operates.
    rig.dialog->SetChooseFile(
        [&rig](PacketDialog::FileChooserMode mode) { return rig.dialog->RunFileDialog(mode); });
    QVERIFY(rig.Show());
    rig.Type(1, "A0");
    rig.Click(kAddRemButton);

    test::ModalDriver driver;
    QString preset;
    bool settingsOk = false;
    bool presetAccepted = false;
    // Builds a step for the driver. A step returns true once it is finished and false to be called
    // again. The mode is copied into it because this function has returned by the time the step
    // runs; the other variables live in the test and are taken by reference.
    auto fillIn = [&](QFileDialog::AcceptMode mode) {
        return [&, mode](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) {
                return false;
            }
            // The dialog's name box is a child only when Qt draws the dialog itself, which the
            // check of DontUseNativeDialog below also asks for.
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            if (!name) {
                return false;
            }
            preset = name->text();
            // Accepting the preset pattern only filters the listing.
            static_cast<QDialog*>(dialog)->accept();
            // Had the pattern been taken as a file name, the dialog would be closed now. The step
            // records that and ends, so that the test fails instead of waiting.
            if (!dialog->isVisible()) {
                presetAccepted = true;
                return true;
            }
            // An empty default suffix keeps typed name from gaining an ending, and the overwrite
            // question has to stay switched on.
            settingsOk = dialog->acceptMode() == mode && dialog->defaultSuffix().isEmpty() &&
                         dialog->testOption(QFileDialog::DontUseNativeDialog) &&
                         !dialog->testOption(QFileDialog::DontConfirmOverwrite);
            name->setText(path);
            // QFileDialog makes accept() protected, while it is public in QDialog, hence the cast.
            // The call is virtual and still runs the file dialog's own version.
            static_cast<QDialog*>(dialog)->accept();
            // The dialog may still put its preset back while its folder loads: then try again.
            return !dialog->isVisible();
        };
    };
    driver.Then(fillIn(QFileDialog::AcceptSave));
    // The click returns only after the file dialog has closed, so the step had to be queued before
    // it.
    rig.Click(kSaveButton);
    QVERIFY(driver.Done());
    QCOMPARE(preset, QStringLiteral("*.pba"));
    QVERIFY(settingsOk);
    QVERIFY(!presetAccepted);
    QCOMPARE(ReadAll(path),
             QByteArray("A0  * 00 XX XX XX XX XX XX XX XX XX XX XX XX XX XX  ; \r\n"));

    Rig other;
    other.dialog->SetChooseFile(
        [&other](PacketDialog::FileChooserMode mode) { return other.dialog->RunFileDialog(mode); });
    QVERIFY(other.Show());
    // The same variables are filled again by this step, so the checks below speak of the load
    // dialog.
    driver.Then(fillIn(QFileDialog::AcceptOpen));
    other.Click(kLoadButton);
    QVERIFY(driver.Done());
    QCOMPARE(preset, QStringLiteral("*.pba"));
    QVERIFY(settingsOk);
    QVERIFY(!presetAccepted);
    QCOMPARE(other.Control<QComboBox>(kPacketListCombo)->count(), 1);

    // Cancel: nothing happens.
    driver.Then([](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (dialog) {
            dialog->reject();
        }
        // Any other modal window leaves the step waiting and untouched.
        return dialog != nullptr;
    });
    other.Click(kLoadButton);
    QVERIFY(driver.Done());
    QCOMPARE(other.Control<QComboBox>(kPacketListCombo)->count(), 1);
}

// Built without a rig, because a rig replaces the message callback and the box itself would not
// appear. The file dialog and the warning follow each other within one click, so both steps are
// queued first.
void PacketDialogTest::failedSaveThroughTheDialogShowsTheReason() {
    QTemporaryDir dir;
    const QString path = dir.filePath("missing/bank.pba");
    sim::Emulator emulator;
    test::SteppingCounter counter;
    BusAdapter bus(emulator, counter);
    WindowBuses buses(bus);
    PacketDialog dialog(buses.selection, emulator);
    dialog.SetChooseFile(
        [&](PacketDialog::FileChooserMode mode) { return dialog.RunFileDialog(mode); });
    dialog.show();
    test::ModalDriver driver;
    // First step: names a file in a folder that does not exist and accepts it. It repeats until
    // the file dialog has closed.
    driver.Then([&](QWidget* modal) {
        auto* files = qobject_cast<QFileDialog*>(modal);
        if (!files) {
            return false;
        }
        files->findChild<QLineEdit*>("fileNameEdit")->setText(path);
        static_cast<QDialog*>(files)->accept();
        return !files->isVisible();
    });
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* parent = nullptr;
    // Second step, for the warning that follows the failed save. A file dialog that is still open
    // is not a message box, so the step waits.
    driver.Then([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            return false;
        }
        // Text, icon and parent are copied before the click on OK, since the box need not exist
        // after it has closed.
        text = box->text();
        icon = box->icon();
        parent = box->parentWidget();
        box->button(QMessageBox::Ok)->click();
        return true;
    });
    QTest::mouseClick(dialog.findChild<QWidget*>("1054"), Qt::LeftButton);
    QVERIFY(driver.Done());
    QVERIFY2(text.contains(path), qPrintable(text));
    QVERIFY2(text.contains("No such file or directory"), qPrintable(text));
    QCOMPARE(icon, QMessageBox::Warning);
    // The warning belongs to the packet window, which keeps it in front of that window and blocks
    // it meanwhile.
    QCOMPARE(parent, &dialog);
    QVERIFY(!QFile::exists(path));
}

// Covers what was done before, how the window is closed and what the question is answered with. An
// empty question means that none may come; otherwise its last part counts the lines added since
// the last successful save.
void PacketDialogTest::endingAsksOnlyAboutLinesInNoFile_data() {
    QTest::addColumn<QString>("before");  // what the user did, in order
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("saveTo");  // the file chosen for the question's Save; "" cancels
    QTest::addColumn<QString>("question");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<int>("linesInFile");  // lines in the chosen file afterwards; -1 no file
    const int save = QMessageBox::Save;
    const int discard = QMessageBox::Discard;
    const int cancel = QMessageBox::Cancel;
    const QString one = "1 line added with Add Rem is in no file yet.";
    const QString two = "2 lines added with Add Rem are in no file yet.";
    QTest::newRow("nothing added: Exit") << ""
                                         << "exit" << cancel << ""
                                         << "" << true << -1;
    QTest::newRow("only loaded: Escape") << "load"
                                         << "escape" << cancel << ""
                                         << "" << true << -1;
    QTest::newRow("added and saved: close box") << "add save"
                                                << "close" << cancel << ""
                                                << "" << true << -1;
    QTest::newRow("added, Cancel on Exit") << "add"
                                           << "exit" << cancel << "" << one << false << -1;
    QTest::newRow("added, Cancel on Escape in the comment")
        << "add add"
        << "escape" << cancel << "" << two << false << -1;
    QTest::newRow("added, Cancel on the close box")
        << "add"
        << "close" << cancel << "" << one << false << -1;
    QTest::newRow("added, Discard") << "add add"
                                    << "exit" << discard << "" << two << true << -1;
    // Two lines are added and the answer is Save, so the window closes and the chosen file holds
    // both.
    QTest::newRow("added, Save") << "add add"
                                 << "close" << save << "kept.pba" << two << true << 2;
    // Save was answered but no file chosen, so nothing is stored and the window has to stay open.
    QTest::newRow("added, Save, file choice cancelled")
        << "add"
        << "exit" << save << "" << one << false << -1;
    QTest::newRow("added, Save fails")
        << "add"
        << "escape" << save << "missing/kept.pba" << one << false << -1;
    // The save in the middle settles the first line, so the question speaks of one line although
    // two are listed.
    QTest::newRow("saved, then added again") << "add save add"
                                             << "exit" << cancel << "" << one << false << -1;
    // A save that failed must not mark the lines as stored; the question still comes.
    QTest::newRow("a failed Save saves nothing") << "add failedsave"
                                                 << "exit" << cancel << "" << one << false << -1;
}

void PacketDialogTest::endingAsksOnlyAboutLinesInNoFile() {
    QFETCH(QString, before);
    QFETCH(QString, how);
    QFETCH(int, answer);
    QFETCH(QString, saveTo);
    QFETCH(QString, question);
    QFETCH(bool, closes);
    QFETCH(int, linesInFile);
    QTemporaryDir dir;
    const QString loaded = dir.filePath("loaded.pba");
    {
        QFile file(loaded);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Loaded lines are in a file by nature, so this one must not lead to a question.
        file.write("A0 10 55  ; from a file\r\n");
    }
    Rig rig;
    QVERIFY(rig.Show());
    int added = 0;
    for (const QString& step : before.split(' ', Qt::SkipEmptyParts)) {
        if (step == "add") {
            // Field 3 gets 10, then 11 and so on, so the added lines differ from each other.
            rig.Type(3, QString::number(10 + added++));
            rig.Click(kAddRemButton);
        } else if (step == "save") {
            rig.chosenFiles = {dir.filePath("saved.pba")};
            rig.Click(kSaveButton);
        } else if (step == "failedsave") {
            rig.chosenFiles = {dir.filePath("missing/saved.pba")};
            rig.Click(kSaveButton);
        } else if (step == "load") {
            rig.chosenFiles = {loaded};
            rig.Click(kLoadButton);
        }
    }
    const int listed = rig.Control<QComboBox>(kPacketListCombo)->count();
    // Drops the warning of a failed save during the preparation, so that the count below is about
    // the closing alone.
    rig.messages.clear();
    rig.saveAnswer = static_cast<QMessageBox::StandardButton>(answer);
    rig.chosenFiles = {};
    // With no file name the queue stays empty, and the rig answers the question's Save with a
    // cancelled choice.
    if (!saveTo.isEmpty()) {
        rig.chosenFiles = {dir.filePath(saveTo)};
    }
    QSignalSpy rejected(rig.dialog.get(), &QDialog::rejected);
    if (how == "exit") {
        rig.Click(kExitButton);
    } else if (how == "escape") {
        rig.Control(kCommentEdit)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(rig.Control(kCommentEdit), Qt::Key_Escape);
    } else {
        rig.dialog->close();
    }

    if (question.isEmpty()) {
        QVERIFY2(rig.saveQuestions.isEmpty(), qPrintable(rig.saveQuestions.join('\n')));
    } else {
        // Compares the whole list, so the question must have come exactly once and with these
        // three texts.
        QCOMPARE(rig.saveQuestions,
                 QStringList{ApplicationTitle() + " | Save the list before the program ends? | " +
                             question});
    }
    QCOMPARE(rejected.count(), closes ? 1 : 0);
    QCOMPARE(rig.dialog->isVisible(), !closes);
    // Whatever the answer, the list and the window's texts are as they were.
    QCOMPARE(rig.Control<QComboBox>(kPacketListCombo)->count(), listed);
    const QString chosen = dir.filePath(saveTo);
    if (linesInFile < 0) {
        QVERIFY(saveTo.isEmpty() || !QFile::exists(chosen));
    } else {
        // The saved file ends each line with CRLF, so counting these gives the number of lines.
        QCOMPARE(ReadAll(chosen).count("\r\n"), linesInFile);
        QCOMPARE(rig.dialog->UnsavedLines(), 0);
    }
    // A failed save is reported once and names the file, in addition to the question that came
    // before.
    if (saveTo.startsWith("missing")) {
        QCOMPARE(rig.messages.size(), std::size_t{1});
        QVERIFY2(rig.messages[0].text.contains(chosen), qPrintable(rig.messages[0].text));
    }
    if (!closes) {
        // Kept: asked again at the next try, and ended once the answer is Discard.
        rig.saveAnswer = QMessageBox::Discard;
        rig.Click(kExitButton);
        // One question from the first try and one from this; the lines were still unsaved, so the
        // second try asks as well.
        QCOMPARE(rig.saveQuestions.size(), 2);
        QVERIFY(!rig.dialog->isVisible());
    }
}

// The box opens with Save as its default button, so Enter saves and closes. Escape and the box's
// own close box count as Cancel and keep the window.
void PacketDialogTest::theQuestionBoxOffersSaveDiscardAndCancel_data() {
    QTest::addColumn<QString>("press");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Discard") << "discard" << true;
    QTest::newRow("Cancel") << "cancel" << false;
    QTest::newRow("Escape") << "escape" << false;
    QTest::newRow("the box's close box") << "close" << false;
    QTest::newRow("Enter saves") << "enter" << true;
}

// The window's own question box, driven through its buttons.
void PacketDialogTest::theQuestionBoxOffersSaveDiscardAndCancel() {
    QFETCH(QString, press);
    QFETCH(bool, closes);
    QTemporaryDir dir;
    sim::Emulator emulator;
    test::SteppingCounter counter;
    BusAdapter bus(emulator, counter);
    WindowBuses buses(bus);
    PacketDialog dialog(buses.selection, emulator);
    // The file choice is answered at once with a fixed name, so the question box is the only modal
    // window in this test.
    dialog.SetChooseFile(
        [&](PacketDialog::FileChooserMode) { return std::optional(dir.filePath("kept.pba")); });
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // Adds one line that is in no file; without it the window would close without a question.
    dialog.findChild<QPushButton*>(QString::number(kAddRemButton))->click();
    test::ModalDriver driver;
    QStringList buttons;
    QString title;
    driver.Then([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            return false;
        }
        title = box->windowTitle();
        for (QAbstractButton* b : box->buttons()) {
            buttons << b->text();
        }
        if (press == "discard") {
            box->button(QMessageBox::Discard)->click();
        } else if (press == "cancel") {
            box->button(QMessageBox::Cancel)->click();
        } else if (press == "escape") {
            QTest::keyClick(box, Qt::Key_Escape);
        } else if (press == "enter") {
            QTest::keyClick(box, Qt::Key_Return);
        } else {
            box->close();
        }
        return true;
    });
    // Blocks until the driver has pressed a button in the box, and has closed the window by then
    // if the answer allows it.
    dialog.findChild<QPushButton*>(QString::number(kExitButton))->click();
    QVERIFY(driver.Done());
    QCOMPARE(title, ApplicationTitle());
    buttons.sort();
    QCOMPARE(buttons.size(), 3);
    // Button texts may carry an ampersand for their shortcut letter, which is removed before the
    // comparison.
    QVERIFY2(buttons.join(' ').remove('&').contains("Save"), qPrintable(buttons.join(' ')));
    QCOMPARE(dialog.isVisible(), !closes);
    // Only Enter chooses Save, so in the other rows the file must not exist.
    QCOMPARE(QFile::exists(dir.filePath("kept.pba")), press == "enter");
}

void PacketDialogTest::aScreenReadersByteNumberIsTheBusLogsAndTheBenchs_data() {
    QTest::addColumn<int>("k");
    QTest::newRow("Dev") << 1;
    QTest::newRow("Adr") << 2;
    QTest::newRow("first data field") << 3;
    QTest::newRow("fifth data field") << 7;
    QTest::newRow("last field") << 16;
}

// The number a screen reader gives field k, set as the fault bench's "No acknowledge from
// byte", refuses exactly the byte that field k puts on the bus.
void PacketDialogTest::aScreenReadersByteNumberIsTheBusLogsAndTheBenchs() {
    QFETCH(int, k);
    // This first rig is used just for the name and is gone at the end of the line; the text is a
    // copy. The fault can then be set before the second rig is built.
    const QString name = Rig().Field(k)->accessibleName();
    const QRegularExpressionMatch number = QRegularExpression("^Byte (\\d+), ").match(name);
    QVERIFY2(number.hasMatch(), qPrintable(name));
    sim::Faults faults;
    faults.noAckFromByte = number.captured(1).toInt();
    Rig rig(faults);
    QVERIFY(rig.Show());
    for (int field = 1; field <= kFieldCount; ++field) {
        // Each field gets its own value, A0 in field 1 and 10 hex plus the field's number
        // elsewhere, so the last byte on the bus tells which field it came from. Field 7 holds 17.
        rig.Type(field, QString::fromStdString(FormatHex(field == 1 ? 0xA0 : 0x10 + field)));
    }
    rig.emulator.ClearTrace();
    rig.Click(kSendButton);
    std::vector<bool> acknowledged;
    std::vector<int> values;
    for (const BusEvent& e : rig.emulator.BusTrace()) {
        if (e.kind == BusEvent::Kind::Byte) {
            acknowledged.push_back(e.acknowledged);
            values.push_back(e.value);
        }
    }
    // Sending stops at the first byte without an acknowledge: the one from field k.
    QCOMPARE(static_cast<int>(values.size()), k);
    // For the row with field 7 the name says byte 6, as counting starts at 0 with Dev. Seven bytes
    // go out, the last being 17 hex, and that one is refused.
    QCOMPARE(values.back(), k == 1 ? 0xA0 : 0x10 + k);
    QVERIFY(!acknowledged.back());
    QCOMPARE(std::count(acknowledged.begin(), acknowledged.end(), false), 1);
}

// The name must follow the selection and the value. Bytes count from 0 and fields from 1, so radio
// button 5 speaks of byte 4.
void PacketDialogTest::theSliderSaysWhichFieldItSetsInHex() {
    Rig rig;
    QVERIFY(rig.Show());
    auto* slider = rig.Control<QSlider>(kSlider);
    QCOMPARE(slider->accessibleName(),
             QStringLiteral("Value of byte 0, Dev, the device address: 00 hex"));
    rig.Click(kFirstRadio + 4);
    // Field 5 is empty, so the name leaves the value out instead of giving the slider's position.
    QCOMPARE(slider->accessibleName(), QStringLiteral("Value of byte 4, data"));
    slider->setFocus(Qt::TabFocusReason);
    // The slider is still at 0, as an empty field does not move it. 200 single steps lead to 200,
    // which is C8 in hex.
    for (int i = 0; i < 200; ++i) {
        QTest::keyClick(slider, Qt::Key_Right);
    }
    QCOMPARE(rig.Field(5)->text(), QStringLiteral("C8"));
    QCOMPARE(slider->accessibleName(), QStringLiteral("Value of byte 4, data: C8 hex"));
    rig.Type(7, "5a");
    rig.Click(kFirstRadio + 6);
    QCOMPARE(slider->accessibleName(), QStringLiteral("Value of byte 6, data: 5A hex"));
}

// The targets that do not handle files themselves must let the drop through to the window, and the
// edit boxes must not take a file's address as text.
void PacketDialogTest::droppedFilesLoadWhereverTheyLand_data() {
    QTest::addColumn<QString>("target");     // a control id, or "window" for the background
    QTest::addColumn<QStringList>("files");  // dropped as file URLs; "text:" drops plain text
    QTest::addColumn<bool>("taken");         // someone under the pointer took the drop
    QTest::addColumn<int>("lines");          // in the list afterwards
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("comment");  // afterwards
    const QStringList a{"a.pba"};
    QTest::newRow("on the background") << "window" << a << true << 2 << ""
                                       << "note";
    QTest::newRow("on the comment") << "1034" << a << true << 2 << ""
                                    << "note";
    QTest::newRow("on a byte field") << "1003" << a << true << 2 << ""
                                     << "note";
    QTest::newRow("on the list") << "1033" << a << true << 2 << ""
                                 << "note";
    QTest::newRow("on a button") << "1036" << a << true << 2 << ""
                                 << "note";
    QTest::newRow("on the slider") << "1032" << a << true << 2 << ""
                                   << "note";
    // Each file has two lines and one of them is in both, so three remain.
    QTest::newRow("two files") << "window" << QStringList{"a.pba", "b.pba"} << true << 3 << ""
                               << "note";
    // The drop is accepted because the address is that of a local file; that it cannot be read is
    // found out only while loading, and gives a warning.
    QTest::newRow("a file that is gone")
        << "1034" << QStringList{"gone.pba"} << true << 0 << "gone.pba"
        << "note";
    // Plain text belongs to the edit box under the pointer and lands before note, where the drop
    // point lies.
    QTest::newRow("text on the comment stays text")
        << "1034" << QStringList{"text:abc"} << true << 0 << ""
        << "abcnote";
    QTest::newRow("a web address is no file")
        << "window" << QStringList{"http://example.org/a.pba"} << false << 0 << ""
        << "note";
}

void PacketDialogTest::droppedFilesLoadWhereverTheyLand() {
    QFETCH(QString, target);
    QFETCH(QStringList, files);
    QFETCH(bool, taken);
    QFETCH(int, lines);
    QFETCH(QString, warning);
    QFETCH(QString, comment);
    QTemporaryDir dir;
    for (const auto& [name, bytes] :
         {std::pair{"a.pba", QByteArray("A0 10 55  ; first\r\nA0 11 66  ; second\r\n")},
          std::pair{"b.pba", QByteArray("A0 10 55  ; first\r\nB0 00 01  ; third\r\n")}}) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    Rig rig;
    QVERIFY(rig.Show());
    rig.Control<QLineEdit>(kCommentEdit)->setText("note");
    rig.Type(3, "42");
    const QStringList fieldsBefore = FieldTextsOnScreen(rig);
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& f : files) {
        if (f.startsWith("text:")) {
            mime.setText(f.mid(5));
        } else {
            // A name with a scheme is used as it stands; the others become local file addresses in
            // the temporary folder, whether the file exists or not.
            urls << (f.contains("://") ? QUrl(f) : QUrl::fromLocalFile(dir.filePath(f)));
        }
    }
    if (!urls.isEmpty()) {
        mime.setUrls(urls);
        // What file managers also offer: the addresses as text.
        mime.setText(urls.front().toString());
    }
    QWidget* at = target == "window" ? rig.dialog.get() : rig.Control(target);
    QCOMPARE(DragAndDrop(at, mime), taken);
    auto* combo = rig.Control<QComboBox>(kPacketListCombo);
    if (warning.isEmpty()) {
        // The files may be loaded after the drop event has returned, so the count is waited for.
        QTRY_COMPARE(combo->count(), lines);
        // Where 0 lines are expected the wait above ends at once. Letting the event loop settle
        // gives an unwanted load or a late message the time to appear.
        QVERIFY(pcmd::test::EventLoopSettled());
        QVERIFY(rig.messages.empty());
    } else {
        QTRY_COMPARE(rig.messages.size(), std::size_t{1});
        QVERIFY2(rig.messages[0].text.contains(dir.filePath(warning)),
                 qPrintable(rig.messages[0].text));
        QCOMPARE(rig.messages[0].icon, QMessageBox::Warning);
    }
    QCOMPARE(combo->count(), lines);
    // As with the Load button, no line is selected and the fields are not changed.
    QCOMPARE(combo->currentIndex(), -1);
    QCOMPARE(FieldTextsOnScreen(rig), fieldsBefore);
    QCOMPARE(rig.Control<QLineEdit>(kCommentEdit)->text(), comment);
    if (lines > 0) {
        QCOMPARE(combo->itemText(0), QStringLiteral("A0 10 55  ; first"));
    }
    // Loaded lines are in a file already: ending asks nothing.
    rig.Click(kExitButton);
    QVERIFY(rig.saveQuestions.isEmpty());
}

// Pairs two ways of opening the box with four ways of closing it; any of them must leave the
// window and its fields as they were.
void PacketDialogTest::aboutBoxFromF1AndContextMenu_data() {
    QTest::addColumn<QString>("opener");
    QTest::addColumn<QString>("closer");
    QTest::newRow("F1, OK clicked") << "F1"
                                    << "ok";
    QTest::newRow("F1, Enter") << "F1"
                               << "enter";
    QTest::newRow("context menu item, Escape") << "menu"
                                               << "escape";
    QTest::newRow("context menu item, close box") << "menu"
                                                  << "close";
}

void PacketDialogTest::aboutBoxFromF1AndContextMenu() {
    QFETCH(QString, opener);
    QFETCH(QString, closer);
    Rig rig;
    QVERIFY(rig.Show());
    rig.Type(4, "12");
    const QStringList fieldsBefore = FieldTextsOnScreen(rig);
    test::ModalDriver driver;
    QString caption, version, notice;
    QWidget* parent = nullptr;
    driver.Then([&](QWidget* modal) {
        auto* about = qobject_cast<AboutDialog*>(modal);
        if (!about) {
            return false;
        }
        // The texts are read before the box is closed, because it may not exist once the opening
        // call has returned.
        caption = about->windowTitle();
        version = about->findChild<QLabel*>("versionLabel")->text();
        notice = about->findChild<QLabel*>("noticeLabel")->toolTip();
        parent = about->parentWidget();
        auto* ok = about->findChild<QPushButton*>("1");
        if (closer == "ok") {
            ok->click();
        } else if (closer == "enter") {
            QTest::keyClick(about, Qt::Key_Return);
        } else if (closer == "escape") {
            QTest::keyClick(about, Qt::Key_Escape);
        } else {
            about->close();
        }
        return true;
    });
    if (opener == "F1") {
        QTest::keyClick(rig.Field(4), Qt::Key_F1);
    } else {
        const QList<QAction*> actions = rig.dialog->actions();
        // With this policy Qt builds the context menu from the widget's actions, so triggering the
        // action below does the same as choosing the menu item.
        QCOMPARE(rig.dialog->contextMenuPolicy(), Qt::ActionsContextMenu);
        QAction* about = nullptr;
        for (QAction* a : actions) {
            if (a->text() == QStringLiteral("&About Velmo4...")) {
                about = a;
            }
        }
        // Ends the test when no action has this text, before the null pointer is used.
        QVERIFY(about);
        about->trigger();
    }
    QVERIFY(driver.Done());
    QCOMPARE(caption, QStringLiteral("About "));
    QCOMPARE(version, QStringLiteral("PC Version 1.02"));
    // The notice carries the description of the port the window was built with, here the
    // emulator's.
    QVERIFY2(notice.contains(QString::fromStdString(rig.emulator.Description())),
             qPrintable(notice));
    QCOMPARE(parent, rig.dialog.get());
    QVERIFY(rig.dialog->isVisible());
    QCOMPARE(FieldTextsOnScreen(rig), fieldsBefore);
}

void PacketDialogTest::hugeLineLoadsAndTheListStaysUsable() {
    // A line far longer than any text layout handles in time, and a short one after it.
    constexpr qsizetype kLineBytes = qsizetype{300} << 20;
    const QByteArray shortLine = "B0  * 00 XX XX XX XX XX XX XX XX XX XX XX XX XX XX  ; ok";
    QTemporaryDir dir;
    const QString path = dir.filePath("huge.pba");
    {
        // Both texts in the next replacement are six bytes long, so the line keeps its length of
        // 300 MiB and begins like a packet.
        QByteArray huge(kLineBytes, 'A');
        huge.replace(0, 6, "A0 11 ");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The four extra bytes are the two line ends. A short write, on a full disk for instance,
        // fails here and not later as a puzzling count.
        QCOMPARE(file.write(huge + "\r\n" + shortLine + "\r\n"), kLineBytes + shortLine.size() + 4);
    }
    Rig rig;
    QVERIFY(rig.Show());
    QElapsedTimer timer;
    timer.start();
    rig.chosenFiles = {path};
    rig.Click(kLoadButton);
    const qint64 loaded = timer.restart();

    QVERIFY(rig.messages.empty());
    const PacketList& list = rig.dialog->ListModel().List();
    QCOMPARE(list.Count(), std::size_t{2});
    // The list keeps the line whole; only what is shown of it is shortened.
    QCOMPARE(list.At(0).size(), static_cast<std::size_t>(kLineBytes));
    auto* combo = rig.Control<QComboBox>(kPacketListCombo);
    combo->showPopup();
    QTRY_VERIFY(combo->view()->isVisible());
    const QString shown = combo->view()->model()->index(0, 0).data().toString();
    // The popup shows the first part of the line and one more character, an ellipsis, which spares
    // the view from laying out 300 MiB.
    QCOMPARE(shown.size(), kShownItemLength + 1);
    QVERIFY(shown.endsWith(QChar(0x2026)));
    QCOMPARE(combo->view()->model()->index(1, 0).data().toString(), QString::fromLatin1(shortLine));

    // Choosing the short line works as before, with the huge one above it in the list.
    QTest::keyClick(combo->view(), Qt::Key_Down);
    QTest::keyClick(combo->view(), Qt::Key_Return);
    // Waits for the popup to close before the result of the choice is checked.
    QTRY_VERIFY(!combo->view()->isVisible());
    QCOMPARE(combo->currentIndex(), 1);
    QCOMPARE(rig.dialog->Fields()[0], std::string("B0"));
    QCOMPARE(rig.dialog->Comment(), std::string("ok"));
    const qint64 used = timer.restart();

    // Choosing the huge line fills the fields from its bytes, as for any line.
    combo->showPopup();
    QTRY_VERIFY(combo->view()->isVisible());
    QTest::keyClick(combo->view(), Qt::Key_Up);
    QTest::keyClick(combo->view(), Qt::Key_Return);
    QTRY_VERIFY(!combo->view()->isVisible());
    QCOMPARE(combo->currentIndex(), 0);
    // Parses the stored line once more and compares it with the window, so no expected texts have
    // to be written out for it.
    const ParsedPacketLine parsed = ParsePacketLine(list.At(0));
    QCOMPARE(rig.dialog->Fields(), parsed.fields);
    // Compares the lengths alone, as the comment of such a line may be huge as well.
    QCOMPARE(rig.dialog->Comment().size(), parsed.comment.size());
    const qint64 chosen = timer.elapsed();
    // The times are printed for the reader and have no limit, so a slow machine does not fail the
    // test.
    qInfo("chosen in %lld ms, comment %zu bytes", static_cast<long long>(chosen),
          parsed.comment.size());
    qInfo("a %lld MiB line: loaded in %lld ms, list opened and used in %lld ms",
          static_cast<long long>(kLineBytes >> 20), static_cast<long long>(loaded),
          static_cast<long long>(used));
}

PCMD_QTEST_CLASS(PacketDialogTest)
#include "PacketDialogTest.moc"
