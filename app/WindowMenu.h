#pragma once

#include <QAction>
#include <QKeyCombination>
#include <QObject>
#include <QWidget>
#include <utility>

namespace pcmd {

// The keys of the main window's commands, in one place so that no two share one. None is a key
// the fields' own editing takes (Ctrl+A, C, V, X, Y, Z, Insert, and on X11 Ctrl+E, K and U),
// so each works from every control of the window. F1 stays the About box's.
inline constexpr QKeyCombination kAboutKey = Qt::Key_F1;
inline constexpr QKeyCombination kBusLogKey = Qt::CTRL | Qt::Key_L;
inline constexpr QKeyCombination kAdapterCheckKey = Qt::CTRL | Qt::Key_T;
inline constexpr QKeyCombination kChooseBusKey = Qt::CTRL | Qt::Key_B;
inline constexpr QKeyCombination kFaultBenchKey = Qt::CTRL | Qt::Key_F;
inline constexpr QKeyCombination kReadKey = Qt::CTRL | Qt::Key_R;
inline constexpr QKeyCombination kVerifyAfterSendKey = Qt::CTRL | Qt::SHIFT | Qt::Key_V;
inline constexpr QKeyCombination kScanBusKey = Qt::CTRL | Qt::Key_D;
inline constexpr QKeyCombination kRegistersKey = Qt::CTRL | Qt::Key_G;
inline constexpr QKeyCombination kScriptKey = Qt::CTRL | Qt::Key_J;

// A command of window's context menu: text with its mnemonic, key shown beside it in the menu
// and working wherever the focus is in the window, name as the action's objectName.
QAction* NewWindowCommand(QWidget& window, const char* text, QKeyCombination key, const char* name);

// Adds a command to window's context menu that runs run (a slot of receiver, or any callable
// that lives as long as receiver).
template <typename Receiver, typename Run>
QAction* AddWindowCommand(QWidget& window, const char* text, QKeyCombination key, const char* name,
                          const Receiver* receiver, Run&& run) {
    QAction* action = NewWindowCommand(window, text, key, name);
    QObject::connect(action, &QAction::triggered, receiver, std::forward<Run>(run));
    return action;
}

// The same with the window itself as the receiver.
template <typename Run>
QAction* AddWindowCommand(QWidget& window, const char* text, QKeyCombination key, const char* name,
                          Run&& run) {
    return AddWindowCommand(window, text, key, name, &window, std::forward<Run>(run));
}

// Shift+F10 and the Menu key open window's context menu from each of its controls, the edit
// fields included, whose own edit menu the mouse still opens.
void InstallWindowMenuKeys(QWidget& window);

}  // namespace pcmd
