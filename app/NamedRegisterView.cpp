#include "app/NamedRegisterView.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/ToolWindow.h"
#include "bus/Hex.h"
#include "core/Printable.h"

namespace pcmd {

namespace {

constexpr std::size_t kNamedTrendPoints = 600;
constexpr int kVisibleRows = 6;
constexpr std::size_t kMostListed = 256;

QString Utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString BytesText(const std::vector<std::uint8_t>& bytes) {
    QString text;
    for (const std::uint8_t b : bytes) {
        text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + Text(HexDigits(b, 2));
    }
    return text;
}

// The tooltip of a register: its decoded value, each field on a line, and what the map says.
QString Tooltip(const maps::Register& reg, const std::optional<maps::Decoded>& decoded) {
    QString text = Utf8(reg.name);
    if (decoded) {
        text += QStringLiteral(" = ") + Utf8(Printable(decoded->text));
        for (const maps::DecodedField& field : decoded->fields) {
            text +=
                QStringLiteral("\n  ") + Utf8(field.field->name) + QStringLiteral(" (bit") +
                (field.field->Width() == 1
                     ? QStringLiteral(" %1").arg(field.field->low)
                     : QStringLiteral("s %1..%2").arg(field.field->high).arg(field.field->low)) +
                QStringLiteral(") = ") + Utf8(Printable(field.text));
        }
    } else {
        text += QStringLiteral(": not read");
    }
    if (!reg.description.empty()) {
        text += QStringLiteral("\n") + Utf8(Printable(reg.description));
    }
    return text;
}

}  // namespace

NamedRegisterView::NamedRegisterView(RegisterBus& bus, QWidget* parent)
    : QWidget(parent), bus_(bus) {
    auto* label = new QLabel(QStringLiteral("&Map:"), this);
    kinds_ = new QComboBox(this);
    kinds_->setObjectName(QStringLiteral("registersMap"));
    kinds_->setAccessibleName(QStringLiteral("Register map of the device"));
    kinds_->setToolTip(
        QStringLiteral("The register map that names this device's registers; "
                       "the choice is remembered"));
    kinds_->addItem(QStringLiteral("(none)"), QString());
    for (const std::string& kind : maps::MapKinds()) {
        kinds_->addItem(Utf8(kind), Utf8(kind));
    }
    label->setBuddy(kinds_);
    connect(kinds_, &QComboBox::activated, this,
            [this](int index) { Bind(kinds_->itemData(index).toString()); });
    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("namedRegisters"));
    tree_->setAccessibleName(QStringLiteral("Registers by name"));
    tree_->setRootIsDecorated(false);
    tree_->setUniformRowHeights(true);
    tree_->setHeaderLabels(
        {QStringLiteral("Register"), QStringLiteral("Bytes"), QStringLiteral("Value")});
    tree_->header()->setStretchLastSection(true);
    tree_->setMinimumHeight(tree_->fontMetrics().height() * kVisibleRows);
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] {
        if (onChosen && !updating_) {
            onChosen();
        }
    });
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(label);
    line->addWidget(kinds_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(line);
    layout->addWidget(tree_);
    tree_->hide();
}

void NamedRegisterView::SetDev(std::optional<std::uint8_t> dev) {
    if (dev == dev_ && (map_ != nullptr) == (dev_ && MapBindings().KindAt(*dev_).has_value())) {
        return;
    }
    dev_ = dev;
    std::string error;
    map_ = dev ? MapBindings().MapAt(*dev, &error) : nullptr;
    const QString kind = map_ ? Utf8(map_->kind) : QString();
    const int index = kinds_->findData(kind);
    kinds_->setCurrentIndex(index < 0 ? 0 : index);
    kinds_->setToolTip(error.empty() ? QStringLiteral("The register map that names this "
                                                      "device's registers; the choice is "
                                                      "remembered")
                                     : Utf8(Printable(error)));
    last_.reset();
    history_.clear();
    tree_->clear();
    tree_->setVisible(map_ != nullptr);
}

