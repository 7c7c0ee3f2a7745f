#include "app/WindowPlacement.h"

#include <QWidget>

#include <algorithm>

namespace pcmd {

QRect FrameBelowOrAbove(const QRect& room, const QRect& owner, const QSize& wanted) {
    const int belowTop = owner.bottom() + 1 + kWindowGap;
    const int below = room.bottom() + 1 - belowTop;
    const int aboveBottom = owner.top() - kWindowGap;  // first row that stays free
    const int above = aboveBottom - room.top();
    const int width = std::min(wanted.width(), room.width());
    const int left = room.left() + (room.width() - width) / 2;
    if (below >= wanted.height() || below >= above) {
        return {left, belowTop, width, std::clamp(wanted.height(), 0, std::max(below, 0))};
    }
    const int height = std::clamp(wanted.height(), 0, std::max(above, 0));
    return {left, aboveBottom - height, width, height};
}

QRect FrameBeside(const QRect& room, const QRect& owner, const QRect& avoid, const QSize& wanted) {
    const int rightLeft = owner.right() + 1 + kWindowGap;
    const int right = room.right() + 1 - rightLeft;
    const int leftRight = owner.left() - kWindowGap;  // first column that stays free
    const int left = leftRight - room.left();
    const bool toTheRight = right >= wanted.width() || right >= left;
    const int width = std::clamp(wanted.width(), 0, std::max(toTheRight ? right : left, 0));
    const int x = toTheRight ? rightLeft : leftRight - width;
    int top = room.top();
    int bottom = room.bottom() + 1;  // first row below the frame
    const QRect column(x, room.top(), width, room.height());
    if (!avoid.isEmpty() && avoid.intersects(column)) {
        // Keep to the owner's side of the other window: above it, or below it.
        if (avoid.center().y() >= owner.center().y()) {
            bottom = std::min(bottom, avoid.top() - kWindowGap);
        } else {
            top = std::max(top, avoid.bottom() + 1 + kWindowGap);
        }
    }
    const int height = std::clamp(wanted.height(), 0, std::max(bottom - top, 0));
    return {x, top, width, height};
}

QMargins Decoration(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    return {client.left() - frame.left(), client.top() - frame.top(),
            frame.right() - client.right(), frame.bottom() - client.bottom()};
}

void PlaceFrame(QWidget& window, const QWidget& owner, const QRect& frame) {
    QMargins decoration = Decoration(window);
    if (decoration.isNull()) {
        decoration = Decoration(owner);
    }
    const QRect client = frame.marginsRemoved(decoration);
    window.resize(std::max(client.width(), 1), std::max(client.height(), 1));
    // A top-level's position is its frame's.
    window.move(frame.topLeft());
}

QRect WholeWithin(const QRect& room, const QRect& frame, const QSize& wanted) {
    QRect whole(frame.topLeft(), wanted.expandedTo(frame.size()).boundedTo(room.size()));
    whole.moveLeft(std::clamp(whole.left(), room.left(), room.right() + 1 - whole.width()));
    whole.moveTop(std::clamp(whole.top(), room.top(), room.bottom() + 1 - whole.height()));
    return whole;
}

}  // namespace pcmd
