#pragma once

#include <QKeyCombination>
#include <QString>
#include <QWidget>
#include <functional>
#include <utility>

#include "app/WindowMenu.h"

namespace pcmd {

// A secondary window of owner that is built the first time it is wanted (its menu command, or
// a caller that needs the window itself) instead of at start: until then its controls, fonts
// and memory cost the run nothing. build makes it, a direct child of owner named name.
void BuildOnDemand(QWidget& owner, const QString& name, std::function<void()> build);

// owner's window called name, built now if it waits to be; nullptr when owner has none.
QWidget* WindowOnDemand(QWidget& owner, const QString& name);

// owner's window called name if it has been built, else nullptr: a window never opened has
// nothing to tell.
QWidget* BuiltWindow(QWidget& owner, const QString& name);

template <class Window>
Window* WindowOnDemand(QWidget& owner, const QString& name) {
    return qobject_cast<Window*>(WindowOnDemand(owner, name));
}

template <class Window>
Window* BuiltWindow(QWidget& owner, const QString& name) {
    return qobject_cast<Window*>(BuiltWindow(owner, name));
}

// A window of owner built on first use (as BuildOnDemand) and the command of owner's menu
// (text, key and action name as AddWindowCommand takes them) that builds it if need be and
// opens it: open(window).
template <class Window, class Open>
void AddWindowOnDemand(QWidget& owner, const QString& name, std::function<void()> build,
                       const char* text, QKeyCombination key, const char* action, Open open) {
    BuildOnDemand(owner, name, std::move(build));
    AddWindowCommand(owner, text, key, action, [&owner, name, open] {
        if (Window* window = WindowOnDemand<Window>(owner, name)) {
            std::invoke(open, *window);
        }
    });
}

}  // namespace pcmd
