#include "app/DialogLayout.h"

#include <QFontMetrics>
#include <QWidget>
#include <cstdlib>

namespace pcmd {

namespace {

constexpr int kColumns = 16;
constexpr int kColumnX0 = 15;
constexpr int kColumnPitch = 19;
constexpr int kCellWidth = 15;
constexpr int kCellHeight = 13;
constexpr int kAddressRowY = 7;
constexpr int kRadioRowY = 19;
constexpr int kByteFieldRowY = 36;
constexpr int kFirstDataColumn = 3;

int ColumnX(int k) {
    return kColumnX0 + kColumnPitch * (k - 1);
}

QString IdName(int id) {
    return QString::number(id);
}

QString Capitalised(QString text) {
    text[0] = text[0].toUpper();
    return text;
}

std::vector<ControlTemplate> BuildMainWindow() {
    std::vector<ControlTemplate> t;
    t.push_back({kResetButton, ControlKind::DefaultButton, IdName(kResetButton), "Reset PCF", 270,
                 140, 50, 14, kTabStop});
    t.push_back({kExitButton, ControlKind::Button, IdName(kExitButton), "Exit", 271, 164, 50, 14,
                 kTabStop});
    for (int k = 1; k <= kColumns; ++k) {
        const int id = kFirstByteField + k - 1;
        t.push_back({id,
                     ControlKind::Edit,
                     IdName(id),
                     {},
                     ColumnX(k),
                     kByteFieldRowY,
                     kCellWidth,
                     kCellHeight,
                     kTabStop | kUpperCase,
                     Capitalised(FieldRole(k))});
    }
    for (int k = 1; k <= kColumns; ++k) {
        const int id = kFirstRadio + k - 1;
        // Dev and Adr are chosen only at start-up and from list lines, never by hand.
        const std::uint32_t hidden = k < kFirstDataColumn ? (kHidden | kDisabled) : 0u;
        t.push_back({id,
                     ControlKind::Radio,
                     IdName(id),
                     {},
                     ColumnX(k),
                     kRadioRowY,
                     kCellWidth,
                     kCellHeight,
                     hidden,
                     QStringLiteral("Select ") + FieldRole(k)});
    }
    t.push_back({kNoId, ControlKind::GroupBox, "editorGroup", {}, 6, 0, 316, 79, 0, "Message"});
    t.push_back(
        {kSlider, ControlKind::Slider, IdName(kSlider), {}, 15, 56, 214, 16, 0, "Byte value"});
    t.push_back({kPacketListCombo,
                 ControlKind::DropDownList,
                 IdName(kPacketListCombo),
                 {},
                 6,
                 100,
                 317,
                 84,
                 kTabStop,
                 "Packet list"});
    t.push_back({kCommentEdit,
                 ControlKind::Edit,
                 IdName(kCommentEdit),
                 {},
                 6,
                 82,
                 273,
                 12,
                 kTabStop,
                 "Comment"});
    t.push_back({kAddRemButton, ControlKind::Button, IdName(kAddRemButton), "Add Rem", 283, 81, 39,
                 13, kTabStop});
    t.push_back(
        {kSendButton, ControlKind::Button, IdName(kSendButton), "Send", 284, 57, 31, 13, kTabStop});
    t.push_back({kStatusBox, ControlKind::GroupBox, IdName(kStatusBox), {}, 268, 125, 56, 35, 0});
    t.push_back({kOnlineBox, ControlKind::CheckBox, IdName(kOnlineBox), "Online", 236, 59, 36, 10,
                 kTabStop});
    for (int k = kFirstDataColumn; k <= kColumns; ++k) {
        const int id = kFirstAddressBox + k - kFirstDataColumn;
        t.push_back({id,
                     ControlKind::Edit,
                     IdName(id),
                     {},
                     ColumnX(k),
                     kAddressRowY,
                     kCellWidth,
                     kCellHeight,
                     kReadOnly | kUpperCase,
                     QStringLiteral("Register address of ") + FieldRole(k)});
    }
    t.push_back({kNoId, ControlKind::Label, "devLabel", "Dev", 15, 10, 16, 10, 0});
    t.push_back({kNoId, ControlKind::Label, "adrLabel", "Adr", 34, 10, 14, 10, 0});
    t.push_back({kSaveButton, ControlKind::Button, IdName(kSaveButton), "Save", 205, 140, 50, 14,
                 kTabStop});
    t.push_back({kLoadButton, ControlKind::Button, IdName(kLoadButton), "Load", 206, 164, 50, 14,
                 kTabStop});
    return t;
}

std::vector<ControlTemplate> BuildAbout() {
    return {
        {kNoId, ControlKind::Label, "iconPlaceholder", {}, 11, 17, 20, 20, kHidden | kDisabled},
        {kNoId, ControlKind::Label, "versionLabel", "PC Version 1.02", 40, 10, 119, 8, 0},
        {kNoId, ControlKind::Label, "noticeLabel", {}, 40, 25, 119, 8, 0},
        {kAboutOkButton, ControlKind::DefaultButton, IdName(kAboutOkButton), "OK", 178, 7, 50, 14,
         kTabStop},
    };
}

}  // namespace

// What field k holds, in the words a screen reader says. Bytes are numbered as on the bus, in
// the bus log and on the fault bench: Dev is byte 0, Adr byte 1, field k byte k - 1.
QString FieldRole(int k) {
    if (k == 1) {
        return QStringLiteral("byte 0, Dev, the device address");
    }
    if (k == 2) {
        return QStringLiteral("byte 1, Adr, the register address");
    }
    return QStringLiteral("byte %1, data").arg(k - 1);
}

const std::vector<ControlTemplate>& MainWindowTemplate() {
    static const std::vector<ControlTemplate> kTemplate = BuildMainWindow();
    return kTemplate;
}

const std::vector<ControlTemplate>& AboutTemplate() {
    static const std::vector<ControlTemplate> kTemplate = BuildAbout();
    return kTemplate;
}

QFont DialogFont() {
    // The condensed face has the same base units as the original dialog font (6 x 13 px).
    QFont font(QStringLiteral("DejaVu Sans Condensed"), 8);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

DialogBaseUnits BaseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const int alphabet = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {(alphabet / 26 + 1) / 2, metrics.height()};
}

int MulDiv(int a, int b, int c) {
    const long long product = static_cast<long long>(a) * b;
    const long long half = std::llabs(c) / 2;
    const bool negative = (product < 0) != (c < 0);
    const long long magnitude = (std::llabs(product) + half) / std::llabs(c);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

QRect DluToPixels(const DialogBaseUnits& base, int x, int y, int width, int height) {
    return {MulDiv(x, base.x, 4), MulDiv(y, base.y, 8), MulDiv(width, base.x, 4),
            MulDiv(height, base.y, 8)};
}

QSize DluToPixels(const DialogBaseUnits& base, int width, int height) {
    return {MulDiv(width, base.x, 4), MulDiv(height, base.y, 8)};
}

void PlaceControl(QWidget& widget, const ControlTemplate& control, const QRect& rect) {
    widget.setObjectName(control.name);
    if (!control.accessibleName.isEmpty()) {
        widget.setAccessibleName(control.accessibleName);
    }
    widget.setGeometry(rect);
    if ((control.flags & kHidden) != 0) {
        widget.hide();
    }
    if ((control.flags & kDisabled) != 0) {
        widget.setEnabled(false);
    }
}

}  // namespace pcmd
