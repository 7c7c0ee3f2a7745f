#include <QBrush>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include "app/ScriptWindow.h"
#include "core/Printable.h"
#include "files/SafeFile.h"

// The script window's run: its steps between the window's events, their marks in the table,
// the progress, and the results saved.
namespace pcmd {

namespace {

// Pieces run back to back before the window takes its events again.
constexpr auto kSlice = std::chrono::milliseconds(15);
// A wait this close to its end is spun rather than left to the timer.
constexpr auto kTimerSlack = std::chrono::milliseconds(2);
// Results kept for saving; a longer run keeps its first ones and says so.
constexpr std::size_t kMostKeptResults = 100'000;

std::string BytesText(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (const std::uint8_t b : bytes) {
        text += (text.empty() ? "" : " ") + FormatHex(b);
    }
    return text;
}

}  // namespace

bool ScriptWindow::Running() const {
    return run_ && !run_->Finished();
}

const ScriptSummary* ScriptWindow::Summary() const {
    return run_ ? &run_->Summary() : nullptr;
}

void ScriptWindow::Run() {
    if (!script_ && !text_.empty() && !Prepare()) {
        return;
    }
    if (!script_) {
        return;
    }
    paused_ = false;
    if (!Running()) {
        for (int row = 0; row < steps_->rowCount(); ++row) {
            for (const int column : {kResult, kBytes, kDetail}) {
                steps_->item(row, column)->setText(QString());
                steps_->item(row, column)->setForeground(QBrush());
            }
        }
        outcomes_.clear();
        junit_ = std::make_unique<JUnitReport>(*script_);
        started_ = std::chrono::system_clock::now();
        ScriptRunOptions options;
        options.keepGoing = keepGoing_->isChecked();
        options.force = force_;
        options.busObserver = busLog_;
        options.stepDone = [this](const ScriptStepResult& result) { StepDone(result); };
        run_.reset();
        run_ = std::make_unique<ScriptRun>(*script_, master_, clock_, std::move(options));
        SetStatus(QStringLiteral("Running."));
    }
    UpdateButtons();
    timer_->start(0);
}

void ScriptWindow::Pause() {
    if (!Running()) {
        return;
    }
    waitUntil_.reset();
    paused_ = true;
    stepping_ = false;
    timer_->stop();
    SetStatus(QStringLiteral("Paused before the next step."));
    UpdateButtons();
}

void ScriptWindow::Stop() {
    if (!Running()) {
        return;
    }
    timer_->stop();
    waitUntil_.reset();
    run_->Stop();
    run_->Advance();
    Finished();
}

void ScriptWindow::closeEvent(QCloseEvent* event) {
    Stop();
    ToolWindow::closeEvent(event);
}

void ScriptWindow::StepOnce() {
    stepping_ = true;
    if (Running()) {
        paused_ = false;
        UpdateButtons();
        timer_->start(0);
        return;
    }
    Run();
}

void ScriptWindow::Schedule(std::chrono::nanoseconds until) {
    waitUntil_ = until;
    // The timer wakes the window a little early; the rest is waited exactly in Tick.
    const auto left =
        std::chrono::floor<std::chrono::milliseconds>(until - clock_.Now() - kTimerSlack);
    timer_->start(static_cast<int>(std::max<std::int64_t>(0, left.count())));
}

void ScriptWindow::Tick() {
    if (!run_ || paused_) {
        return;
    }
    if (waitUntil_) {
        // Never short: a wait ends at its time, whatever the timer's own accuracy.
        clock_.WaitUntil(*waitUntil_);
        waitUntil_.reset();
    }
    const auto sliceEnd = std::chrono::steady_clock::now() + kSlice;
    while (!paused_) {
        const ScriptRun::Tick tick = run_->Advance();
        if (tick.kind == ScriptRun::Tick::Kind::Finished) {
            Finished();
            return;
        }
        if (tick.kind == ScriptRun::Tick::Kind::Wait) {
            if (tick.until - clock_.Now() <= kTimerSlack) {
                clock_.WaitUntil(tick.until);
                continue;
            }
            UpdateProgress();
            Schedule(tick.until);
            return;
        }
        if (std::chrono::steady_clock::now() >= sliceEnd) {
            break;
        }
    }
    UpdateProgress();
    if (!paused_) {
        timer_->start(0);
    }
}

void ScriptWindow::StepDone(const ScriptStepResult& result) {
    if (outcomes_.size() < kMostKeptResults) {
        outcomes_.push_back(ScriptStepOutcome(*script_, result));
    }
    if (junit_) {
        junit_->Add(result);
    }
    const auto found = rows_.find(result.step);
    if (found == rows_.end()) {
        return;
    }
    const int row = found->second;
    const QString verdict = result.passed ? QStringLiteral("passed") : QStringLiteral("FAILED");
    steps_->item(row, kResult)
        ->setText(result.final ? verdict
                               : QStringLiteral("failed, attempt %1 of %2")
                                     .arg(result.attempt)
                                     .arg(result.step->retries + 1));
    steps_->item(row, kResult)
        ->setForeground(QBrush(result.passed ? QColor(0, 110, 0) : QColor(190, 0, 0)));
    std::string bytes = BytesText(result.written);
    if (!result.read.empty()) {
        bytes += (bytes.empty() ? "read " : " / read ") + BytesText(result.read);
    }
    steps_->item(row, kBytes)->setText(Text(bytes));
    const std::string detail =
        result.bus.empty() ? result.detail : result.detail + "  |  " + result.bus;
    steps_->item(row, kDetail)->setText(Text(Printable(detail, 1024)));
    if (!result.passed && result.final) {
        steps_->selectRow(row);
        steps_->scrollToItem(steps_->item(row, kStep));
    }
    if (stepping_ && result.final) {
        stepping_ = false;
        paused_ = true;
        timer_->stop();
        UpdateButtons();
        SetStatus(QStringLiteral("Paused after line %1.").arg(result.step->place.line));
    }
}

void ScriptWindow::Finished() {
    timer_->stop();
    paused_ = false;
    stepping_ = false;
    UpdateProgress();
    const ScriptSummary& summary = run_->Summary();
    QString text = Text(ScriptSummaryText(summary));
    if (summary.firstFailure && !keepGoing_->isChecked() && !summary.stopped) {
        text += QStringLiteral("; stopped at line %1").arg(summary.firstFailure->line);
    }
    SetStatus(text + QStringLiteral("."));
    UpdateButtons();
}

void ScriptWindow::UpdateProgress() {
    if (!run_) {
        return;
    }
    const std::uint64_t total = std::max<std::uint64_t>(run_->TotalSteps(), 1);
    const std::uint64_t done = run_->Summary().steps;
    const int most = progress_->maximum();
    progress_->setValue(
        static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * most));
    if (static_cast<std::uint64_t>(most) == total) {
        progress_->setFormat(QStringLiteral("%v of %m steps"));
    } else {
        progress_->setFormat(QStringLiteral("%1 of %2 steps").arg(done).arg(total));
    }
    const auto left = run_->KnownTimeLeft();
    timeLeft_->setText(left.count() > 0 && !run_->Finished()
                           ? QStringLiteral("about %1 left").arg(TimeLeftText(left))
                           : QString());
}

