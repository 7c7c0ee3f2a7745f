#include "app/TrendPlot.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QStaticText>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "app/ToolWindow.h"
#include "bus/Hex.h"

namespace pcmd {

namespace {

constexpr int kPlotMargin = 4;
constexpr int kMostTimeTicks = 6;
constexpr int kTickLength = 3;

}  // namespace

QString TrendPlot::ValueLabel(double value) const {
    if (decoded_) {
        return QString::number(value, 'g', 6) +
               (unit_.isEmpty() ? QString() : QStringLiteral(" ") + unit_);
    }
    const auto raw = static_cast<int>(std::lround(value));
    return QStringLiteral("%1 (%2)")
        .arg(Text(HexDigits(static_cast<std::uint32_t>(raw), 2)))
        .arg(raw);
}

std::vector<double> AxisTicks(double first, double last, int most) {
    std::vector<double> ticks;
    const double span = last - first;
    if (!(span > 0) || most < 1) {
        return {first};
    }
    const double rough = span / most;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
        step = factor * power;
        if (span / step <= most) {
            break;
        }
    }
    for (double t = std::ceil(first / step) * step; t <= last + step * 1e-9; t += step) {
        ticks.push_back(std::abs(t) < step * 1e-9 ? 0.0 : t);
    }
    return ticks;
}

QString SecondsLabel(double seconds) {
    if (seconds >= 120) {
        return QStringLiteral("%1 min").arg(seconds / 60, 0, 'g', 3);
    }
    return QStringLiteral("%1 s").arg(seconds, 0, 'g', 3);
}

TrendPlot::TrendPlot(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    // The plot fills all of itself: nothing beneath it is painted first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize TrendPlot::sizeHint() const {
    return {360, fontMetrics().height() * 7};
}

QSize TrendPlot::minimumSizeHint() const {
    return {240, fontMetrics().height() * 5};
}

void TrendPlot::SetPoints(std::vector<Point> points, const QString& title, const QString& unit,
                          bool decoded) {
    points_ = std::move(points);
    title_ = title;
    unit_ = unit;
    decoded_ = decoded;
    setAccessibleDescription(
        points_.empty() ? title_
                        : QStringLiteral("%1: %2 values over %3, %4, lowest %5, highest %6")
                              .arg(title_)
                              .arg(points_.size())
                              .arg(SecondsLabel(points_.back().seconds - points_.front().seconds),
                                   CurrentLabel(), LowLabel(), HighLabel()));
    update();
}

QString TrendPlot::LowLabel() const {
    if (points_.empty()) {
        return {};
    }
    return ValueLabel(std::min_element(points_.begin(), points_.end(), [](auto& a, auto& b) {
                          return a.value < b.value;
                      })->value);
}

QString TrendPlot::HighLabel() const {
    if (points_.empty()) {
        return {};
    }
    return ValueLabel(std::max_element(points_.begin(), points_.end(), [](auto& a, auto& b) {
                          return a.value < b.value;
                      })->value);
}

std::vector<double> TrendPlot::TimeTicks() const {
    if (points_.empty()) {
        return {};
    }
    return AxisTicks(points_.front().seconds, points_.back().seconds, kMostTimeTicks);
}

QString TrendPlot::CurrentLabel() const {
    return points_.empty() ? QString() : QStringLiteral("now ") + ValueLabel(points_.back().value);
}

void TrendPlot::DrawLabel(QPainter& painter, const QRect& box, Qt::Alignment align,
                          const QString& text) const {
    // The labels stay the same from one paint to the next, mostly: each is laid out once.
    auto found = labels_.find(text);
    if (found == labels_.end()) {
        if (labels_.size() >= kMostLabels) {
            labels_.clear();
        }
        QStaticText label(text);
        label.setTextFormat(Qt::PlainText);
        label.prepare(QTransform(), font());
        found = labels_.insert(text, label);
    }
    const QSizeF size = found->size();
    qreal left = box.left();
    if (align & Qt::AlignRight) {
        left = box.left() + box.width() - size.width();
    } else if (align & Qt::AlignHCenter) {
        left = box.left() + (box.width() - size.width()) / 2;
    }
    qreal top = box.top();
    if (align & Qt::AlignBottom) {
        top = box.top() + box.height() - size.height();
    } else if (align & Qt::AlignVCenter) {
        top = box.top() + (box.height() - size.height()) / 2;
    }
    painter.save();
    painter.setClipRect(box, Qt::IntersectClip);
    painter.drawStaticText(QPointF(left, top), *found);
    painter.restore();
}

