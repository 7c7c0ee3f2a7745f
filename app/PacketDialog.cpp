#include "app/PacketDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QSlider>
#include <algorithm>

#include "app/ControlFactory.h"
#include "app/FileDrop.h"
#include "app/FrameThrottle.h"
#include "app/InputValidators.h"
#include "app/PacketListModel.h"
#include "app/WindowMenu.h"
#include "commands/BusCommands.h"
#include "packet/PacketLine.h"

namespace pcmd {

namespace {

QString ValidationText(int limit) {
    return QStringLiteral("Please enter no more than %1 characters.").arg(limit);
}

// The release of a key that steps the slider, or of a click on its groove, ends a movement; the
// release of a drag reports itself as sliderReleased.
bool IsEndOfSliderMovement(const QEvent& event, bool dragging) {
    if (event.type() == QEvent::MouseButtonRelease) {
        return !dragging && static_cast<const QMouseEvent&>(event).button() == Qt::LeftButton;
    }
    if (event.type() != QEvent::KeyRelease) {
        return false;
    }
    const auto& key = static_cast<const QKeyEvent&>(event);
    if (key.isAutoRepeat()) {
        return false;
    }
    switch (key.key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            return true;
        default:
            return false;
    }
}

}  // namespace

QString ApplicationTitle() {
    const QString name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    return name.isEmpty() ? QCoreApplication::applicationName() : name;
}

PacketDialog::PacketDialog(BusSelection& bus, PortLibrary& ports, QWidget* parent)
    : PacketDialog(ports, parent) {
    bus_ = &bus;
}

PacketDialog::PacketDialog(PortLibrary& ports, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      ports_(ports) {
    showMessage_ = [this](QMessageBox::Icon icon, const QString& caption, const QString& text,
                          const QString& details) { ShowMessageBox(icon, caption, text, details); };
    chooseFile_ = [this](FileChooserMode mode) { return RunFileDialog(mode); };
    confirm_ = [this](const QString& caption, const QString& text) {
        return QMessageBox::warning(this, caption, text, QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::No) == QMessageBox::Yes;
    };
    askToSave_ = [this](const QString& caption, const QString& text, const QString& details) {
        return AskToSaveBox(caption, text, details);
    };
    setWindowTitle(QString::fromLatin1(kMainWindowCaption));
    BuildControls();
    // A file dropped on the window is loaded as Load does.
    InstallFileDrop(*this, [this](const std::vector<std::string>& paths) {
        for (const std::string& path : paths) {
            LoadFile(path);
        }
    });
    // Online slider events come faster than the screen can show the fields.
    ThrottleRepaints(*this);
}

PacketDialog::~PacketDialog() {
    // QDialog's own destructor hides the window and so sends focus-outs to a half-gone object.
    closing_ = true;
    hide();
    ports_.ShutdownWinIo();
}

void PacketDialog::BuildControls() {
    radioGroup_ = new QButtonGroup(this);
    radioGroup_->setExclusive(true);
    const std::vector<ControlTemplate>& rows = MainWindowTemplate();
    const std::vector<QWidget*> widgets =
        BuildWindowControls(*this, kMainWindowWidthDlu, kMainWindowHeightDlu, rows);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        WireControl(rows[i].id, *widgets[i]);
    }
    devRadio_ = radios_[0];
}

void PacketDialog::WireControl(int id, QWidget& widget) {
    if (id >= kFirstByteField && id < kFirstByteField + kFieldCount) {
        WireByteField(id - kFirstByteField + 1, static_cast<QLineEdit&>(widget));
    } else if (id >= kFirstRadio && id < kFirstRadio + kFieldCount) {
        WireRadio(id - kFirstRadio + 1, static_cast<QRadioButton&>(widget));
    } else if (id >= kFirstAddressBox && id < kFirstAddressBox + kAddressRowCount) {
        addressEdits_[static_cast<std::size_t>(id - kFirstAddressBox)] =
            static_cast<QLineEdit*>(&widget);
    }
    switch (id) {
        case kResetButton:
            resetButton_ = static_cast<QPushButton*>(&widget);
            OnClicked(widget, &PacketDialog::ResetPcfClicked);
            break;
        case kExitButton:
            connect(static_cast<QPushButton*>(&widget), &QPushButton::clicked, this,
                    &QDialog::reject);
            break;
        case kSlider:
            WireSlider(static_cast<QSlider&>(widget));
            break;
        case kPacketListCombo:
            WirePacketList(static_cast<QComboBox&>(widget));
            break;
        case kCommentEdit:
            commentEdit_ = static_cast<QLineEdit*>(&widget);
            commentEdit_->installEventFilter(this);
            break;
        case kAddRemButton:
            OnClicked(widget, &PacketDialog::AddRemClicked);
            break;
        case kSendButton:
            OnClicked(widget, &PacketDialog::SendClicked);
            break;
        case kStatusBox:
            statusBox_ = static_cast<QGroupBox*>(&widget);
            break;
        case kOnlineBox:
            online_ = static_cast<QCheckBox*>(&widget);
            OnClicked(widget, &PacketDialog::OnlineToggled);
            break;
        case kSaveButton:
            OnClicked(widget, &PacketDialog::SaveClicked);
            break;
        case kLoadButton:
            OnClicked(widget, &PacketDialog::LoadClicked);
            break;
        default:
            break;
    }
}

void PacketDialog::OnClicked(QWidget& button, void (PacketDialog::*handler)()) {
    connect(static_cast<QAbstractButton*>(&button), &QAbstractButton::clicked, this,
            [this, handler] { (this->*handler)(); });
}

void PacketDialog::WireByteField(int k, QLineEdit& edit) {
    byteEdits_[FieldIndex(k)] = &edit;
    edit.setValidator(new ByteFieldValidator(&edit));
    edit.installEventFilter(this);
}

void PacketDialog::WireRadio(int k, QRadioButton& radio) {
    radios_[FieldIndex(k)] = &radio;
    radioGroup_->addButton(&radio, kFirstRadio + k - 1);
    connect(&radio, &QRadioButton::clicked, this, [this, k] { SelectField(k); });
}

void PacketDialog::WireSlider(QSlider& slider) {
    slider_ = &slider;
    // The wheel gives it the focus as a click does (event filter). Every user step is one
    // scroll event, and so is the end of each movement: the release of a drag here, of a key or
    // a groove click in the event filter.
    slider_->installEventFilter(this);
    connect(slider_, &QSlider::actionTriggered, this, [this] { SliderMoved(); });
    connect(slider_, &QSlider::sliderReleased, this, [this] { SliderMoved(); });
}

void PacketDialog::WirePacketList(QComboBox& combo) {
    packetList_ = &combo;
    listModel_ = new PacketListModel(packetList_);
    packetList_->setModel(listModel_);
    connect(packetList_, &QComboBox::activated, this, [this](int row) { ListItemChosen(row); });
}

void PacketDialog::setVisible(bool visible) {
    if (visible && !initialized_) {
        // Centred before the start-up messages, so they appear where the window will.
        const bool placeHere = !parentWidget() && !testAttribute(Qt::WA_Moved);
        if (placeHere) {
            if (const QScreen* screen = this->screen()) {
                move(screen->availableGeometry().center() - rect().center());
            }
        }
        Initialize();
        // The dialog's own centring then allows for the window frame.
        if (placeHere) {
            setAttribute(Qt::WA_Moved, false);
        }
    }
    QDialog::setVisible(visible);
}

void PacketDialog::Initialize() {
    if (initialized_) {
        return;
    }
    initialized_ = true;

    VariablesToControls();

    BuildContextMenu();

    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/packet-command-16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/icons/packet-command-32.png"), QSize(32, 32));
    setWindowIcon(icon);

    slider_->setRange(0, kSliderMaximum);
    devRadio_->setChecked(true);
    selectedField_ = 1;

    // A run that starts on an I2C adapter does without the parallel port until it is chosen.
    if (!ports_.InitializeWinIo() && bus_->OnParallelPort()) {
        // What the port selection found, so a user who started from the desktop menu and
        // never saw standard error learns what to do.
        const std::string why = ports_.WhyUnavailable();
        showMessage_(QMessageBox::NoIcon, ApplicationTitle(), QString::fromLatin1(kWinIoErrorText),
                     QString::fromStdString(why + (why.empty() ? "" : "\n\n") + kWinIoCarriesOn));
    }

    fields_[0] = "00";
    fields_[1] = "00";
    VariablesToControls();

    bus_->Start();
    ResetPcfClicked();
    resetButton_->setFocus(Qt::OtherFocusReason);
}

void PacketDialog::BuildContextMenu() {
    // The window manager's menu is out of reach here: the About item lives in the context menu.
    AddWindowCommand(*this, kAboutMenuText, kAboutKey, "aboutAction", [this] { AboutCommand(); });
    InstallWindowMenuKeys(*this);
}

std::vector<PacketDialog::Binding> PacketDialog::ExchangeOrder() {
    std::vector<Binding> order;
    order.reserve(kFieldCount + 1 + kAddressRowCount);
    auto field = [this](int k) {
        const auto i = FieldIndex(k);
        return Binding{byteEdits_[i], &fields_[i], kByteFieldLimit};
    };
    order.push_back(field(1));
    for (int k = 10; k <= kFieldCount; ++k) {
        order.push_back(field(k));
    }
    order.push_back({commentEdit_, &comment_, 0});
    for (int k = 2; k <= 9; ++k) {
        order.push_back(field(k));
    }
    for (std::size_t i = 0; i < kAddressRowCount; ++i) {
        order.push_back({addressEdits_[i], &addressRow_[i], 0});
    }
    return order;
}

bool PacketDialog::ControlsToVariables() {
    // A warning box takes the focus away from a field: that focus-out must not pull again.
    if (exchanging_) {
        return false;
    }
    const QScopedValueRollback guard(exchanging_, true);
    for (const Binding& b : ExchangeOrder()) {
        const QString text = b.edit->text();
        if (b.limit > 0 && text.size() > b.limit) {
            Warn(ValidationText(b.limit));
            b.edit->setFocus(Qt::OtherFocusReason);
            b.edit->selectAll();
            return false;
        }
        // Unchanged text keeps the exact bytes it was shown from.
        if (text != DecodeItemText(*b.variable)) {
            *b.variable = text.toUtf8().toStdString();
        }
    }
    return true;
}

void PacketDialog::VariablesToControls() {
    for (const Binding& b : ExchangeOrder()) {
        const QString text = DecodeItemText(*b.variable);
        if (b.edit->text() != text) {
            b.edit->setText(text);
        }
    }
    NameSlider();
}

void PacketDialog::NameSlider() {
    if (slider_ == nullptr) {
        return;
    }
    // A screen reader says the slider's value in decimal: the name says which field it sets
    // and the field's hex text.
    const std::string& text = fields_[FieldIndex(selectedField_)];
    QString name = QStringLiteral("Value of ") + FieldRole(selectedField_);
    if (!text.empty()) {
        name += QStringLiteral(": %1 hex").arg(DecodeItemText(text));
    }
    if (slider_->accessibleName() != name) {
        slider_->setAccessibleName(name);
    }
}

bool PacketDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == slider_ && event->type() == QEvent::Wheel && !slider_->hasFocus()) {
        // Reaching the slider leaves, and so pulls, the field being edited.
        slider_->setFocus(Qt::MouseFocusReason);
    }
    if (watched == slider_ && IsEndOfSliderMovement(*event, slider_->isSliderDown())) {
        SliderMoved();
    }
    if (!closing_ && event->type() == QEvent::FocusOut) {
        if (watched == commentEdit_) {
            // Pulled like the byte fields, so that typed comment text is not lost.
            ControlsToVariables();
        } else {
            const auto it = std::find(byteEdits_.begin(), byteEdits_.end(), watched);
            if (it != byteEdits_.end()) {
                LeaveField(static_cast<int>(it - byteEdits_.begin()) + 1);
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void PacketDialog::SelectField(int k) {
    selectedField_ = static_cast<std::uint8_t>(k);
    NameSlider();
    const std::string& text = fields_[FieldIndex(k)];
    if (text.empty() || text == kBlankField) {
        return;
    }
    slider_->setValue(ParseHexByte(text));
    VariablesToControls();
}

void PacketDialog::LeaveField(int k) {
    ControlsToVariables();
    if (k == 2) {
        addressRow_ = AddressRowFor(fields_[1]);
        VariablesToControls();
    }
}

void PacketDialog::PutFields(const std::vector<std::pair<int, std::string>>& texts) {
    ControlsToVariables();
    for (const auto& [k, text] : texts) {
        if (k < 1 || k > kFieldCount) {
            continue;
        }
        fields_[FieldIndex(k)] = text;
        if (k == 2) {
            addressRow_ = AddressRowFor(fields_[1]);
        }
    }
    VariablesToControls();
}

void PacketDialog::SliderMoved() {
    const int position = slider_->sliderPosition();
    fields_[FieldIndex(selectedField_)] = FormatHex(position);
    VariablesToControls();
    if (onlineMode_ == 1) {
        SendFields();
    }
}

void PacketDialog::OnlineToggled() {
    switch (online_->checkState()) {
        case Qt::Unchecked:
            onlineMode_ = 0;
            break;
        case Qt::Checked:
            onlineMode_ = 1;
            break;
        case Qt::PartiallyChecked:
            break;
    }
}

}  // namespace pcmd