void ScriptWindow::UpdateButtons() {
    const bool running = Running();
    runButton_->setEnabled(script_.has_value() && (!running || paused_));
    pauseButton_->setEnabled(running && !paused_);
    stopButton_->setEnabled(running);
    stepButton_->setEnabled(script_.has_value() && (!running || paused_));
    saveResults_->setEnabled(!outcomes_.empty() && !running);
    open_->setEnabled(!running);
    dev_->setEnabled(!running);
}

bool ScriptWindow::SaveText(const QString& path, std::string_view text) {
    const auto saved = SaveFileBytes(path.toStdString(), {&text, 1}, SystemSaveCalls());
    if (!saved) {
        SetStatus(Text(Printable(saved.error().Message())));
    }
    return saved.ok();
}

bool ScriptWindow::SaveResults(const QString& path) {
    if (!script_) {
        return false;
    }
    std::string text;
    if (path.endsWith(QStringLiteral(".xml"), Qt::CaseInsensitive)) {
        if (!junit_ || !run_) {
            return false;
        }
        TextString xml;
        junit_->Write(xml, run_->Summary(), started_);
        text = xml.str();
    } else {
        TextString csv;
        OutcomeWriter writer(csv, OutcomeFormat::Csv);
        for (const Outcome& outcome : outcomes_) {
            writer.Write(outcome);
        }
        if (run_) {
            writer.Write(ScriptSummaryOutcome(*script_, run_->Summary()));
        }
        text = csv.str();
    }
    if (!SaveText(path, text)) {
        return false;
    }
    SetStatus(QStringLiteral("Results saved to %1%2.")
                  .arg(Text(Printable(path.toStdString())))
                  .arg(outcomes_.size() >= kMostKeptResults
                           ? QStringLiteral(" (the first %1 steps)").arg(kMostKeptResults)
                           : QString()));
    return true;
}

bool ScriptWindow::SaveListAsScript(const QString& path) {
    const std::string text = ScriptFromPacketLines(kept_ ? kept_() : std::vector<std::string>{});
    if (!SaveText(path, text)) {
        return false;
    }
    SetStatus(QStringLiteral("The kept list was saved as the script %1.")
                  .arg(Text(Printable(path.toStdString()))));
    return true;
}

void ScriptWindow::ChooseAndLoad() {
    if (const auto path = choose_(false, QStringLiteral("Scripts (*)"))) {
        LoadScript(*path);
    }
}

void ScriptWindow::ChooseAndSaveResults() {
    if (const auto path = choose_(true, QStringLiteral("CSV (*.csv);;JUnit XML (*.xml)"))) {
        SaveResults(*path);
    }
}

void ScriptWindow::ChooseAndSaveList() {
    if (const auto path = choose_(true, QStringLiteral("Scripts (*)"))) {
        SaveListAsScript(*path);
    }
}

}  // namespace pcmd
