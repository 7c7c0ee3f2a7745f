#pragma once

#include <QApplication>
#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <QStaticText>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>

#include "app/BusLogWindow.h"

namespace pcmd {

// Paints a cell's text from what it drew of that cell before: the text elided to the column's
// width and laid out once, so that the repaints of a following log only draw glyphs.
class ShownTextDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem item(option);
        initStyleOption(&item, index);
        const QWidget* widget = item.widget;
        QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        const quint64 serial = index.data(BusLogModel::kSerialRole).toULongLong();
        // Rows alternate by their number, not their place: a row keeps its colour as the oldest
        // rows go, so the rows on screen can simply move up.
        if (serial % 2 != 0) {
            item.features |= QStyleOptionViewItem::Alternate;
        } else {
            item.features &= ~QStyleOptionViewItem::Alternate;
        }
        style->drawPrimitive(QStyle::PE_PanelItemViewRow, &item, painter, widget);
        // A cell has no icon or check box: its text has the whole cell less the style's margin.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const QRect area = item.rect.adjusted(margin, 0, -margin, 0);
        const QString text = item.text;
        item.text.clear();
        // Background, selection and focus as every item view draws them.
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
        if (text.isEmpty() || area.width() <= 0) {
            return;
        }
        const QStaticText& shown =
            Shown(index.data(BusLogModel::kSerialRole).toULongLong(), index.column(), text,
                  item.font.bold(), item.fontMetrics, area.width());
        const QPalette::ColorGroup group =
            !(item.state & QStyle::State_Enabled) ? QPalette::Disabled
            : (item.state & QStyle::State_Active) ? QPalette::Normal
                                                  : QPalette::Inactive;
        painter->save();
        painter->setFont(item.font);
        painter->setPen(item.palette.color(group, (item.state & QStyle::State_Selected)
                                                      ? QPalette::HighlightedText
                                                      : QPalette::Text));
        painter->setClipRect(area);
        const qreal top = area.top() + (area.height() - item.fontMetrics.height()) / 2.0;
        painter->drawStaticText(QPointF(area.left(), top), shown);
        painter->restore();
    }

  private:
    struct Drawn {
        int width = 0;
        QStaticText text;
    };

    const QStaticText& Shown(quint64 serial, int column, const QString& text, bool bold,
                             const QFontMetrics& metrics, int width) const {
        const quint64 key = serial * BusLogModel::kColumnCount + static_cast<quint64>(column);
        auto found = drawn_.find(key);
        if (found != drawn_.end() && found->width == width) {
            return found->text;
        }
        // Far more rows than a screen shows: what scrolled away is laid out again if it returns.
        if (drawn_.size() > kMostDrawn) {
            drawn_.clear();
            byText_.clear();
        }
        Drawn& entry = drawn_[key];
        // A cell that shows what the column showed before in the same type (a watch logs the
        // same address, bytes and outcome row after row) takes what was laid out for it then.
        const QString sameKey =
            QString::number(column * 2 + (bold ? 1 : 0)) + QLatin1Char('\n') + text;
        if (const auto same = byText_.constFind(sameKey);
            same != byText_.constEnd() && same->width == width) {
            entry = *same;
            return entry.text;
        }
        // Eliding lays out all it is given: a piece that surely overflows the width will do.
        const qsizetype enough = 2 * width / std::max(1, metrics.averageCharWidth()) + 8;
        QStaticText elided(metrics.elidedText(text.size() > enough ? text.left(enough) : text,
                                              Qt::ElideRight, width));
        elided.setTextFormat(Qt::PlainText);
        elided.setPerformanceHint(QStaticText::AggressiveCaching);
        entry = {width, std::move(elided)};
        byText_.insert(sameKey, entry);
        return entry.text;
    }

    static constexpr qsizetype kMostDrawn = 4096;
    mutable QHash<quint64, Drawn> drawn_;
    // What each column showed, by its text and type.
    mutable QHash<QString, Drawn> byText_;
};

}  // namespace pcmd
