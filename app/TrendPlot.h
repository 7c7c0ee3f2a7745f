#pragma once

#include <QHash>
#include <QRect>
#include <QSize>
#include <QStaticText>
#include <QString>
#include <QWidget>
#include <vector>

class QPainter;

namespace pcmd {

// A small plot of one register's values over time: a step line over a time axis in seconds
// since the watch began, the value axis in hex and decimal (or, for a register a map decodes,
// in its unit), and the current value.
class TrendPlot final : public QWidget {
    Q_OBJECT

  public:
    struct Point {
        double seconds;
        double value;
    };
    explicit TrendPlot(QWidget* parent = nullptr);
    // unit given: the values are in that unit ("°C") rather than a register's raw bytes.
    void SetPoints(std::vector<Point> points, const QString& title, const QString& unit = {},
                   bool decoded = false);
    const std::vector<Point>& Points() const { return points_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The labels of the axes as drawn: the value axis low and high ("05 (5)"), and the time
    // axis's ticks in seconds; the current value ("now 3C (60)"). Empty without points.
    QString LowLabel() const;
    QString HighLabel() const;
    std::vector<double> TimeTicks() const;
    QString CurrentLabel() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    QString ValueLabel(double value) const;
    // Draws text aligned in box, as drawText does, from its layout kept since the last paint.
    void DrawLabel(QPainter& painter, const QRect& box, Qt::Alignment align,
                   const QString& text) const;

    static constexpr qsizetype kMostLabels = 64;

    std::vector<Point> points_;
    QString title_;
    QString unit_;
    bool decoded_ = false;
    mutable QHash<QString, QStaticText> labels_;
};

// Tick positions for an axis over first..last: steps of 1, 2 or 5 times a power of ten, at
// most most of them, each a multiple of the step.
std::vector<double> AxisTicks(double first, double last, int most);

// A time tick's label: "12 s", "1.5 s", "2 min" from 120 s on.
QString SecondsLabel(double seconds);

}  // namespace pcmd
