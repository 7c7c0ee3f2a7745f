#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/ToolWindow.h"
#include "bus/BusMaster.h"
#include "bus/TransferReport.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace pcmd {

inline constexpr char kReadTitle[] = "Packet Command - read";
inline constexpr char kReadMenuText[] = "&Read...";

// The read window: Dev, a register address of none, one or two bytes, a count and Read; the
// bytes read in hex beside the registers they came from, and "Copy to fields", which puts
// Dev, the register address and the bytes into the main window's fields for Send or Add Rem.
class ReadWindow final : public ToolWindow {
    Q_OBJECT

  public:
    using Put = std::function<void(const std::vector<std::pair<int, std::string>>& texts)>;
    // Asked before a read with a hazard (a reserved address): true to send it all the same.
    using Confirm = std::function<bool(const Hazard& hazard)>;

    ReadWindow(QWidget& owner, BusMaster& master, Put put, Confirm confirm = {});

    // Opens the window, placed beside its owner the first time, and gives it the keyboard.
    void Open();
    // Reads as the controls say and shows the bytes; nothing when an entry is not a byte.
    std::optional<TransferReport> Read();
    // Puts Dev, the register address and the bytes of the last read into the fields.
    void CopyToFields();

  private:
    void UpdateAddressEdits();

    BusMaster& master_;
    Put put_;
    Confirm confirm_;
    QLineEdit* dev_ = nullptr;
    QComboBox* addressBytes_ = nullptr;
    QLineEdit* adr_ = nullptr;
    QLineEdit* adr2_ = nullptr;
    QSpinBox* count_ = nullptr;
    QPushButton* read_ = nullptr;
    QPlainTextEdit* result_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* copy_ = nullptr;
    // The last read that gave bytes: Dev, its register address bytes and the bytes.
    std::uint8_t lastDev_ = 0;
    std::vector<std::uint8_t> lastAddress_;
    std::vector<std::uint8_t> lastBytes_;
};

// Installs "Read..." in mainWindow's context menu, opening the read window over master; the
// window is built when it is first opened.
void InstallReadWindow(QWidget& mainWindow, BusMaster& master, ReadWindow::Put put,
                       ReadWindow::Confirm confirm = {});
// The window InstallReadWindow gave mainWindow (built now if it was not yet), or nullptr.
ReadWindow* FindReadWindow(QWidget& mainWindow);

}  // namespace pcmd
