#pragma once

#include <QBackingStore>
#include <QMetaObject>
#include <QRect>
#include <QScrollBar>
#include <QSize>
#include <QStyle>
#include <QStyleOptionSlider>
#include <optional>

namespace pcmd {

// A scroll bar that repaints only what it shows differently: where the handle was and where it
// is now, or all of itself when an end is reached or left (the arrows change). A following log
// changes the bar's range and then its value with every row that arrives; with many rows the
// handle stays on the same pixels for most of them, and otherwise moves by a pixel or two. The
// changes are looked at together, once the events of the moment are handled.
class SteadyScrollBar final : public QScrollBar {
  public:
    using QScrollBar::QScrollBar;

  protected:
    void sliderChange(SliderChange change) override {
        if (change == SliderOrientationChange ||
            style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this) != 0) {
            QScrollBar::sliderChange(change);
            return;
        }
        if (!looking_) {
            looking_ = true;
            QMetaObject::invokeMethod(
                this, [this] { ShowChange(); }, Qt::QueuedConnection);
        }
    }

    void paintEvent(QPaintEvent* event) override {
        // Only a paint onto the screen says what the screen shows; a picture of the bar, as
        // render() and grab() make, does not.
        QBackingStore* store = window()->backingStore();
        if (store != nullptr && redirected(nullptr) == store->paintDevice()) {
            onScreen_ = Now();
        }
        QScrollBar::paintEvent(event);
    }

  private:
    // What the bar shows: its size, the handle's place and which ends it is at.
    struct Look {
        QSize size;
        QRect handle;
        bool atMinimum = false;
        bool atMaximum = false;
        bool scrolls = false;
        bool operator==(const Look&) const = default;
    };

    Look Now() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {size(),
                style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                        this),
                value() == minimum(), value() == maximum(), minimum() != maximum()};
    }

    void ShowChange() {
        looking_ = false;
        const Look now = Now();
        if (onScreen_ && now == *onScreen_) {
            return;
        }
        if (!onScreen_ || now.size != onScreen_->size || now.atMinimum != onScreen_->atMinimum ||
            now.atMaximum != onScreen_->atMaximum || now.scrolls != onScreen_->scrolls) {
            update();
        } else {
            // Styles draw the handle's edge and shadow a little outside its rectangle.
            update(onScreen_->handle.united(now.handle)
                       .adjusted(-kHandleEdge, -kHandleEdge, kHandleEdge, kHandleEdge));
        }
    }

    static constexpr int kHandleEdge = 3;
    // What the last paint onto the screen showed.
    std::optional<Look> onScreen_;
    bool looking_ = false;
};

}  // namespace pcmd
