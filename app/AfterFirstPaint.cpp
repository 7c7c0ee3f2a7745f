#include "app/AfterFirstPaint.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <utility>
#include <vector>

namespace pcmd {

namespace {

// How often works held back by an open message box look again.
constexpr int kRetryWhileModalMs = 50;

// The works waiting for one window's first paint.
class FirstPaintQueue final : public QObject {
  public:
    explicit FirstPaintQueue(QWidget& window) : QObject(&window), window_(window) {
        setObjectName(QStringLiteral("firstPaintQueue"));
        window_.installEventFilter(this);
        if (window_.isVisible()) {
            StartLatest();
        }
    }

    void Add(std::function<void()> work) { works_.push_back(std::move(work)); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &window_) {
            return false;
        }
        if (event->type() == QEvent::Show) {
            // Counted from the window on screen: the start-up's own message boxes come first.
            StartLatest();
        } else if (event->type() == QEvent::Paint && !posted_) {
            posted_ = true;
            // After the paint has reached the screen.
            QTimer::singleShot(0, this, [this] { Run(); });
        }
        return false;
    }

  private:
    void StartLatest() {
        if (!latestStarted_) {
            latestStarted_ = true;
            QTimer::singleShot(kLatestAfterShowMs, this, [this] { Run(); });
        }
    }

    void Run() {
        if (done_) {
            return;
        }
        // A message box still open stays alone on screen: the works wait until it is closed.
        if (QWidget* modal = QApplication::activeModalWidget();
            modal != nullptr && modal != &window_) {
            QTimer::singleShot(kRetryWhileModalMs, this, [this] { Run(); });
            return;
        }
        done_ = true;
        window_.removeEventFilter(this);
        for (std::function<void()>& work : std::exchange(works_, {})) {
            work();
        }
    }

    QWidget& window_;
    std::vector<std::function<void()>> works_;
    bool posted_ = false;
    bool latestStarted_ = false;
    bool done_ = false;
};

}  // namespace

void AfterFirstPaint(QWidget& window, std::function<void()> work) {
    auto* queue = window.findChild<FirstPaintQueue*>(QStringLiteral("firstPaintQueue"),
                                                     Qt::FindDirectChildrenOnly);
    if (queue == nullptr) {
        queue = new FirstPaintQueue(window);
    }
    queue->Add(std::move(work));
}

}  // namespace pcmd
