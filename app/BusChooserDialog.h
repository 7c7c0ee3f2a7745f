#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <optional>

class QListWidget;

namespace pcmd {

// U, since B is the bus log's key in the same menu.
inline constexpr char kChooseBusMenuText[] = "Choose b&us...";
inline constexpr char kChooseBusTitle[] = "Choose bus";
// Shown under the list when the kernel offers no I2C adapter.
inline constexpr char kNoI2cAdapterHint[] =
    "No I2C adapter is listed. Load the i2c-dev module (modprobe i2c-dev) and the adapter's "
    "own driver (for a PC's SMBus, i2c-i801 or i2c-piix4), then choose again.";

// A list of the buses to choose from, one per row, a hint under it when there is one, and
// OK / Cancel. Enter or a double click takes the selected row; Escape cancels.
class BusChooserDialog final : public QDialog {
    Q_OBJECT

  public:
    BusChooserDialog(const QStringList& buses, int current, const QString& hint = {},
                     QWidget* parent = nullptr);

    // The row chosen; nothing when the dialog was cancelled.
    std::optional<int> Chosen() const;

  private:
    QListWidget* list_ = nullptr;
};

}  // namespace pcmd
