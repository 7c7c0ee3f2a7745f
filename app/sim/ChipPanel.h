#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "bus/sim/Chips.h"
#include "bus/sim/Emulator.h"

class QComboBox;
class QVBoxLayout;

namespace pcmd {

// The fault bench's chips: for each chip model on the simulated bus its address and a Remove
// button, and the controls its kind has (an EEPROM's write protect and write cycle, the
// sensor's temperature slider, ramp and resolution with its alert output, the expander's input
// levels with its pins and interrupt line, the clock's time and square-wave output); below them
// a kind to add. changed is called after a chip was added, removed or moved.
class ChipPanel final : public QWidget {
  public:
    using Chips = std::vector<std::shared_ptr<sim::Chip>>;
    ChipPanel(sim::Emulator& emulator, Chips& chips, std::function<void()> changed,
              QWidget* parent = nullptr);

    // Reads the chips' outputs again (alert, interrupt, time, busy) and lets the slider follow
    // a ramping temperature.
    void Refresh();
    // Puts a chip of that kind on the bus at its default address, as the Add button does.
    void Add(std::string_view kind);
    void Remove(std::size_t index);

  private:
    void Rebuild();

    sim::Emulator& emulator_;
    Chips& chips_;
    std::function<void()> changed_;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QComboBox* kinds_ = nullptr;
    std::vector<std::function<void()>> refreshers_;
};

}  // namespace pcmd
