#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/DialogLayout.h"
#include "app/InputValidators.h"
#include "app/PacketFileDialog.h"
#include "bus/BusAdapter.h"
#include "bus/BusMaster.h"
#include "bus/PcfBusMaster.h"
#include "bus/PortLibrary.h"
#include "commands/BusSelection.h"
#include "packet/HexText.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;

namespace pcmd {

class PacketListModel;

// The main window's caption; the two spaces are the original's.
inline constexpr char kMainWindowCaption[] = "Packet Command  for Velmo3";
inline constexpr char kAboutMenuText[] = "&About Velmo4...";
inline constexpr char kVerifyAfterSendMenuText[] = "&Verify after Send";
inline constexpr char kWinIoErrorText[] = "Error WinIo";
// The last lines of the Error WinIo box's details: what the window can still do.
inline constexpr char kWinIoCarriesOn[] =
    "The window carries on without the port: Reset PCF shows Not Found and Send reaches no "
    "controller, while the packet list, Load and Save work as usual.";
inline constexpr int kSliderMaximum = 255;

// The program file's name without its extension: the caption of the program's own messages.
QString ApplicationTitle();

// The main window's buses as the program builds them: the PCF8584 master on the parallel
// port, and the selection the window talks to, which may hold an I2C adapter instead.
struct WindowBuses {
    explicit WindowBuses(BusAdapter& bus) : parallel(bus), selection(parallel) {}
    PcfBusMaster parallel;
    BusSelection selection;
};

// The main window: sixteen byte fields, the slider, the packet list and the bus commands.
class PacketDialog final : public QDialog {
    Q_OBJECT

  public:
    // Shows a message box over the window and waits for it to be dismissed; details, when
    // not empty, are the box's informative text below text.
    using ShowMessage = std::function<void(QMessageBox::Icon icon, const QString& caption,
                                           const QString& text, const QString& details)>;
    using FileChooserMode = pcmd::FileChooserMode;
    // Asks the user for a file; nothing when cancelled.
    using ChooseFile = std::function<std::optional<QString>(FileChooserMode mode)>;

    // bus drives the adapter on ports; the window opens and closes ports itself.
    // The window's commands go to the master bus has chosen; ports is the parallel port's.
    PacketDialog(BusSelection& bus, PortLibrary& ports, QWidget* parent = nullptr);
    ~PacketDialog() override;

    void SetShowMessage(ShowMessage show) { showMessage_ = std::move(show); }
    void SetChooseFile(ChooseFile choose) { chooseFile_ = std::move(choose); }
    // Asks whether to write a message with a hazard; true to write it.
    using Confirm = std::function<bool(const QString& caption, const QString& text)>;
    void SetConfirm(Confirm confirm) { confirm_ = std::move(confirm); }
    // Asks whether to save the lines added since the last Save before the window ends: Save,
    // Discard or Cancel.
    using AskToSave = std::function<QMessageBox::StandardButton(
        const QString& caption, const QString& text, const QString& details)>;
    void SetAskToSave(AskToSave ask) { askToSave_ = std::move(ask); }
    // Offers "Choose bus..." in the context menu, with the adapters of catalog.
    void SetBusCatalog(BusCatalog* catalog);
    BusSelection& Bus() { return *bus_; }

    // The start-up sequence; runs once, when the window is first shown.
    void Initialize();
    void setVisible(bool visible) override;
    // Exit, Escape and the close box: the window ends at once, unless the list holds lines
    // added since the last Save and the user keeps the window or a save fails.
    void reject() override;
    // Lines added with Add Rem since the list was last saved.
    int UnsavedLines() const { return unsavedLines_; }

    // Data exchange over all variables at once, in their declared order.
    bool ControlsToVariables();
    void VariablesToControls();

    std::uint8_t SelectedField() const { return selectedField_; }
    std::int32_t OnlineMode() const { return onlineMode_; }
    // Adds "Verify after Send" to the context menu, off: while it is on, every Send and Online
    // write is read back and the comparison goes to the bus log.
    void InstallVerifyAfterSend();
    bool VerifyAfterSend() const { return verifyAfterSend_; }
    const FieldTexts& Fields() const { return fields_; }
    const std::string& Comment() const { return comment_; }
    const AddressRowTexts& AddressRow() const { return addressRow_; }
    const PacketListModel& ListModel() const { return *listModel_; }

