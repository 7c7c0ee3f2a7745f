#include "app/sim/ChipChoices.h"

#include <QSettings>
#include <QString>
#include <QStringList>

#include "bus/Hex.h"
#include "bus/sim/Chips.h"
#include "core/ByteText.h"

namespace pcmd {

namespace {

constexpr char kChipsKey[] = "simulator/chips";

QSettings Settings() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("packet-command"),
                     QStringLiteral("packet-command-sim"));
}

bool KnownKind(const std::string& kind) {
    for (const sim::ChipKind& known : sim::ChipKinds()) {
        if (known.kind == kind) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<ChipChoice> DefaultChipChoices() {
    std::vector<ChipChoice> choices;
    for (const sim::ChipKind& kind : sim::ChipKinds()) {
        choices.push_back({std::string(kind.kind), kind.defaultAddress});
    }
    return choices;
}

std::vector<ChipChoice> LoadChipChoices() {
    QSettings settings = Settings();
    if (!settings.contains(QString::fromLatin1(kChipsKey))) {
        return DefaultChipChoices();
    }
    // Each entry is "kind@Dev", e.g. "lm75@92".
    std::vector<ChipChoice> choices;
    for (const QString& entry : settings.value(QString::fromLatin1(kChipsKey)).toStringList()) {
        const QStringList parts = entry.split(QLatin1Char('@'));
        if (parts.size() != 2) {
            continue;
        }
        const std::string kind = parts[0].toStdString();
        const auto address = ParseByte(parts[1].toStdString());
        if (KnownKind(kind) && address) {
            choices.push_back({kind, static_cast<std::uint8_t>(*address & 0xFE)});
        }
    }
    return choices;
}

void SaveChipChoices(const std::vector<ChipChoice>& choices) {
    QStringList entries;
    for (const ChipChoice& choice : choices) {
        entries << QString::fromStdString(choice.kind + "@" + HexDigits(choice.address, 2));
    }
    QSettings settings = Settings();
    settings.setValue(QString::fromLatin1(kChipsKey), entries);
}

}  // namespace pcmd
