#include "app/WindowPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QWidget>
#include <optional>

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

namespace {

// The settings file that keeps the windows' places between runs, and each window's key in it.
constexpr char kSettingsOrganization[] = "packet-command";
constexpr char kSettingsFile[] = "windows";

QString PlaceKey(const QWidget& window) {
    return QStringLiteral("places/") + window.objectName();
}

qint64 Area(const QRect& r) {
    return r.isEmpty() ? 0 : qint64{r.width()} * r.height();
}

qint64 Covered(const QRect& frame, const QRect& other) {
    return Area(frame.intersected(
        other.marginsAdded(QMargins(kWindowGap, kWindowGap, kWindowGap, kWindowGap))));
}

}  // namespace

namespace {

// Smallest frame worth placing a window in, cut down to the room beside the owner, in pixels.
constexpr QSize kSmallestUsefulFrame(160, 120);

// Frames of size within area worth trying: at its edges and beside each window in all.
std::vector<QRect> FramesWithin(const QRect& area, const std::vector<QRect>& all,
                                const QSize& size) {
    std::vector<int> xs{area.left(), area.right() + 1 - size.width()};
    std::vector<int> ys{area.top(), area.bottom() + 1 - size.height()};
    for (const QRect& w : all) {
        xs.insert(xs.end(),
                  {w.right() + 1 + kWindowGap, w.left() - kWindowGap - size.width(), w.left()});
        ys.insert(ys.end(),
                  {w.bottom() + 1 + kWindowGap, w.top() - kWindowGap - size.height(), w.top()});
    }
    std::vector<QRect> frames;
    for (const int x : xs) {
        for (const int y : ys) {
            QRect frame(QPoint(x, y), size);
            frame.moveLeft(std::clamp(frame.left(), area.left(), area.right() + 1 - size.width()));
            frame.moveTop(std::clamp(frame.top(), area.top(), area.bottom() + 1 - size.height()));
            frames.push_back(frame);
        }
    }
    return frames;
}

qint64 CoveredOf(const QRect& frame, const std::vector<QRect>& windows) {
    qint64 covered = 0;
    for (const QRect& w : windows) {
        covered += Covered(frame, w);
    }
    return covered;
}

qint64 Distance(const QRect& frame, const QRect& owner) {
    const QPoint d = frame.center() - owner.center();
    return qint64{d.x()} * d.x() + qint64{d.y()} * d.y();
}

}  // namespace

std::vector<QRect> SideStrips(const QRect& room, const QRect& owner) {
    const int leftOf = owner.left() - kWindowGap;
    const int rightOf = owner.right() + 1 + kWindowGap;
    const int above = owner.top() - kWindowGap;
    const int below = owner.bottom() + 1 + kWindowGap;
    // In the order of WindowSide.
    return {QRect(room.left(), room.top(), leftOf - room.left(), room.height()),
            QRect(rightOf, room.top(), room.right() + 1 - rightOf, room.height()),
            QRect(room.left(), room.top(), room.width(), above - room.top()),
            QRect(room.left(), below, room.width(), room.bottom() + 1 - below)};
}

QRect FreeFrame(const QRect& room, const QRect& owner, const std::vector<QRect>& others,
                const QSize& wanted, const QSize& least, const std::vector<WindowSide>& sides) {
    std::vector<QRect> all{owner};
    all.insert(all.end(), others.begin(), others.end());
    const std::vector<QRect> strips = SideStrips(room, owner);
    const auto freeWithin = [&](const QRect& area, const QSize& size) -> std::optional<QRect> {
        std::optional<QRect> best;
        if (size.width() > area.width() || size.height() > area.height()) {
            return best;
        }
        for (const QRect& frame : FramesWithin(area, all, size)) {
            if (CoveredOf(frame, all) == 0 &&
                (!best || Distance(frame, owner) < Distance(*best, owner))) {
                best = frame;
            }
        }
        return best;
    };
    // A place free of every window on the sides the window suits, first at the size wanted,
    // else at the least; then anywhere on the screen.
    const QSize sizes[] = {wanted.boundedTo(room.size()),
                           least.boundedTo(wanted).boundedTo(room.size())};
    for (const WindowSide side : sides) {
        for (const QSize& size : sizes) {
            if (const auto frame = freeWithin(strips[static_cast<std::size_t>(side)], size)) {
                return *frame;
            }
        }
    }
    for (const QSize& size : sizes) {
        if (const auto frame = freeWithin(room, size)) {
            return *frame;
        }
    }
    // No room for it whole: cut to a strip beside the owner, never over the owner's controls,
    // where most of the window shows uncovered by the others.
    std::optional<QRect> best;
    qint64 bestShown = 0;
    for (const QRect& strip : strips) {
        const QSize size = wanted.boundedTo(strip.size());
        if (size.width() < kSmallestUsefulFrame.width() ||
            size.height() < kSmallestUsefulFrame.height()) {
            continue;
        }
        for (const QRect& frame : FramesWithin(strip, all, size)) {
            const qint64 shown = Area(frame) - CoveredOf(frame, others);
            if (!best || shown > bestShown ||
                (shown == bestShown && Distance(frame, owner) < Distance(*best, owner))) {
                best = frame;
                bestShown = shown;
            }
        }
    }
    if (best) {
        return *best;
    }
    // A screen too small for a strip: whole on it, over the owner if it must be.
    return WholeWithin(room, FrameBeside(room, owner, QRect(), wanted), wanted);
}

