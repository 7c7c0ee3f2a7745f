#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <cstdint>
#include <vector>

class QWidget;

namespace pcmd {

// The kinds of controls a window template holds.
enum class ControlKind : std::uint8_t {
    DefaultButton,
    Button,
    GroupBox,
    Slider,
    DropDownList,
    Edit,
    CheckBox,
    Label,
    Radio,
};

// Template settings of one control.
enum ControlFlag : std::uint32_t {
    kTabStop = 1u << 0,
    kHidden = 1u << 1,
    kDisabled = 1u << 2,
    kReadOnly = 1u << 3,
    kUpperCase = 1u << 4,
};

// Controls without an id of their own in the template.
inline constexpr int kNoId = -1;

// One control of a window template, geometry in dialog units.
struct ControlTemplate {
    int id;
    ControlKind kind;
    QString name;  // objectName: the id as text, or a descriptive name for id-less controls
    QString caption;
    int x, y, width, height;
    std::uint32_t flags;
    QString accessibleName = {};  // what a screen reader calls it, where caption says nothing
};

// Control ids of the main window; field k's edit is kFirstByteField + k - 1, its radio
// kFirstRadio + k - 1, and the address box above data field k is kFirstAddressBox + k - 3.
inline constexpr int kExitButton = 2;
inline constexpr int kFirstByteField = 1000;
inline constexpr int kFirstRadio = 1016;
inline constexpr int kSlider = 1032;
inline constexpr int kPacketListCombo = 1033;
inline constexpr int kCommentEdit = 1034;
inline constexpr int kAddRemButton = 1035;
inline constexpr int kSendButton = 1036;
inline constexpr int kResetButton = 1037;
inline constexpr int kStatusBox = 1038;
inline constexpr int kOnlineBox = 1039;
inline constexpr int kFirstAddressBox = 1040;
inline constexpr int kSaveButton = 1054;
inline constexpr int kLoadButton = 1055;
inline constexpr int kAboutOkButton = 1;

// Client sizes in dialog units.
inline constexpr int kMainWindowWidthDlu = 327;
inline constexpr int kMainWindowHeightDlu = 184;
inline constexpr int kAboutWidthDlu = 235;
inline constexpr int kAboutHeightDlu = 49;

// The main window's 60 controls in template order, which is also the tab order.
const std::vector<ControlTemplate>& MainWindowTemplate();

// What byte field k (1..16) holds, as a screen reader names it: "byte 0, Dev, ...".
QString FieldRole(int k);
// The About box's controls in template order.
const std::vector<ControlTemplate>& AboutTemplate();

// The dialog font both windows use.
QFont DialogFont();

// Pixels per four horizontal and per eight vertical dialog units of a font.
struct DialogBaseUnits {
    int x;
    int y;
};
DialogBaseUnits BaseUnitsOf(const QFont& font);

// a * b / c rounded half away from zero, as the dialog manager scales units.
int MulDiv(int a, int b, int c);
QRect DluToPixels(const DialogBaseUnits& base, int x, int y, int width, int height);
QSize DluToPixels(const DialogBaseUnits& base, int width, int height);

// Gives a built control its id, its place and its hidden and disabled states.
void PlaceControl(QWidget& widget, const ControlTemplate& control, const QRect& rect);

}  // namespace pcmd
