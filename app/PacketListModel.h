#pragma once

#include <QAbstractListModel>
#include <QString>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "packet/PacketList.h"

namespace pcmd {

// The packet list as the drop-down shows it: the items keep their exact bytes, shown decoded
// as UTF-8, or as Latin-1 where they are not valid UTF-8, and cut after kShownItemLength
// characters so that a huge line does not stall the text layout.
class PacketListModel final : public QAbstractListModel {
    Q_OBJECT

  public:
    explicit PacketListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Inserts one line at its sorted place; returns its row.
    int Add(std::string_view line);
    // Adds a file's lines and removes duplicates from the whole list, in one model reset.
    // False when memory ran out; the list is then as it was.
    bool AddLoadedBytes(std::shared_ptr<const void> block, std::string_view bytes);
    // The row of the first item with exactly these bytes, or -1.
    int Find(std::string_view bytes) const;

    const PacketList& List() const { return list_; }

  private:
    PacketList list_;
};

// How an item's bytes read on screen.
QString DecodeItemText(std::string_view bytes);

// Characters of an item the list shows; a longer item ends in "…" there, its bytes kept.
inline constexpr int kShownItemLength = 300;

// An item as the list shows it: decoded, and cut after kShownItemLength characters. A cut
// item is decoded from its beginning only, so it reads as UTF-8 when that part is valid.
QString ShownItemText(std::string_view bytes);

}  // namespace pcmd
