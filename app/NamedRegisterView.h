#pragma once

#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/TrendPlot.h"
#include "commands/NamedRegisters.h"
#include "commands/RegisterBus.h"
#include "maps/Bindings.h"

class QComboBox;
class QTreeWidget;

namespace pcmd {

// The Registers window's named view: the map bound to the device (chosen in a combo box and
// remembered), and each register of it by name with its bytes and decoded value, its fields in
// the tooltip; a register's values in its unit for the trend plot.
class NamedRegisterView final : public QWidget {
  public:
    NamedRegisterView(RegisterBus& bus, QWidget* parent = nullptr);

    // The device the window shows; the combo box shows its map.
    void SetDev(std::optional<std::uint8_t> dev);
    // Whether a map is bound to the device.
    bool Bound() const { return map_ != nullptr; }
    // Whether the window's plain read of 256 registers is harmless on this device: not for one
    // without a register address (its first byte written would set its outputs).
    bool PlainReadSafe() const { return map_ == nullptr || map_->pointerBytes == 1; }
    // Reads each named register once, shows it and keeps it for the trend; the first failure.
    std::string Sample(double seconds);
    // The chosen register's values in its unit, with its title; false when none is chosen.
    bool Trend(std::vector<TrendPlot::Point>* points, QString* title, QString* unit) const;
    // Called when the chosen named register changes.
    std::function<void()> onChosen;
    // The decoded text of the register at address of the last sample, for the grid's tooltips.
    std::optional<QString> Describe(unsigned address) const;

  private:
    void Bind(const QString& kind);
    void Fill(const NamedSnapshot& snapshot);

    RegisterBus& bus_;
    std::optional<std::uint8_t> dev_;
    std::shared_ptr<const maps::RegisterMap> map_;
    QComboBox* kinds_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    std::optional<NamedSnapshot> last_;
    std::map<std::string, std::deque<TrendPlot::Point>> history_;
    bool updating_ = false;
};

}  // namespace pcmd
