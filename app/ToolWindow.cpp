#include "app/ToolWindow.h"

#include <QLayout>
#include <QMargins>
#include <QRect>
#include <QScreen>
#include <QSize>
#include <QWidget>

#include "app/BusLogWindow.h"
#include "app/WindowPlacement.h"

namespace pcmd {

bool PlaceToolWindow(QWidget& window, QWidget& mainWindow) {
    const QScreen* screen = mainWindow.screen();
    if (screen == nullptr) {
        return false;
    }
    window.ensurePolished();
    if (window.layout() != nullptr) {
        window.layout()->activate();
    }
    const QRect room = screen->availableGeometry();
    const QMargins decoration = Decoration(mainWindow);
    const BusLogWindow* log = FindBusLog(mainWindow);
    const QRect avoid = log != nullptr && log->isVisible() ? log->frameGeometry() : QRect();
    const QSize hint = window.sizeHint();
    const QSize wanted(hint.width() + decoration.left() + decoration.right(),
                       hint.height() + decoration.top() + decoration.bottom());
    PlaceFrame(window, mainWindow,
               WholeWithin(room, FrameBeside(room, mainWindow.frameGeometry(), avoid, wanted),
                           wanted.expandedTo(window.minimumSizeHint())));
    return true;
}

void ShowRestored(QWidget& window) {
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace pcmd
