#pragma once

#include <QString>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "app/sim/ChipPanel.h"
#include "bus/sim/Emulator.h"
#include "bus/sim/Faults.h"

class QCheckBox;
class QLabel;
class QSpinBox;
class QTabWidget;
class QTimer;

namespace pcmd {

class RegisterGrid;

// Port accesses the emulator may trace before the bench drops them; else they grow every Send.
inline constexpr std::size_t kEmulatorTraceLimit = 100000;
// How often the state line and the registers are read again: a reset makes no report of
// the port's state.
inline constexpr int kStatePollMs = 100;

inline constexpr char kFaultBenchTitle[] = "Packet Command - simulated hardware";
inline constexpr char kFaultBenchMenuText[] = "&Fault bench...";

// The simulator's fault bench: the port and controller state in words, a control for every
// fault of the emulator (each applies from the next command on), and the registers of the
// simulated register-file slaves with their addresses. The traffic itself is in the bus log.
class FaultBench final : public QWidget {
    Q_OBJECT

  public:
    // chips, when given, are the chip models on the bus, which the bench adds, removes and
    // moves; chipsChanged is called after each such change.
    FaultBench(QWidget& owner, sim::Emulator& emulator,
               std::vector<std::shared_ptr<sim::RegisterFileSlave>> slaves,
               ChipPanel::Chips* chips = nullptr, std::function<void()> chipsChanged = {});

    // Reads the state, the registers and the pointers again.
    void Refresh();
    // Moves the bench beside its owner, clear of it and of avoid (the bus log's frame).
    void PlaceBesideOwner(const QRect& avoid);
    // Shows the bench again where it was and gives it the keyboard.
    void Open();

    // The state line for the emulator as it is now, in words.
    static QString StateText(const sim::Emulator& emulator);

  private:
    void ApplyFaults();

    QWidget& owner_;
    sim::Emulator& emulator_;
    std::vector<std::shared_ptr<sim::RegisterFileSlave>> slaves_;
    // One fault knob's controls: a check box, a spin box, or both for a byte number.
    struct KnobControl {
        const sim::Knob* knob;
        QCheckBox* box;
        QSpinBox* spin;
    };
    std::vector<KnobControl> knobs_;
    QWidget* content_ = nullptr;
    QLabel* state_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    ChipPanel* chips_ = nullptr;
    std::vector<RegisterGrid*> grids_;
    std::vector<QSpinBox*> addresses_;
    QTimer* poll_ = nullptr;
};

// The bench as a child window of owner, shown beside it and clear of avoid, unfocused; a
// "Fault bench..." item in the owner's context menu opens it again once closed.
FaultBench& ShowFaultBench(QWidget& owner, sim::Emulator& emulator,
                           std::vector<std::shared_ptr<sim::RegisterFileSlave>> slaves,
                           const QRect& avoid, ChipPanel::Chips* chips = nullptr,
                           std::function<void()> chipsChanged = {});

}  // namespace pcmd
