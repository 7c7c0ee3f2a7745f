#include "app/sim/ChipChoices.h"

// Saved through QSettings, as the bench's other settings are; ChipChoicesFile reads it back.
#include <QSettings>
#include <QString>
#include <QStringList>

#include "bus/Hex.h"

namespace pcmd {

namespace {

constexpr char kChipsKey[] = "simulator/chips";

QSettings Settings() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("packet-command"),
                     QStringLiteral("packet-command-sim"));
}

}  // namespace

void SaveChipChoices(const std::vector<ChipChoice>& choices) {
    QStringList entries;
    for (const ChipChoice& choice : choices) {
        entries << QString::fromStdString(choice.kind + "@" + HexDigits(choice.address, 2));
    }
    QSettings settings = Settings();
    settings.setValue(QString::fromLatin1(kChipsKey), entries);
}

}  // namespace pcmd
