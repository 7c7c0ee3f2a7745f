#include "app/ScriptWindow.h"

#include <QBrush>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <limits>
#include <sstream>

#include "app/FileDrop.h"
#include "app/ToolWindow.h"
#include "app/WindowMenu.h"
#include "app/WindowOnDemand.h"
#include "core/ByteText.h"
#include "core/Printable.h"
#include "files/SafeFile.h"

namespace pcmd {

namespace {

constexpr int kVisibleRows = 14;
// The widest the step column grows, in characters.
constexpr int kStepColumnChars = 36;
std::optional<QString> DialogChoice(QWidget* parent, bool save, const QString& filter) {
    QFileDialog dialog(parent, save ? QStringLiteral("Save") : QStringLiteral("Open script"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilter(filter);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().front();
}

QPushButton* Button(QWidget* parent, const QString& text, const char* name) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);
    return button;
}

}  // namespace

ScriptWindow::ScriptWindow(QWidget& owner, BusMaster& master, BusObserver busLog, KeptLines kept,
                           ChooseFile choose, Confirm confirm, ScriptClock* clock)
    // A wide window: below or above the main window first.
    : ToolWindow(owner, "scriptWindow", kScriptTitle,
                 {WindowSide::Below, WindowSide::Above, WindowSide::Right}),
      master_(master),
      busLog_(std::move(busLog)),
      kept_(std::move(kept)),
      choose_(std::move(choose)),
      confirm_(std::move(confirm)),
      ownClock_(clock == nullptr ? std::make_unique<MonotonicScriptClock>() : nullptr),
      clock_(clock == nullptr ? *ownClock_ : *clock) {
    if (!choose_) {
        choose_ = [this](bool save, const QString& filter) {
            return DialogChoice(this, save, filter);
        };
    }

    file_ = new QLabel(QStringLiteral("No script open: open one or drop it here."), this);
    file_->setObjectName(QStringLiteral("scriptFile"));
    file_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    open_ = Button(this, QStringLiteral("&Open..."), "scriptOpen");
    dev_ = new QLineEdit(this);
    dev_->setObjectName(QStringLiteral("scriptDev"));
    dev_->setAccessibleName(QStringLiteral("Dev of a register list"));
    dev_->setPlaceholderText(QStringLiteral("Dev"));
    dev_->setToolTip(QStringLiteral("The device an address,value register list writes to"));
    dev_->setMaxLength(4);
    dev_->setMaximumWidth(QFontMetrics(dev_->font()).horizontalAdvance(QStringLiteral("WWWWW")));
    keepGoing_ = new QCheckBox(QStringLiteral("&Keep going after a failure"), this);
    keepGoing_->setObjectName(QStringLiteral("scriptKeepGoing"));

    steps_ = new QTableWidget(0, kColumns, this);
    steps_->setObjectName(QStringLiteral("scriptSteps"));
    steps_->setAccessibleName(QStringLiteral("Steps"));
    steps_->setHorizontalHeaderLabels({QStringLiteral("Line"), QStringLiteral("Step"),
                                       QStringLiteral("Result"), QStringLiteral("Bytes"),
                                       QStringLiteral("Detail")});
    steps_->verticalHeader()->hide();
    steps_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    steps_->setSelectionBehavior(QAbstractItemView::SelectRows);
    steps_->setSelectionMode(QAbstractItemView::SingleSelection);
    steps_->setTabKeyNavigation(false);
    steps_->horizontalHeader()->setStretchLastSection(true);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    steps_->setFont(fixed);
    steps_->setMinimumHeight(QFontMetrics(fixed).lineSpacing() * kVisibleRows);
    steps_->setMinimumWidth(QFontMetrics(fixed).horizontalAdvance(QLatin1Char('0')) * 90);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("scriptProgress"));
    progress_->setAccessibleName(QStringLiteral("Steps done"));
    progress_->setRange(0, 1);
    progress_->setValue(0);
    progress_->setFormat(QStringLiteral("%v of %m steps"));
    timeLeft_ = new QLabel(this);
    timeLeft_->setObjectName(QStringLiteral("scriptTimeLeft"));
    status_ = NewStatusLine(*this, "scriptStatus");

