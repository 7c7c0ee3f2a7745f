#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QtTest>
#include <set>

#include "app/AboutDialog.h"
#include "app/DialogLayout.h"
#include "app/PacketDialog.h"
#include "bus/sim/Emulator.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/QtTestMain.h"

using namespace pcmd;

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for the slot of
// the same name without the suffix, which then runs once per row, so both names of a pair must
// change together.
class DialogLayoutTest : public QObject {
    Q_OBJECT

  private slots:
    void mulDivRounds_data();
    void mulDivRounds();
    void dialogFontHasTheOriginalBaseUnits();
    void controlsSitWhereTheTableSays_data();
    void controlsSitWhereTheTableSays();
    void everyTemplateControlIsBuiltAsDeclared();
    void windowFrameAndSize();
    void controlsHaveAccessibleNames_data();
    void controlsHaveAccessibleNames();
    void everyShownControlHasItsOwnAccessibleName();
    void aboutBoxLayout();
};

void DialogLayoutTest::mulDivRounds_data() {
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("c");
    QTest::addColumn<int>("expected");
    QTest::newRow("exact") << 8 << 6 << 4 << 12;
    // 1 * 6 / 4 is 1.5, so a plain integer division would give 1 here instead of 2.
    QTest::newRow("half rounds up") << 1 << 6 << 4 << 2;
    QTest::newRow("below half rounds down") << 3 << 13 << 8 << 5;
    QTest::newRow("above half rounds up") << 5 << 13 << 8 << 8;
    // -3 * 6 / 4 is -4.5 and becomes -5. Adding a half and rounding down, which works for positive
    // values, would give -4.
    QTest::newRow("negative half rounds away from zero") << -3 << 6 << 4 << -5;
    // The product is 6,000,000,000, more than a 32-bit int holds, so the multiplication needs a
    // wider type before the division by 1000 brings it back into range.
    QTest::newRow("large product does not overflow") << 2000000 << 3000 << 1000 << 6000000;
}

void DialogLayoutTest::mulDivRounds() {
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(int, c);
    QFETCH(int, expected);
    QCOMPARE(MulDiv(a, b, c), expected);
}

void DialogLayoutTest::dialogFontHasTheOriginalBaseUnits() {
    // The pixel rectangles in this class hold for this font alone. With other base units the same
    // dialog units give other pixels, so look here first when the layout tests fail together.
    const DialogBaseUnits base = BaseUnitsOf(DialogFont());
    QCOMPARE(base.x, 6);
    QCOMPARE(base.y, 13);
}

void DialogLayoutTest::controlsSitWhereTheTableSays_data() {
    // Pixel rectangles worked out by hand from the dialog units with base units 6 x 13.
    QTest::addColumn<QString>("name");
    // One horizontal unit is 6/4 pixel and one vertical unit 13/8 pixel. A button of 50 x 14 units
    // comes to 75 x 23: 50 * 6 / 4 = 75, and 14 * 13 / 8 = 22.75, which rounds up.
    QTest::addColumn<QRect>("expected");
    QTest::newRow("Reset PCF") << "1037" << QRect(405, 228, 75, 23);
    QTest::newRow("Exit") << "2" << QRect(407, 267, 75, 23);
    // Fields count from 1 and their names from 1000, so field 16 is 1015. The radios run from
    // 1016, which makes field 3's radio 1018, and the address boxes start at field 3 with 1040,
    // which makes field 16's box 1053.
    QTest::newRow("Dev field") << "1000" << QRect(23, 59, 23, 21);
    QTest::newRow("field 16") << "1015" << QRect(450, 59, 23, 21);
    QTest::newRow("radio of field 3") << "1018" << QRect(80, 31, 23, 21);
    QTest::newRow("address box of field 3") << "1040" << QRect(80, 11, 23, 21);
    QTest::newRow("address box of field 16") << "1053" << QRect(450, 11, 23, 21);
    QTest::newRow("editor group box") << "editorGroup" << QRect(9, 0, 474, 128);
    QTest::newRow("slider") << "1032" << QRect(23, 91, 321, 26);
    QTest::newRow("comment") << "1034" << QRect(9, 133, 410, 20);
    QTest::newRow("Add Rem") << "1035" << QRect(425, 132, 59, 21);
    QTest::newRow("Send") << "1036" << QRect(426, 93, 47, 21);
    QTest::newRow("status box") << "1038" << QRect(402, 203, 84, 57);
    QTest::newRow("Online") << "1039" << QRect(354, 96, 54, 16);
    QTest::newRow("Dev label") << "devLabel" << QRect(23, 16, 24, 16);
    QTest::newRow("Adr label") << "adrLabel" << QRect(51, 16, 21, 16);
    QTest::newRow("Save") << "1054" << QRect(308, 228, 75, 23);
    QTest::newRow("Load") << "1055" << QRect(309, 267, 75, 23);
}