void TrendPlot::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        labels_.clear();
    }
    QWidget::changeEvent(event);
}

void TrendPlot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFontMetrics metrics = fontMetrics();
    const QRect area = rect().adjusted(kPlotMargin, kPlotMargin, -kPlotMargin, -kPlotMargin);
    painter.fillRect(rect(), palette().base());
    painter.setPen(palette().text().color());
    DrawLabel(painter, area, Qt::AlignLeft | Qt::AlignTop, title_);
    if (points_.empty()) {
        return;
    }
    DrawLabel(painter, area, Qt::AlignRight | Qt::AlignTop, CurrentLabel());
    // Room for the value labels at the left and the time labels below.
    const int labelWidth =
        std::max(metrics.horizontalAdvance(LowLabel()), metrics.horizontalAdvance(HighLabel()));
    const QRect plot = area.adjusted(labelWidth + kTickLength + 2, metrics.height() + 2, -2,
                                     -(metrics.height() + kTickLength + 1));
    painter.setPen(palette().mid().color());
    painter.drawRect(plot);

    const double first = points_.front().seconds;
    const double span = std::max(points_.back().seconds - first, 1e-3);
    const auto [low, high] =
        std::minmax_element(points_.begin(), points_.end(),
                            [](const Point& a, const Point& b) { return a.value < b.value; });
    const double bottom = low->value;
    // A flat line still needs a span: one step of a byte, or a little of a decoded value.
    const double top = high->value > bottom ? high->value : bottom + (decoded_ ? 0.5 : 1.0);
    const auto x = [&](double s) { return plot.left() + (s - first) / span * plot.width(); };
    const auto y = [&](double v) {
        return plot.bottom() - (v - bottom) / (top - bottom) * plot.height();
    };

    painter.setPen(palette().text().color());
    // The value axis: the lowest and highest value seen, in hex and decimal.
    const QRect labels(area.left(), plot.top() - metrics.height() / 2, labelWidth,
                       plot.height() + metrics.height());
    DrawLabel(painter, labels, Qt::AlignRight | Qt::AlignTop, HighLabel());
    DrawLabel(painter, labels, Qt::AlignRight | Qt::AlignBottom, LowLabel());
    // The time axis: seconds since the watch began.
    for (const double t : TimeTicks()) {
        const int at = static_cast<int>(std::lround(x(t)));
        painter.drawLine(at, plot.bottom(), at, plot.bottom() + kTickLength);
        const QString label = SecondsLabel(t);
        const int width = metrics.horizontalAdvance(label);
        const int left = std::clamp(at - width / 2, plot.left(), plot.right() - width);
        DrawLabel(painter, QRect(left, plot.bottom() + kTickLength, width, metrics.height()),
                  Qt::AlignCenter, label);
    }

    QPainterPath path;
    path.moveTo(x(points_.front().seconds), y(points_.front().value));
    // Each value holds until the next read: a step line, one step where the value changes and
    // one flat line through the reads that gave the same value.
    double held = points_.front().value;
    for (const Point& p : points_) {
        if (p.value != held) {
            path.lineTo(x(p.seconds), y(held));
            path.lineTo(x(p.seconds), y(p.value));
            held = p.value;
        }
    }
    path.lineTo(x(points_.back().seconds), y(held));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().highlight().color(), 2));
    painter.drawPath(path);
}

}  // namespace pcmd
