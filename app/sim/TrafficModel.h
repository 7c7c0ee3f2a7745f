#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <deque>
#include <span>

#include "bus/sim/Emulator.h"

namespace pcmd {

// One numbered row per transfer, START to STOP or to the next START; the newest historyLimit.
class TrafficModel final : public QAbstractTableModel {
    Q_OBJECT

  public:
    enum Column { kNumberColumn, kTransferColumn, kColumnCount };

    explicit TrafficModel(int historyLimit, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Adds the events in the order they happened on the bus.
    void Append(std::span<const sim::BusEvent> events);
    // Drops every row; numbering starts again at 1.
    void Clear();

    int HistoryLimit() const { return historyLimit_; }

  private:
    struct Row {
        std::uint64_t number = 0;
        QString text;       // e.g. "S A0+ 10+ 55+ P": + acknowledged, - not
        bool open = false;  // no STOP or new START yet: more bytes belong to it
    };

    int historyLimit_;
    std::uint64_t nextNumber_ = 1;
    std::deque<Row> rows_;
};

}  // namespace pcmd
