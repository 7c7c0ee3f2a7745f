#pragma once

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QString>
#include <QWidget>

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "bus/TransferReport.h"
#include "commands/BusLog.h"

class QAction;
class QLabel;
class QPushButton;
class QTableView;
class QTimer;

namespace pcmd {

inline constexpr char kBusLogTitle[] = "Packet Command - bus log";
inline constexpr char kBusLogMenuText[] = "&Bus log...";

// The bus log as a table: one row per report, newest last.
class BusLogModel final : public QAbstractTableModel {
    Q_OBJECT

  public:
    enum Column { kTime, kAddress, kBytes, kOutcome, kCode, kDuration, kColumnCount };
    // A row's number since the log began, for views that keep what they drew of a row.
    static constexpr int kSerialRole = Qt::UserRole + 1;
    // The most characters a cell shows; a longer text ends in "..." there and is whole in the
    // row's tool tip, its copy and the saved log.
    static constexpr qsizetype kShownCharacters = 256;

    explicit BusLogModel(std::size_t maxRows = BusLog::kMaxRows, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void Add(const BusReport& report, std::chrono::system_clock::time_point time);
    void Add(const BusReport& report) { Add(report, std::chrono::system_clock::now()); }
    void Clear();
    const BusLog& Log() const { return log_; }
    void SetHint(BusLog::Hint hint) { log_.SetHint(std::move(hint)); }

    // For BusAdapter::SetObserver: every report becomes a row.
    BusObserver Observer() {
        return [this](const BusReport& report) { Add(report); };
    }

  private:
    // A row's cells as shown, made once when the row arrives.
    struct ShownRow {
        std::array<QString, kColumnCount> cells;
        quint64 serial = 0;
    };
    void DropOldest();

    BusLog log_;
    std::deque<ShownRow> shown_;
    quint64 nextSerial_ = 0;
};

// Where Save writes, and in which form.
struct BusLogSaveTarget {
    QString path;
    bool csv = false;
};

// The bus log's window: the table, Copy, Save..., Clear and Close. Closing only hides it; the
// log goes on filling and shows everything when opened again.
class BusLogWindow final : public QWidget {
    Q_OBJECT

  public:
    // Asks for the file to save to; nothing when cancelled.
    using ChooseSaveTarget = std::function<std::optional<BusLogSaveTarget>(QWidget& parent)>;
    // Tells the user that something failed.
    using ShowError = std::function<void(QWidget& parent, const QString& text)>;

    BusLogWindow(BusLogModel& model, QWidget& owner);

    void SetChooseSaveTarget(ChooseSaveTarget choose) { choose_ = std::move(choose); }
    void SetShowError(ShowError show) { showError_ = std::move(show); }

    // Opens the window, placed clear of its owner the first time, and brings it forward.
    void Open(bool activate);
    // The selected rows as text, also put on the clipboard.
    QString CopySelection();
    // Asks for a file and writes the log there as text or CSV; false when nothing was written.
    bool Save();
    void Clear();
    // Moves the window below or above its owner, as wide as the screen, clear of the owner.
    void PlaceBesideOwner();
    // Whether new rows scroll into view: true unless the user has scrolled up.
    bool FollowsEnd() const { return followEnd_; }
    BusLogModel& Model() { return model_; }
    // The frame PlaceBesideOwner chose, for placing other windows clear of this one.
    QRect PlacedFrame() const { return placedFrame_; }

  private:
    void ShowCount();

    BusLogModel& model_;
    QWidget& owner_;
    QTableView* view_ = nullptr;
    QLabel* count_ = nullptr;
    QTimer* countLater_ = nullptr;
    QElapsedTimer countShown_;
    int countShownRows_ = -1;
    bool followEnd_ = true;
    bool placed_ = false;
    QRect placedFrame_;
    ChooseSaveTarget choose_;
    ShowError showError_;
};

// Writes the log to path as text or CSV; an error text for the user, nothing on success.
std::optional<QString> WriteBusLog(const BusLog& log, const BusLogSaveTarget& target);

// Installs the bus log on the main window: a "Bus log..." item in its context menu that opens
// the window over model. The window is built when it is first wanted (the model keeps the log
// meanwhile), and then handed to built.
void InstallBusLog(QWidget& mainWindow, BusLogModel& model,
                   std::function<void(BusLogWindow&)> built = {});

// The window that InstallBusLog gave mainWindow (built now if it was not yet), or nullptr.
BusLogWindow* FindBusLog(QWidget& mainWindow);

}  // namespace pcmd