void DialogLayoutTest::controlsSitWhereTheTableSays() {
    QFETCH(QString, name);
    QFETCH(QRect, expected);
    sim::Emulator emulator;
    test::SteppingCounter counter;
    BusAdapter bus(emulator, counter);
    WindowBuses buses(bus);
    // The dialog is not shown in this test, so the rectangles must be in place as soon as it is
    // constructed.
    PacketDialog dialog(buses.selection, emulator);
    auto* widget = dialog.findChild<QWidget*>(name);
    QVERIFY2(widget, qPrintable(name));
    QCOMPARE(widget->geometry(), expected);
}

void DialogLayoutTest::everyTemplateControlIsBuiltAsDeclared() {
    sim::Emulator emulator;
    test::SteppingCounter counter;
    BusAdapter bus(emulator, counter);
    WindowBuses buses(bus);
    PacketDialog dialog(buses.selection, emulator);
    // isVisible() is false for the children of a hidden window, so the kHidden check at the end of
    // the loop needs the dialog on screen.
    dialog.show();
    const DialogBaseUnits base = BaseUnitsOf(DialogFont());
    std::set<QString> names;
    for (const ControlTemplate& c : MainWindowTemplate()) {
        // insert().second is false for a name that is in the set already. findChild returns a
        // single match, so of two controls with one name the second would go unchecked.
        QVERIFY2(names.insert(c.name).second, qPrintable(c.name));
        if (c.id != kNoId) {
            QCOMPARE(c.name, QString::number(c.id));
        }
        auto* widget = dialog.findChild<QWidget*>(c.name);
        QVERIFY2(widget, qPrintable(c.name));
        QRect expected = DluToPixels(base, c.x, c.y, c.width, c.height);
        // A new ControlKind needs its own case below, since kind stays null without one.
        const char* kind = nullptr;
        switch (c.kind) {
            case ControlKind::DefaultButton:
            case ControlKind::Button:
                kind = "QPushButton";
                // Both button kinds share this case. The comparison demands the default mark on a
                // DefaultButton and its absence on a plain Button.
                QCOMPARE(static_cast<QPushButton*>(widget)->isDefault(),
                         c.kind == ControlKind::DefaultButton);
                break;
            case ControlKind::GroupBox:
                kind = "QGroupBox";
                break;
            case ControlKind::Slider:
                kind = "QSlider";
                QCOMPARE(static_cast<QSlider*>(widget)->orientation(), Qt::Horizontal);
                QCOMPARE(static_cast<QSlider*>(widget)->tickPosition(), QSlider::NoTicks);
                break;
            case ControlKind::DropDownList:
                kind = "QComboBox";
                QVERIFY(static_cast<QComboBox*>(widget)->isEditable());
                // The height declared for a drop-down list is not that of the closed box, so the
                // widget's own size hint takes its place. Position and width still come from the
                // template.
                expected.setHeight(widget->sizeHint().height());
                break;
            case ControlKind::Edit:
                kind = "QLineEdit";
                QCOMPARE(static_cast<QLineEdit*>(widget)->isReadOnly(), (c.flags & kReadOnly) != 0);
                break;
            case ControlKind::CheckBox:
                kind = "QCheckBox";
                break;
            case ControlKind::Label:
                kind = "QLabel";
                break;
            case ControlKind::Radio:
                kind = "QRadioButton";
                break;
        }
        // inherits() accepts subclasses too, so the dialog may use classes of its own derived from
        // these Qt classes.
        QVERIFY2(widget->inherits(kind), qPrintable(c.name));
        QCOMPARE(widget->geometry(), expected);
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            QCOMPARE(button->text(), c.caption);
        }
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            QCOMPARE(label->text(), c.caption);
        }
        QCOMPARE(widget->isVisible(), (c.flags & kHidden) == 0);
        QCOMPARE(widget->isEnabled(), (c.flags & kDisabled) == 0);
        // Just the TabFocus bit is compared: a control without kTabStop may still take the focus
        // by a click or the wheel, as the slider does.
        QCOMPARE((widget->focusPolicy() & Qt::TabFocus) != 0, (c.flags & kTabStop) != 0);
    }
    // The loop sees what the template holds and no more, so a control dropped from the template
    // would pass unnoticed without this count. Adjust it when controls are added or removed.
    QCOMPARE(names.size(), std::size_t{60});
}