    // Texts put into fields from another window (field number, text); what the user typed in
    // the other fields stays, and the address row follows a new Adr.
    void PutFields(const std::vector<std::pair<int, std::string>>& texts);

    // The Load command on a path already chosen: a file that cannot be read is reported in
    // the usual warning box and leaves the list as it was.
    void LoadFile(const std::string& path);

    // The dialog on a Qt file dialog with the settings of both file commands.
    std::optional<QString> RunFileDialog(FileChooserMode mode);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    PacketDialog(PortLibrary& ports, QWidget* parent);
    void BuildControls();
    // Connects the control with this id to its handler and keeps the handles the window needs.
    void WireControl(int id, QWidget& widget);
    void OnClicked(QWidget& button, void (PacketDialog::*handler)());
    void WireByteField(int k, QLineEdit& edit);
    void WireRadio(int k, QRadioButton& radio);
    void WireSlider(QSlider& slider);
    void WirePacketList(QComboBox& combo);
    // The window's context menu: the About item.
    void BuildContextMenu();
    void ShowMessageBox(QMessageBox::Icon icon, const QString& caption, const QString& text,
                        const QString& details);
    QMessageBox::StandardButton AskToSaveBox(const QString& caption, const QString& text,
                                             const QString& details);
    // A warning under the program's title.
    void Warn(const QString& text);
    // The file chosen for Save or Load, as a local path; nothing when cancelled or empty.
    std::optional<std::string> ChoosePath(FileChooserMode mode);

    // The slider's accessible name: the field it sets and that field's text.
    void NameSlider();
    void SelectField(int k);
    void LeaveField(int k);
    void SliderMoved();
    void OnlineToggled();
    void SendClicked();
    void AddRemClicked();
    void ListItemChosen(int row);
    void SaveClicked();
    // Save on a chosen file; true once the list is on disk.
    bool SaveList();
    void LoadClicked();
    void ResetPcfClicked();
    void AboutCommand();
    void ChooseBusCommand();
    // The Send command, asking before a message with a hazard.
    void SendFields();
    void PreserveListState(const std::function<void()>& change);

    // One variable bound to one edit control, with its input limit (0: none).
    struct Binding {
        QLineEdit* edit;
        std::string* variable;
        int limit;
    };
    std::vector<Binding> ExchangeOrder();

    BusSelection* bus_ = nullptr;
    BusCatalog* catalog_ = nullptr;
    PortLibrary& ports_;
    ShowMessage showMessage_;
    ChooseFile chooseFile_;
    Confirm confirm_;
    AskToSave askToSave_;
    int unsavedLines_ = 0;
    // Messages the user agreed to on the current bus: its name and the address byte.
    std::set<std::pair<std::string, std::uint8_t>> confirmed_;
    bool initialized_ = false;
    bool exchanging_ = false;
    bool closing_ = false;

    // The four handles of the data exchange.
    QCheckBox* online_ = nullptr;
    QComboBox* packetList_ = nullptr;
    QRadioButton* devRadio_ = nullptr;
    QSlider* slider_ = nullptr;

    FieldTexts fields_;
    std::string comment_;
    AddressRowTexts addressRow_;

    std::uint8_t selectedField_ = 1;
    std::int32_t onlineMode_ = 0;
    bool verifyAfterSend_ = false;

    std::array<QLineEdit*, kFieldCount> byteEdits_{};
    std::array<QRadioButton*, kFieldCount> radios_{};
    std::array<QLineEdit*, kAddressRowCount> addressEdits_{};
    QLineEdit* commentEdit_ = nullptr;
    QGroupBox* statusBox_ = nullptr;
    QPushButton* resetButton_ = nullptr;
    QButtonGroup* radioGroup_ = nullptr;
    PacketListModel* listModel_ = nullptr;
};

}  // namespace pcmd