void NamedRegisterView::Bind(const QString& kind) {
    if (!dev_) {
        return;
    }
    MapBindings().Set({kind.toStdString(), *dev_});
    // Remembered for the next run; a failure to save leaves this run's binding.
    (void)maps::RememberBindings(MapBindings());
    const auto dev = dev_;
    dev_.reset();
    SetDev(dev);
}

std::string NamedRegisterView::Sample(double seconds) {
    if (!map_ || !dev_) {
        return {};
    }
    std::string error;
    // A large memory's map (4096 bytes of a 24C32) is listed as far as its first registers:
    // every sample reads each listed register by itself.
    const int last = map_->registers.size() > kMostListed
                         ? static_cast<int>(map_->registers[kMostListed - 1].address)
                         : 0xFFFF;
    NamedSnapshot snapshot = ReadNamedSnapshot(bus_, *dev_, map_, 0, last, &error);
    for (const NamedValue& value : snapshot.values) {
        if (const auto decoded = value.Decoded(); decoded && decoded->number) {
            auto& h = history_[value.reg->name];
            h.push_back({seconds, *decoded->number});
            if (h.size() > kNamedTrendPoints) {
                h.pop_front();
            }
        }
    }
    Fill(snapshot);
    last_ = std::move(snapshot);
    return error;
}

void NamedRegisterView::Fill(const NamedSnapshot& snapshot) {
    updating_ = true;
    const bool fresh = tree_->topLevelItemCount() != static_cast<int>(snapshot.values.size());
    if (fresh) {
        tree_->clear();
    }
    for (std::size_t i = 0; i < snapshot.values.size(); ++i) {
        const NamedValue& value = snapshot.values[i];
        QTreeWidgetItem* item =
            fresh ? new QTreeWidgetItem(tree_) : tree_->topLevelItem(static_cast<int>(i));
        const std::optional<maps::Decoded> decoded = value.Decoded();
        QString shown = decoded ? Utf8(Printable(decoded->text)) : QStringLiteral("not read");
        if (decoded && !decoded->fields.empty()) {
            shown += QStringLiteral("  ") + Utf8(Printable(decoded->FieldText()));
        }
        item->setText(0, Utf8(value.reg->name));
        item->setText(1, value.bytes ? BytesText(*value.bytes) : QStringLiteral("XX"));
        item->setText(2, shown);
        const QString tip = Tooltip(*value.reg, decoded);
        for (int column = 0; column < 3; ++column) {
            item->setToolTip(column, tip);
        }
    }
    if (fresh && tree_->topLevelItemCount() > 0) {
        tree_->setCurrentItem(tree_->topLevelItem(0));
    }
    tree_->resizeColumnToContents(0);
    tree_->resizeColumnToContents(1);
    updating_ = false;
}

bool NamedRegisterView::Trend(std::vector<TrendPlot::Point>* points, QString* title,
                              QString* unit) const {
    const QTreeWidgetItem* item = tree_->currentItem();
    if (!map_ || item == nullptr || !last_) {
        return false;
    }
    const maps::Register* reg = map_->Find(item->text(0).toStdString());
    if (reg == nullptr) {
        return false;
    }
    const auto h = history_.find(reg->name);
    points->clear();
    if (h != history_.end()) {
        points->assign(h->second.begin(), h->second.end());
    }
    *unit = Utf8(reg->conversion.unit);
    *title = Utf8(reg->name) +
             (unit->isEmpty() ? QString() : QStringLiteral(" (") + *unit + QStringLiteral(")"));
    return true;
}

std::optional<QString> NamedRegisterView::Describe(unsigned address) const {
    if (!last_) {
        return std::nullopt;
    }
    for (const NamedValue& value : last_->values) {
        if (value.reg->address == address) {
            return Tooltip(*value.reg, value.Decoded());
        }
    }
    return std::nullopt;
}

}  // namespace pcmd
