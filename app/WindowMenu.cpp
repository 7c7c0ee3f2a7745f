#include "app/WindowMenu.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QTimer>

namespace pcmd {

namespace {

bool IsMenuKey(const QKeyEvent& key) {
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    if (key.key() == Qt::Key_Menu) {
        return modifiers == Qt::NoModifier;
    }
    return key.key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier;
}

// Watches every control of one window for the keys that open its menu.
class WindowMenuKeys final : public QObject {
  public:
    explicit WindowMenuKeys(QWidget& window) : QObject(&window), window_(window) {}

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && IsMenuKey(*static_cast<QKeyEvent*>(event))) {
            Request();
            return true;
        }
        if (event->type() == QEvent::ContextMenu &&
            static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
            Request();
            return true;
        }
        return false;
    }

  private:
    // X11 follows the Menu key's press with a keyboard context-menu event: both open one menu.
    void Request() {
        if (pending_) {
            return;
        }
        pending_ = true;
        QTimer::singleShot(0, this, [this] {
            Open();
            pending_ = false;
        });
    }

    void Open() {
        const QList<QAction*> actions = window_.actions();
        if (actions.isEmpty() || !window_.isVisible()) {
            return;
        }
        // Below the control that has the focus, as a keyboard user expects it.
        QWidget* focus = window_.focusWidget();
        const QPoint at = focus ? focus->mapToGlobal(QPoint(0, focus->height()))
                                : window_.mapToGlobal(window_.rect().center());
        QMenu::exec(actions, at, nullptr, &window_);
    }

    QWidget& window_;
    bool pending_ = false;
};

}  // namespace

QAction* NewWindowCommand(QWidget& window, const char* text, QKeyCombination key,
                          const char* name) {
    auto* action = new QAction(QString::fromLatin1(text), &window);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(QKeySequence(key));
    action->setShortcutContext(Qt::WindowShortcut);
    action->setShortcutVisibleInContextMenu(true);
    window.addAction(action);
    window.setContextMenuPolicy(Qt::ActionsContextMenu);
    return action;
}

void InstallWindowMenuKeys(QWidget& window) {
    auto* keys = new WindowMenuKeys(window);
    window.installEventFilter(keys);
    for (QWidget* control : window.findChildren<QWidget*>()) {
        if (!control->isWindow()) {
            control->installEventFilter(keys);
        }
    }
}

}  // namespace pcmd