void DialogLayoutTest::windowFrameAndSize() {
    sim::Emulator emulator;
    test::SteppingCounter counter;
    BusAdapter bus(emulator, counter);
    WindowBuses buses(bus);
    PacketDialog dialog(buses.selection, emulator);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Packet Command  for Velmo3"));
    // Equal minimum and maximum sizes are what keeps the user from resizing the window.
    QCOMPARE(dialog.minimumSize(), QSize(491, 299));
    QCOMPARE(dialog.maximumSize(), QSize(491, 299));
    const Qt::WindowFlags flags = dialog.windowFlags();
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    dialog.show();
    const QRect screen = dialog.screen()->availableGeometry();
    // One pixel of play is left because the centre of an odd width or height has to be rounded.
    QVERIFY(qAbs(dialog.frameGeometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(dialog.frameGeometry().center().y() - screen.center().y()) <= 1);
}

namespace {

// Reads the name through the accessibility interface, which falls back to the caption for a button
// without a name of its own. An object without an interface yields a marker text, so a comparison
// fails with something readable instead of using a null pointer.
QString AccessibleName(QObject* object) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    return accessible ? accessible->text(QAccessible::Name) : QStringLiteral("<none>");
}

}  // namespace

void DialogLayoutTest::controlsHaveAccessibleNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // The spoken numbers count from 0 and the fields from 1: field k is byte k - 1, so field 7,
    // whose object name is 1006, is spoken as byte 6.
    QTest::newRow("Dev field") << "1000"
                               << "Byte 0, Dev, the device address";
    QTest::newRow("Adr field") << "1001"
                               << "Byte 1, Adr, the register address";
    QTest::newRow("field 3") << "1002"
                             << "Byte 2, data";
    QTest::newRow("field 7") << "1006"
                             << "Byte 6, data";
    QTest::newRow("field 16") << "1015"
                              << "Byte 15, data";
    QTest::newRow("hidden Dev radio") << "1016"
                                      << "Select byte 0, Dev, the device address";
    QTest::newRow("radio of field 7") << "1022"
                                      << "Select byte 6, data";
    QTest::newRow("radio of field 16") << "1031"
                                       << "Select byte 15, data";
    QTest::newRow("address box of field 3") << "1040"
                                            << "Register address of byte 2, data";
    QTest::newRow("address box of field 7") << "1044"
                                            << "Register address of byte 6, data";
    QTest::newRow("address box of field 16") << "1053"
                                             << "Register address of byte 15, data";
    // This is the slider's name before the window is shown. Once it is on screen the name tells
    // the selected byte and its value, which PacketDialogTest checks.
    QTest::newRow("slider") << "1032"
                            << "Byte value";
    QTest::newRow("list") << "1033"
                          << "Packet list";
    QTest::newRow("comment") << "1034"
                             << "Comment";
    QTest::newRow("editor group box") << "editorGroup"
                                      << "Message";
    QTest::newRow("Reset PCF keeps its caption") << "1037"
                                                 << "Reset PCF";
    QTest::newRow("Add Rem keeps its caption") << "1035"
                                               << "Add Rem";
    QTest::newRow("Online keeps its caption") << "1039"
                                              << "Online";
    QTest::newRow("Exit keeps its caption") << "2"
                                            << "Exit";
}

