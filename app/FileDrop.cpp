#include "app/FileDrop.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <utility>

namespace pcmd {

namespace {

// The paths of a drop made only of local files; empty for any other drop.
std::vector<std::string> DroppedFiles(const QMimeData* mime) {
    std::vector<std::string> paths;
    if (mime == nullptr || !mime->hasUrls()) {
        return paths;
    }
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile() || url.toLocalFile().isEmpty()) {
            return {};
        }
        paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
    }
    return paths;
}

// Takes file drops before any control of the window sees them.
class FileDropFilter final : public QObject {
  public:
    FileDropFilter(QWidget& window, std::function<void(const std::vector<std::string>&)> load)
        : QObject(&window), load_(std::move(load)) {}

    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* drag = static_cast<QDragMoveEvent*>(event);
                if (DroppedFiles(drag->mimeData()).empty()) {
                    return false;
                }
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
                return true;
            }
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                std::vector<std::string> paths = DroppedFiles(drop->mimeData());
                if (paths.empty()) {
                    return false;
                }
                drop->setDropAction(Qt::CopyAction);
                drop->accept();
                // A message box of the load must not hold up the file manager's drag.
                QTimer::singleShot(0, this, [this, paths = std::move(paths)] { load_(paths); });
                return true;
            }
            default:
                return false;
        }
    }

  private:
    std::function<void(const std::vector<std::string>&)> load_;
};

}  // namespace

void InstallFileDrop(QWidget& window, std::function<void(const std::vector<std::string>&)> load) {
    auto* filter = new FileDropFilter(window, std::move(load));
    // The background and the buttons hand a drag to the window.
    window.setAcceptDrops(true);
    window.installEventFilter(filter);
    for (QWidget* control : window.findChildren<QWidget*>()) {
        if (!control->isWindow()) {
            control->installEventFilter(filter);
        }
    }
}

}  // namespace pcmd
