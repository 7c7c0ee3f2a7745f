#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "app/NamedRegisterView.h"
#include "app/ScanWindow.h"
#include "app/ToolWindow.h"
#include "app/TrendPlot.h"
#include "commands/RegisterBus.h"
#include "commands/RegisterDump.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;

namespace pcmd {

inline constexpr char kRegistersTitle[] = "Packet Command - registers";
inline constexpr char kRegistersMenuText[] = "Re&gisters...";
inline constexpr int kDefaultWatchIntervalMs = 100;
// Failed reads in a row after which a watch stops.
inline constexpr int kWatchFailureLimit = 10;

// One device's 256 registers as a 16x16 table: Read once, or Watch every interval until Stop;
// the cells that changed at the last change stay highlighted until the next one; the trend of
// the selected register below. Editing a cell writes that one register. "Copy to fields" puts
// Dev, the selected register as Adr and its value into the main window's fields.
class RegistersWindow final : public ToolWindow {
    Q_OBJECT

  public:
    // The 7-bit addresses the last scan found, or nothing when there was none.
    using LastScan = std::function<std::optional<std::set<std::uint8_t>>()>;
    // The main window's field 1 (Dev) as it holds it now.
    using FirstField = std::function<std::string()>;

    RegistersWindow(QWidget& owner, RegisterBus& bus, PutFieldTexts put, LastScan lastScan = {},
                    FirstField firstField = {});
    ~RegistersWindow() override;

    // Opens the window, Dev taken from field 1 when the window was closed and no watch runs.
    void Open();
    // Reads every register once; false when Dev holds no byte.
    bool Read();
    void Watch();
    void Stop();
    bool Watching() const;
    // Copies Dev, the selected register and its value into the fields.
    void CopyToFields();

    // The registers marked as changed now.
    const std::set<int>& Highlighted() const { return highlighted_; }
    const std::optional<RegisterSnapshot>& Last() const { return last_; }

  protected:
    // Escape stops a watch.
    void EscapePressed() override;

  private:
    std::optional<std::uint8_t> Dev() const;
    // The register of the chosen cell.
    int ChosenRegister() const;
    void Sample();
    void ShowSnapshot(const RegisterSnapshot& snapshot);
    void ShowTrend();
    void CellEdited(int row, int column);
    void SetStatus(const QString& text);
    // A watch's status and trend after a good read, shown together at most every kWatchShownMs
    // (the table shows every read): each showing repaints the trend and the status line, which
    // costs more than the read, and nobody reads them a hundred times a second.
    void SetWatchStatus(const QString& text);

    RegisterBus& bus_;
    PutFieldTexts put_;
    LastScan lastScan_;
    FirstField firstField_;
    QLineEdit* dev_ = nullptr;
    QPushButton* read_ = nullptr;
    QSpinBox* interval_ = nullptr;
    QPushButton* watch_ = nullptr;
    QPushButton* stop_ = nullptr;
    HexGrid* table_ = nullptr;
    TrendPlot* plot_ = nullptr;
    // The device's registers by name, where a register map is bound to it.
    NamedRegisterView* named_ = nullptr;
    QLabel* status_ = nullptr;
    QTimer* timer_ = nullptr;
    std::optional<RegisterSnapshot> last_;
    std::set<int> highlighted_;
    // Each register's values over the watch, oldest first, for the trend.
    std::array<std::deque<TrendPlot::Point>, kRegisterCount> history_;
    std::chrono::steady_clock::time_point started_;
    bool updating_ = false;
    // Reads in a row of this watch that gave nothing.
    int failures_ = 0;
    QString watchStatus_;
    // What each cell was last set to show: its byte (or kNotReadCell) and whether it is marked
    // changed; nothing known after a cell was edited.
    static constexpr int kNotReadCell = 256;
    struct ShownCell {
        int value = -1;
        bool changed = false;
        bool operator==(const ShownCell&) const = default;
    };
    std::array<ShownCell, kRegisterCount> shownCells_{};
    std::chrono::steady_clock::time_point statusShown_;
};

// Installs "Registers..." in mainWindow's context menu; the window is built when it is first
// opened.
void InstallRegistersWindow(QWidget& mainWindow, RegisterBus& bus, PutFieldTexts put,
                            RegistersWindow::LastScan lastScan = {},
                            RegistersWindow::FirstField firstField = {});
// The window InstallRegistersWindow gave mainWindow (built now if it was not yet), or nullptr.
RegistersWindow* FindRegistersWindow(QWidget& mainWindow);

class PacketDialog;
class BusLogModel;
// Both windows on the main window: "Scan bus..." and "Registers...", which put their bytes
// into its fields. The Registers window and, given one, the bus log add the address hint when
// the last scan found the other reading of an address not acknowledged.
void InstallRegisterTools(PacketDialog& mainWindow, RegisterBus& bus, BusLogModel* log = nullptr);

}  // namespace pcmd
