#pragma once

#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/ToolWindow.h"
#include "bus/BusMaster.h"
#include "commands/OutcomeFormat.h"
#include "commands/Script.h"
#include "commands/ScriptReport.h"
#include "commands/ScriptRunner.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTimer;

namespace pcmd {

inline constexpr char kScriptTitle[] = "Packet Command - script";
inline constexpr char kScriptMenuText[] = "Run &script...";

// The script window: a script (opened or dropped) with its steps and line numbers; Run, Pause,
// Stop and Step; a progress bar with the steps done and the time left where the waits make it
// known; each step marked passed or failed with its bytes and its bus log line, the failing step
// selected; the results saved as CSV or JUnit; and the main window's kept list saved as a script.
// Escape stops a run. The steps run between the window's events, so the fault bench and the main
// window stay live.
class ScriptWindow final : public ToolWindow {
    Q_OBJECT

  public:
    // Chooses a file to open (save false) or to save to; nothing when cancelled. filter is the
    // dialog's name filter.
    using ChooseFile = std::function<std::optional<QString>(bool save, const QString& filter)>;
    // Asked before a script whose steps the safety rules keep off the bus: true to run it
    // all the same (as --force).
    using Confirm = std::function<bool(const QString& why)>;
    // The main window's kept lines, for "Save list as script".
    using KeptLines = std::function<std::vector<std::string>()>;

    ScriptWindow(QWidget& owner, BusMaster& master, BusObserver busLog, KeptLines kept,
                 ChooseFile choose = {}, Confirm confirm = {}, ScriptClock* clock = nullptr);
    ~ScriptWindow() override;

    // Opens the window, placed beside its owner the first time, and gives it the keyboard.
    void Open();
    // Reads the script at path and lists its steps; false, with the errors shown, when it
    // cannot run.
    bool LoadScript(const QString& path);
    // Reads text as the script named name (for tests and drops of text).
    bool LoadScriptText(const std::string& text, const std::string& name);

    void Run();
    void Pause();
    void Stop();
    void StepOnce();
    // Saves the results as CSV or, for a name ending in .xml, as a JUnit report.
    bool SaveResults(const QString& path);
    bool SaveListAsScript(const QString& path);

    bool Running() const;
    const ScriptSummary* Summary() const;

  protected:
    // Escape stops a run (after the step under way), and so does closing the window: a run
    // nobody sees does not go on.
    void EscapePressed() override { Stop(); }
    void closeEvent(QCloseEvent* event) override;

  private:
    // The columns of the steps' table.
    enum Column { kLine, kStep, kResult, kBytes, kDetail, kColumns };
    // "about 1.5 s", "2.0 min".
    static QString TimeLeftText(std::chrono::nanoseconds time);
    void ChooseAndLoad();
    void ChooseAndSaveResults();
    // Saves text as the packet files are saved; a failure goes to the status line.
    bool SaveText(const QString& path, std::string_view text);
    void ChooseAndSaveList();
    void ListSteps();
    void AddRows(const std::vector<ScriptStep>& steps, int depth);
    void Tick();
    void Schedule(std::chrono::nanoseconds until);
    void StepDone(const ScriptStepResult& result);
    void Finished();
    void UpdateProgress();
    void UpdateButtons();
    bool Prepare();
    void SetStatus(const QString& text);

    BusMaster& master_;
    BusObserver busLog_;
    KeptLines kept_;
    ChooseFile choose_;
    Confirm confirm_;
    std::unique_ptr<ScriptClock> ownClock_;
    ScriptClock& clock_;

    QLabel* file_ = nullptr;
    QLineEdit* dev_ = nullptr;
    QCheckBox* keepGoing_ = nullptr;
    QTableWidget* steps_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* timeLeft_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* runButton_ = nullptr;
    QPushButton* pauseButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QPushButton* stepButton_ = nullptr;
    QPushButton* saveResults_ = nullptr;
    QPushButton* saveList_ = nullptr;
    QTimer* timer_ = nullptr;

    std::string text_;
    std::string name_;
    std::optional<Script> script_;
    std::unordered_map<const ScriptStep*, int> rows_;
    std::unique_ptr<ScriptRun> run_;
    std::optional<std::chrono::nanoseconds> waitUntil_;  // a wait the timer is set for
    bool force_ = false;
    bool paused_ = false;
    bool stepping_ = false;
    // The results so far, for saving: outcome lines (up to a bound) and the JUnit report.
    std::vector<Outcome> outcomes_;
    std::unique_ptr<JUnitReport> junit_;
    std::chrono::system_clock::time_point started_;
};

// Installs "Run script..." in mainWindow's context menu, opening the script window over master;
// busLog is the observer the master has (the bus log), which gets every report of a run. The
// window is built when it is first opened.
void InstallScriptWindow(QWidget& mainWindow, BusMaster& master, BusObserver busLog,
                         ScriptWindow::KeptLines kept);
// The window InstallScriptWindow gave mainWindow (built now if it was not yet), or nullptr.
ScriptWindow* FindScriptWindow(QWidget& mainWindow);

}  // namespace pcmd
