#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "app/ToolWindow.h"
#include "commands/BusScan.h"
#include "commands/RegisterBus.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace pcmd {

inline constexpr char kScanTitle[] = "Packet Command - bus scan";
inline constexpr char kScanMenuText[] = "&Scan bus...";

// What the secondary windows put into the main window's fields: field number and text.
using PutFieldTexts = std::function<void(const std::vector<std::pair<int, std::string>>& texts)>;

// The bus scan's window: the probe method, Scan, the sixteen-column grid of the 7-bit
// addresses, the devices found in both address forms, the methods and skipped addresses, and
// what an impossible result means. Choosing a device in the grid (click, or Enter/Space)
// puts its Dev byte into field 1.
class ScanWindow final : public ToolWindow {
    Q_OBJECT

  public:
    ScanWindow(QWidget& owner, RegisterBus& bus, PutFieldTexts put);

    // Opens the window, placed beside its owner the first time, and gives it the keyboard.
    void Open();
    // Probes the bus with the method chosen and shows the result.
    void Scan();
    // The 7-bit addresses the last scan found; nothing before the first scan.
    const std::optional<std::set<std::uint8_t>>& LastFound() const { return lastFound_; }
    // Puts the Dev byte of the device in that grid cell into field 1; false for a cell
    // without a device.
    bool ChooseCell(int row, int column);

  private:
    void Show(const ScanResult& scan);
    // Each cell's accessible name: its address and what scan found there (nothing yet).
    void NameCells(const ScanResult* scan);

    RegisterBus& bus_;
    PutFieldTexts put_;
    QComboBox* method_ = nullptr;
    QPushButton* scan_ = nullptr;
    QTableWidget* grid_ = nullptr;
    QPlainTextEdit* summary_ = nullptr;
    std::optional<std::set<std::uint8_t>> lastFound_;
};

// Installs "Scan bus..." in mainWindow's context menu, opening the scan window over bus; the
// window is built when it is first opened.
void InstallScanWindow(QWidget& mainWindow, RegisterBus& bus, PutFieldTexts put);
// The window InstallScanWindow gave mainWindow (built now if it was not yet), or nullptr.
ScanWindow* FindScanWindow(QWidget& mainWindow);
// What the last scan of mainWindow's scan window found; none before a scan, or while the
// window was never opened.
std::optional<std::set<std::uint8_t>> LastScanFound(QWidget& mainWindow);

// The address hint a window adds after dev was not acknowledged: only once a scan was made
// (lastFound, nothing before the first) and it found the other reading of the byte.
std::optional<std::string> HintAfterScan(std::uint8_t dev,
                                         const std::optional<std::set<std::uint8_t>>& lastFound);

}  // namespace pcmd