    runButton_ = Button(this, QStringLiteral("&Run"), "scriptRun");
    pauseButton_ = Button(this, QStringLiteral("&Pause"), "scriptPause");
    stopButton_ = Button(this, QStringLiteral("S&top"), "scriptStop");
    stepButton_ = Button(this, QStringLiteral("St&ep"), "scriptStep");
    stepButton_->setToolTip(QStringLiteral("Runs the next step, then pauses"));
    saveResults_ = Button(this, QStringLiteral("Save res&ults..."), "scriptSaveResults");
    saveResults_->setToolTip(QStringLiteral("As CSV, or as a JUnit report (.xml)"));
    saveList_ = Button(this, QStringLiteral("Save &list as script..."), "scriptSaveList");
    saveList_->setToolTip(
        QStringLiteral("The main window's kept messages as a script, one send each"));
    auto* close = Button(this, QStringLiteral("Close"), "scriptClose");
    connect(open_, &QPushButton::clicked, this, &ScriptWindow::ChooseAndLoad);
    // A register list is checked again with the device it writes to.
    connect(dev_, &QLineEdit::editingFinished, this, [this] {
        if (!Running() && !text_.empty()) {
            Prepare();
        }
    });
    connect(runButton_, &QPushButton::clicked, this, &ScriptWindow::Run);
    connect(pauseButton_, &QPushButton::clicked, this, &ScriptWindow::Pause);
    connect(stopButton_, &QPushButton::clicked, this, &ScriptWindow::Stop);
    connect(stepButton_, &QPushButton::clicked, this, &ScriptWindow::StepOnce);
    connect(saveResults_, &QPushButton::clicked, this, &ScriptWindow::ChooseAndSaveResults);
    connect(saveList_, &QPushButton::clicked, this, &ScriptWindow::ChooseAndSaveList);
    connect(close, &QPushButton::clicked, this, &QWidget::close);

    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &ScriptWindow::Tick);

    auto* top = new QHBoxLayout;
    top->addWidget(file_, 1);
    auto* devLabel = new QLabel(QStringLiteral("&Dev:"), this);
    devLabel->setBuddy(dev_);
    top->addWidget(devLabel);
    top->addWidget(dev_);
    top->addWidget(open_);
    auto* controls = new QHBoxLayout;
    for (QPushButton* b : {runButton_, pauseButton_, stopButton_, stepButton_}) {
        controls->addWidget(b);
    }
    controls->addWidget(keepGoing_);
    controls->addStretch(1);
    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(progress_, 1);
    progressRow->addWidget(timeLeft_);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(saveResults_);
    bottom->addWidget(saveList_);
    bottom->addStretch(1);
    bottom->addWidget(close);
    auto* layout = new QVBoxLayout(Content());
    layout->setContentsMargins(kToolMargin, kToolMargin, kToolMargin, kToolMargin);
    layout->addLayout(top);
    layout->addWidget(steps_, 1);
    layout->addLayout(controls);
    layout->addLayout(progressRow);
    layout->addWidget(status_);
    layout->addLayout(bottom);

    InstallFileDrop(*this, [this](const std::vector<std::string>& paths) {
        if (!paths.empty()) {
            LoadScript(QString::fromStdString(paths.front()));
        }
    });
    UpdateButtons();
}

ScriptWindow::~ScriptWindow() {
    // The master gets its own observer back before the window goes.
    run_.reset();
}

void ScriptWindow::Open() {
    ShowTool();
    steps_->setFocus();
}

void ScriptWindow::SetStatus(const QString& text) {
    status_->setText(text);
}

bool ScriptWindow::LoadScript(const QString& path) {
    const std::string name = path.toStdString();
    const Result<std::string> text = FileSystemScriptReader()(name);
    if (!text) {
        SetStatus(Text(Printable(text.error())));
        return false;
    }
    return LoadScriptText(*text, name);
}

bool ScriptWindow::LoadScriptText(const std::string& text, const std::string& name) {
    if (Running()) {
        Stop();
    }
    run_.reset();
    text_ = text;
    name_ = name;
    file_->setText(Text(Printable(name)));
    return Prepare();
}