std::vector<QRect> OtherWindowFrames(const QWidget& window, const QWidget& owner) {
    std::vector<QRect> frames;
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        if (w != &window && w != &owner && w->isVisible() && !w->isMinimized() &&
            w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip) {
            frames.push_back(w->frameGeometry());
        }
    }
    return frames;
}

bool RestorePlace(QWidget& window) {
    const QSettings settings{QString::fromLatin1(kSettingsOrganization),
                             QString::fromLatin1(kSettingsFile)};
    const QByteArray kept = settings.value(PlaceKey(window)).toByteArray();
    if (kept.isEmpty()) {
        return false;
    }
    const QRect before = window.geometry();
    if (!window.restoreGeometry(kept)) {
        return false;
    }
    // A place kept from a larger screen, or one no longer there, is no place to go back to.
    QMargins decoration = Decoration(window);
    if (decoration.isNull() && window.parentWidget() != nullptr) {
        decoration = Decoration(*window.parentWidget()->window());
    }
    const QRect frame = window.geometry().marginsAdded(decoration);
    const QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (screen == nullptr || !screen->availableGeometry().contains(frame)) {
        window.setGeometry(before);
        return false;
    }
    return true;
}

void RememberPlace(const QWidget& window) {
    QSettings settings{QString::fromLatin1(kSettingsOrganization),
                       QString::fromLatin1(kSettingsFile)};
    settings.setValue(PlaceKey(window), window.saveGeometry());
}

bool PlaceBeside(QWidget& window, QWidget& owner, const QSize& wanted, const QSize& least,
                 const std::vector<WindowSide>& sides) {
    const QScreen* screen = owner.screen();
    if (screen == nullptr) {
        return false;
    }
    const QMargins decoration = Decoration(owner);
    const auto withFrame = [&](const QSize& client) {
        return QSize(client.width() + decoration.left() + decoration.right(),
                     client.height() + decoration.top() + decoration.bottom());
    };
    PlaceFrame(window, owner,
               FreeFrame(screen->availableGeometry(), owner.frameGeometry(),
                         OtherWindowFrames(window, owner), withFrame(wanted.expandedTo(least)),
                         withFrame(least), sides));
    return true;
}

void FitOnScreen(QWidget& window) {
    const QScreen* screen = window.screen();
    if (screen == nullptr) {
        return;
    }
    const QRect room = screen->availableGeometry();
    const QRect frame = window.frameGeometry();
    if (room.contains(frame)) {
        return;
    }
    PlaceFrame(window, window, WholeWithin(room, frame, frame.size()));
}

namespace {

// Takes a window's kept place back when it is first shown and keeps it as it changes: written
// a moment after the last move or resize, so a drag is one write.
class PlaceKeeper final : public QObject {
  public:
    explicit PlaceKeeper(QWidget& window) : QObject(&window), window_(window) {
        later_.setSingleShot(true);
        later_.setInterval(kKeepDelayMs);
        connect(&later_, &QTimer::timeout, this, [this] { RememberPlace(window_); });
        if (window.isVisible()) {
            Shown();
        }
        window.installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Show:
                if (!shown_) {
                    Shown();
                }
                break;
            case QEvent::Move:
            case QEvent::Resize:
                if (shown_) {
                    // The first frame the window manager gives may reach past the screen.
                    if (!fitted_ && !Decoration(window_).isNull()) {
                        fitted_ = true;
                        FitOnScreen(window_);
                    }
                    later_.start();
                }
                break;
            case QEvent::Hide:
                if (shown_) {
                    later_.stop();
                    RememberPlace(window_);
                }
                break;
            default:
                break;
        }
        return false;
    }

  private:
    static constexpr int kKeepDelayMs = 500;

    void Shown() {
        shown_ = true;
        RestorePlace(window_);
        FitOnScreen(window_);
    }

    QWidget& window_;
    QTimer later_;
    bool shown_ = false;
    bool fitted_ = false;
};

}  // namespace

void KeepPlace(QWidget& window) {
    new PlaceKeeper(window);
}

}  // namespace pcmd
