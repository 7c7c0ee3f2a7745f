#pragma once

#include <QString>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bus/sim/Emulator.h"

class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;
class QTreeView;

namespace pcmd {

class TrafficModel;

// Transfers the window keeps; older ones are dropped so a long Online session stays bounded.
inline constexpr int kTrafficHistoryLimit = 10000;
// Port accesses the emulator may trace before the window drops them; else they grow every Send.
inline constexpr std::size_t kEmulatorTraceLimit = 100000;
// How often the state line is read again: a reset or a mode change makes no bus event.
inline constexpr int kStatePollMs = 100;

inline constexpr char kBusTrafficTitle[] = "Packet Command - simulated bus";

// The simulator's second window: I2C transfers, the target's registers, the port state.
class BusTrafficWindow final : public QWidget {
    Q_OBJECT

  public:
    BusTrafficWindow(QWidget& owner, sim::Emulator& emulator,
                     std::shared_ptr<const sim::RegisterFileSlave> target,
                     int historyLimit = kTrafficHistoryLimit);
    ~BusTrafficWindow() override;

    // Takes the collected bus events into the rows and reads registers and state again.
    void Refresh();
    // Forgets every row, restarts the numbering and empties the emulator's traces.
    void Clear();
    // Moves the window beside its owner, to the right where the screen has room.
    void PlaceBesideOwner();

    // The state line for the emulator as it is now.
    static QString StateText(const sim::Emulator& emulator);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void OnBusEvent(const sim::BusEvent& event);
    void RefreshRegisters();

    QWidget& owner_;
    sim::Emulator& emulator_;
    std::shared_ptr<const sim::RegisterFileSlave> target_;
    std::vector<sim::BusEvent> pending_;
    bool refreshQueued_ = false;
    bool placed_ = false;
    std::vector<int> shownRegisters_;
    int shownPointer_ = -1;
    bool registersShown_ = false;
    std::vector<int> changedCells_;

    TrafficModel* model_ = nullptr;
    QTreeView* traffic_ = nullptr;
    QPushButton* clear_ = nullptr;
    QTableWidget* registers_ = nullptr;
    QLabel* pointer_ = nullptr;
    QLabel* state_ = nullptr;
    QTimer* poll_ = nullptr;
};

// A child of owner, so it stays usable while owner runs modally; opens beside it, unfocused.
void ShowBusTrafficWindow(QWidget& owner, sim::Emulator& emulator,
                          std::shared_ptr<const sim::RegisterFileSlave> target);

}  // namespace pcmd
