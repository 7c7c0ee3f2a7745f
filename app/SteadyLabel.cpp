#include "app/SteadyLabel.h"

#include <QEvent>
#include <QLabel>
#include <QResizeEvent>
#include <QShowEvent>
#include <QSize>
#include <QWidget>

namespace pcmd {

namespace {

// A widget without a layout around the label: the label's requests to lay out again come here,
// and go on to the window only when the label would take another size.
class SteadyHolder final : public QWidget {
  public:
    explicit SteadyHolder(QLabel& label) : label_(label) {
        label_.setParent(this);
        label_.show();
        setSizePolicy(label_.sizePolicy());
        Remember();
    }

    QSize sizeHint() const override { return label_.sizeHint(); }
    QSize minimumSizeHint() const override { return label_.minimumSizeHint(); }
    bool hasHeightForWidth() const override { return label_.hasHeightForWidth(); }
    int heightForWidth(int width) const override { return label_.heightForWidth(width); }

  protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) {
            if (Remember()) {
                setSizePolicy(label_.sizePolicy());
                updateGeometry();
            }
            return true;
        }
        return QWidget::event(event);
    }

    // A hidden label's new text asks nothing of its holder: what it needs is looked at when
    // the window shows again.
    void showEvent(QShowEvent* event) override {
        if (Remember()) {
            updateGeometry();
        }
        QWidget::showEvent(event);
    }

    void resizeEvent(QResizeEvent* event) override {
        label_.setGeometry(rect());
        Remember();
        QWidget::resizeEvent(event);
    }

  private:
    // Takes the label's hints as they are now; true when any differs from the last taken.
    bool Remember() {
        const Hints now{label_.sizeHint(), label_.minimumSizeHint(),
                        label_.hasHeightForWidth() ? label_.heightForWidth(width()) : -1,
                        label_.sizePolicy()};
        const bool changed = !(now == hints_);
        hints_ = now;
        return changed;
    }

    struct Hints {
        QSize size;
        QSize minimum;
        int heightForWidth = -1;
        QSizePolicy policy;
        bool operator==(const Hints&) const = default;
    };

    QLabel& label_;
    Hints hints_;
};

}  // namespace

QWidget* HoldSteady(QLabel& label) {
    QWidget* parent = label.parentWidget();
    auto* holder = new SteadyHolder(label);
    if (parent != nullptr) {
        holder->setParent(parent);
    }
    return holder;
}

}  // namespace pcmd
