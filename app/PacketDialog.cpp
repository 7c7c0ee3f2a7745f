#include "app/PacketDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QSlider>
#include <QSpacerItem>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/AboutDialog.h"
#include "app/BusChooserDialog.h"
#include "app/ControlFactory.h"
#include "app/FileDrop.h"
#include "app/FrameThrottle.h"
#include "app/InputValidators.h"
#include "app/PacketFileDialog.h"
#include "app/PacketListModel.h"
#include "app/WindowMenu.h"
#include "commands/BusCommands.h"
#include "commands/ReadCommands.h"
#include "packet/PacketFile.h"
#include "packet/PacketLine.h"

namespace pcmd {

namespace {

// Room a title bar takes beside its caption: icon, minimise, maximise and close, in pixels.
constexpr int kTitleBarButtonsWidth = 160;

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

// A button row whose standard buttons carry no picture, as on the original's message boxes.
// Finding the icon theme's picture for OK reads the whole theme first, which took longer than
// building the main window.
class ButtonsWithoutIcons final : public QProxyStyle {
  public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons) {
            return 0;
        }
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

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
        ButtonsWithoutIcons buttonStyle;
        QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::NoButton, this);
        if (auto* buttons = box.findChild<QDialogButtonBox*>()) {
            buttons->setStyle(&buttonStyle);
        }
        box.setStandardButtons(QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        box.setObjectName(QStringLiteral("saveQuestion"));
        box.setInformativeText(details);
        box.setDefaultButton(QMessageBox::Save);
        box.setEscapeButton(QMessageBox::Cancel);
        return static_cast<QMessageBox::StandardButton>(box.exec());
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

void PacketDialog::SendClicked() {
    SendFields();
}

void PacketDialog::InstallVerifyAfterSend() {
    QAction* verify = NewWindowCommand(*this, kVerifyAfterSendMenuText, kVerifyAfterSendKey,
                                       "verifyAfterSendAction");
    verify->setCheckable(true);
    verify->setChecked(verifyAfterSend_);
    connect(verify, &QAction::toggled, this, [this](bool on) { verifyAfterSend_ = on; });
}

void PacketDialog::SendFields() {
    const auto confirm = [this](const I2cMessage& message, const Hazard& hazard) {
        const auto key = std::make_pair(bus_->Name(), message.address);
        if (confirmed_.contains(key)) {
            return true;
        }
        const QString text =
            QString::fromStdString(hazard.text) +
            QStringLiteral(
                "\n\nWrite to address byte %1 on %2 anyway? The answer holds for this "
                "address until another bus is chosen.")
                .arg(QString::fromStdString(FormatHex(message.address)),
                     QString::fromStdString(bus_->Name()));
        if (!confirm_(ApplicationTitle(), text)) {
            return false;
        }
        confirmed_.insert(key);
        return true;
    };
    // Off, Send alone: its port sequence is the same as without the verify.
    pcmd::SendAndVerify(fields_, *bus_, confirm, verifyAfterSend_, bus_->Observer());
}

void PacketDialog::AddRemClicked() {
    ControlsToVariables();
    std::string line = AddRem(fields_, selectedField_, comment_);
    PreserveListState([&] { listModel_->Add(std::move(line)); });
    ++unsavedLines_;
    VariablesToControls();
}

void PacketDialog::PreserveListState(const std::function<void()>& change) {
    // Adding lines neither changes the current item nor the text in the list's edit box.
    const QString editText = packetList_->currentText();
    const int row = packetList_->currentIndex();
    std::optional<std::string> current;
    if (row >= 0) {
        current = std::string(listModel_->List().At(static_cast<std::size_t>(row)));
    }
    change();
    const int newRow = current ? listModel_->Find(*current) : -1;
    if (packetList_->currentIndex() != newRow) {
        packetList_->setCurrentIndex(newRow);
    }
    if (packetList_->currentText() != editText) {
        packetList_->setEditText(editText);
    }
}

void PacketDialog::ListItemChosen(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= listModel_->List().Count()) {
        return;
    }
    ParsedPacketLine parsed = ParsePacketLine(listModel_->List().At(static_cast<std::size_t>(row)));
    fields_ = std::move(parsed.fields);
    comment_ = std::move(parsed.comment);
    if (parsed.markedField) {
        selectedField_ = *parsed.markedField;
    }
    VariablesToControls();
}

std::optional<std::string> PacketDialog::ChoosePath(FileChooserMode mode) {
    const std::optional<QString> path = chooseFile_(mode);
    if (!path || path->isEmpty()) {
        return std::nullopt;
    }
    return QFile::encodeName(*path).toStdString();
}

void PacketDialog::Warn(const QString& text) {
    showMessage_(QMessageBox::Warning, ApplicationTitle(), text, {});
}

void PacketDialog::SaveClicked() {
    SaveList();
}

bool PacketDialog::SaveList() {
    const std::optional<std::string> path = ChoosePath(FileChooserMode::Save);
    if (!path) {
        return false;
    }
    if (const auto error = SavePacketFile(*path, listModel_->List())) {
        Warn(QString::fromLocal8Bit(error->Message()));
        return false;
    }
    unsavedLines_ = 0;
    return true;
}

void PacketDialog::reject() {
    if (unsavedLines_ > 0) {
        const QString details =
            unsavedLines_ == 1 ? QStringLiteral("1 line added with Add Rem is in no file yet.")
                               : QStringLiteral("%1 lines added with Add Rem are in no file yet.")
                                     .arg(unsavedLines_);
        switch (askToSave_(ApplicationTitle(),
                           QStringLiteral("Save the list before the program ends?"), details)) {
            case QMessageBox::Save:
                if (!SaveList()) {
                    return;
                }
                break;
            case QMessageBox::Discard:
                break;
            default:
                return;
        }
    }
    QDialog::reject();
}

void PacketDialog::LoadClicked() {
    const std::optional<std::string> path = ChoosePath(FileChooserMode::Load);
    if (!path) {
        return;
    }
    LoadFile(*path);
}

void PacketDialog::LoadFile(const std::string& path) {
    LoadedFile loaded = ReadPacketFile(path);
    if (loaded.error) {
        Warn(QString::fromLocal8Bit(loaded.error->Message()));
        return;
    }
    bool added = true;
    PreserveListState(
        [&] { added = listModel_->AddLoadedBytes(std::move(loaded.block), loaded.bytes); });
    if (!added) {
        Warn(QString::fromLocal8Bit(
            FileError{"Cannot read", path, std::strerror(ENOMEM)}.Message()));
    }
}

void PacketDialog::ResetPcfClicked() {
    ControlsToVariables();
    if (const auto caption = CheckCaption(bus_->Check(), *bus_)) {
        statusBox_->setTitle(
            QString::fromLatin1(caption->data(), static_cast<qsizetype>(caption->size())));
    }
    VariablesToControls();
}

void PacketDialog::SetBusCatalog(BusCatalog* catalog) {
    const bool first = catalog_ == nullptr;
    catalog_ = catalog;
    if (!first || catalog_ == nullptr) {
        return;
    }
    AddWindowCommand(*this, kChooseBusMenuText, kChooseBusKey, "chooseBusAction",
                     [this] { ChooseBusCommand(); });
}

void PacketDialog::ChooseBusCommand() {
    if (catalog_ == nullptr) {
        return;
    }
    const std::vector<I2cAdapterInfo> adapters = catalog_->Adapters();
    QStringList rows;
    rows << QStringLiteral("Parallel port: %1 (%2)")
                .arg(QString::fromStdString(bus_->Parallel().Name()),
                     QString::fromStdString(ports_.Description()));
    // An adapter that has gone from the list is no row: any choice is a change then.
    int current = bus_->OnParallelPort() ? 0 : -1;
    for (const I2cAdapterInfo& a : adapters) {
        const QString name = QString::fromStdString(I2cAdapterName(a.number));
        if (bus_->AdapterNumber() == a.number) {
            current = static_cast<int>(rows.size());
        }
        rows << name + QStringLiteral(": ") +
                    (a.name.empty() ? QStringLiteral("(no name)") : QString::fromStdString(a.name));
    }
    // Without any I2C adapter only the parallel port is listed: say how adapters appear.
    const QString hint = adapters.empty() ? QString::fromLatin1(kNoI2cAdapterHint) : QString();
    BusChooserDialog chooser(rows, std::max(current, 0), hint, this);
    chooser.exec();
    const std::optional<int> row = chooser.Chosen();
    if (!row || *row == current) {
        return;
    }
    if (*row == 0) {
        bus_->Choose(nullptr);
    } else {
        std::string why;
        std::unique_ptr<BusMaster> master =
            catalog_->Open(adapters[static_cast<std::size_t>(*row - 1)].number, &why);
        if (!master) {
            Warn(QString::fromLocal8Bit(why));
            return;
        }
        bus_->Choose(std::move(master));
    }
    confirmed_.clear();
    ResetPcfClicked();
}

void PacketDialog::AboutCommand() {
    AboutDialog about(QString::fromStdString(ports_.Description()), this);
    about.exec();
}

void PacketDialog::ShowMessageBox(QMessageBox::Icon icon, const QString& caption,
                                  const QString& text, const QString& details) {
    ButtonsWithoutIcons buttonStyle;
    QMessageBox box(icon, caption, text, QMessageBox::NoButton, this);
    if (auto* buttons = box.findChild<QDialogButtonBox*>()) {
        buttons->setStyle(&buttonStyle);
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.setInformativeText(details);
    // A box only as wide as "Error WinIo" cuts its caption in the title bar: make room for the
    // caption and the title bar's buttons.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        const int width = box.fontMetrics().horizontalAdvance(caption) + kTitleBarButtonsWidth;
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    box.exec();
}

std::optional<QString> PacketDialog::RunFileDialog(FileChooserMode mode) {
    return RunPacketFileDialog(mode, this);
}

}  // namespace pcmd