// Reads and checks the script with the window's options; the steps listed, or the errors.
bool ScriptWindow::Prepare() {
    ScriptOptions options;
    const std::string devText = dev_->text().trimmed().toStdString();
    if (!devText.empty()) {
        const Result<std::uint8_t> dev = ParseDevice(devText);
        if (!dev) {
            SetStatus(QStringLiteral("Dev: ") + Text(Printable(dev.error())));
            return false;
        }
        options.dev = *dev;
    }
    ReadScriptResult read = ReadScript(text_, name_, options, FileSystemScriptReader());
    force_ = false;
    if (read.ok()) {
        std::vector<ScriptError> hazards = CheckScriptOnBus(read.script, master_, options);
        options.force = true;
        std::vector<ScriptError> limits = CheckScriptOnBus(read.script, master_, options);
        if (!limits.empty()) {
            read.errors = std::move(limits);
        } else if (!hazards.empty()) {
            const QString why = Text(Printable(FormatScriptError(read.script, hazards.front())));
            force_ = confirm_ && confirm_(why);
            if (!force_) {
                read.errors = std::move(hazards);
            }
        }
    }
    script_ = std::move(read.script);
    ListSteps();
    if (!read.ok()) {
        QString errors;
        for (const ScriptError& error : read.errors) {
            errors += (errors.isEmpty() ? QString() : QStringLiteral("\n")) +
                      Text(Printable(FormatScriptError(*script_, error)));
        }
        SetStatus(errors + QStringLiteral("\nNothing is sent until the script is mended."));
        if (const auto it = std::find_if(
                rows_.begin(), rows_.end(),
                [&](const auto& row) { return row.first->place == read.errors.front().place; });
            it != rows_.end()) {
            steps_->selectRow(it->second);
        }
        script_.reset();
        UpdateButtons();
        return false;
    }
    const std::uint64_t total = script_->StepCount();
    SetStatus(QStringLiteral("%1 steps checked; ready to run.").arg(total));
    progress_->setRange(0,
                        static_cast<int>(std::min<std::uint64_t>(std::max<std::uint64_t>(total, 1),
                                                                 std::numeric_limits<int>::max())));
    progress_->setValue(0);
    timeLeft_->setText(script_->KnownTime().count() > 0
                           ? QStringLiteral("about %1 left").arg(TimeLeftText(script_->KnownTime()))
                           : QString());
    UpdateButtons();
    return true;
}

void ScriptWindow::ListSteps() {
    steps_->setRowCount(0);
    rows_.clear();
    if (script_) {
        AddRows(script_->steps, 0);
    }
    steps_->resizeColumnToContents(kLine);
    steps_->resizeColumnToContents(kStep);
    const int most =
        QFontMetrics(steps_->font()).horizontalAdvance(QLatin1Char('0')) * kStepColumnChars;
    steps_->setColumnWidth(kStep, std::min(steps_->columnWidth(kStep), most));
    steps_->setColumnWidth(kBytes, most / 2);
}

void ScriptWindow::AddRows(const std::vector<ScriptStep>& steps, int depth) {
    for (const ScriptStep& step : steps) {
        const int row = steps_->rowCount();
        steps_->insertRow(row);
        rows_[&step] = row;
        const std::string file =
            step.place.file == 0 ? std::string() : script_->files[step.place.file] + ":";
        steps_->setItem(
            row, kLine,
            new QTableWidgetItem(Text(Printable(file)) + QString::number(step.place.line)));
        steps_->setItem(row, kStep,
                        new QTableWidgetItem(QString(depth * 2, QLatin1Char(' ')) +
                                             Text(Printable(step.text, 512))));
        for (const int column : {kResult, kBytes, kDetail}) {
            steps_->setItem(row, column, new QTableWidgetItem);
        }
        if (step.kind == ScriptStep::Kind::Repeat) {
            AddRows(step.body, depth + 1);
        }
    }
}

QString ScriptWindow::TimeLeftText(std::chrono::nanoseconds time) {
    const double seconds = static_cast<double>(time.count()) / 1e9;
    if (seconds < 60) {
        return QStringLiteral("%1 s").arg(seconds, 0, 'f', 1);
    }
    return QStringLiteral("%1 min").arg(seconds / 60, 0, 'f', 1);
}

void InstallScriptWindow(QWidget& mainWindow, BusMaster& master, BusObserver busLog,
                         ScriptWindow::KeptLines kept) {
    AddWindowOnDemand<ScriptWindow>(
        mainWindow, QStringLiteral("scriptWindow"),
        [&mainWindow, &master, busLog = std::move(busLog), kept = std::move(kept)] {
            new ScriptWindow(mainWindow, master, busLog, kept);
        },
        kScriptMenuText, kScriptKey, "scriptAction", &ScriptWindow::Open);
}

ScriptWindow* FindScriptWindow(QWidget& mainWindow) {
    return WindowOnDemand<ScriptWindow>(mainWindow, QStringLiteral("scriptWindow"));
}

}  // namespace pcmd