void DialogLayoutTest::controlsHaveAccessibleNames() {
    QFETCH(QString, name);
    QFETCH(QString, expected);
    sim::Emulator emulator;
    test::SteppingCounter counter;
    BusAdapter bus(emulator, counter);
    WindowBuses buses(bus);
    PacketDialog dialog(buses.selection, emulator);
    auto* widget = dialog.findChild<QWidget*>(name);
    QVERIFY2(widget, qPrintable(name));
    QCOMPARE(AccessibleName(widget), expected);
    // The list's edit box is what has the focus in the list; it carries the name as well.
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        QCOMPARE(AccessibleName(combo->lineEdit()), expected);
    }
}

void DialogLayoutTest::everyShownControlHasItsOwnAccessibleName() {
    sim::Emulator emulator;
    test::SteppingCounter counter;
    BusAdapter bus(emulator, counter);
    WindowBuses buses(bus);
    PacketDialog dialog(buses.selection, emulator);
    dialog.show();
    std::set<QString> seen;
    for (const ControlTemplate& c : MainWindowTemplate()) {
        auto* widget = dialog.findChild<QWidget*>(c.name);
        QVERIFY2(widget, qPrintable(c.name));
        // A hidden control is not offered to the user, so its name is free to repeat another one.
        if (!widget->isVisible()) {
            continue;
        }
        const QString spoken = AccessibleName(widget);
        QVERIFY2(!spoken.isEmpty(), qPrintable(c.name));
        QVERIFY2(seen.insert(spoken).second, qPrintable(c.name + ": " + spoken));
    }
}

void DialogLayoutTest::aboutBoxLayout() {
    QWidget owner;
    owner.setGeometry(100, 100, 600, 400);
    owner.show();
    // A short port line keeps the box at its own size.
    {
        AboutDialog small(QStringLiteral("simulated"), &owner);
        QCOMPARE(small.size(), QSize(353, 80));
    }
    const QString port = QStringLiteral(
        "simulated at 0x378 with a PCF8584, a very long description that cannot fit");
    AboutDialog about(port, &owner);
    about.show();
    QCOMPARE(about.windowTitle(), QStringLiteral("About "));
    // As wide as ever; taller by the lines the port line wraps onto.
    QCOMPARE(about.width(), 353);
    QVERIFY(about.height() > 80);
    QVERIFY(qAbs(about.frameGeometry().center().x() - owner.frameGeometry().center().x()) <= 1);
    auto* version = about.findChild<QLabel*>("versionLabel");
    QVERIFY(version);
    QCOMPARE(version->text(), QStringLiteral("PC Version 1.02"));
    QCOMPARE(version->textFormat(), Qt::PlainText);
    QCOMPARE(version->geometry(), QRect(60, 16, 179, 13));
    auto* notice = about.findChild<QLabel*>("noticeLabel");
    QVERIFY(notice);
    QVERIFY(notice->toolTip().endsWith(QStringLiteral("Packet Command team")));
    // The whole line, wrapped: every line within the label, the label within the box.
    QCOMPARE(notice->text(), AboutDialog::NoticeText(port));
    QVERIFY(notice->wordWrap());
    QVERIFY(notice->heightForWidth(notice->width()) <= notice->height());
    QVERIFY(notice->height() >= 2 * notice->fontMetrics().height());
    QVERIFY(about.rect().contains(notice->geometry()));
    QCOMPARE(notice->geometry().topLeft(), QPoint(60, 41));
    auto* icon = about.findChild<QLabel*>("iconPlaceholder");
    QVERIFY(icon && !icon->isVisible());
    auto* ok = about.findChild<QPushButton*>("1");
    QVERIFY(ok);
    QVERIFY(ok->isDefault());
    QCOMPARE(ok->geometry(), QRect(267, 11, 75, 23));
}

// The moc include after this is needed because a class with Q_OBJECT is defined in a source file;
// without it the class's meta-object code is missing at link time.
PCMD_QTEST_CLASS(DialogLayoutTest)
#include "DialogLayoutTest.moc"
