#include <QFile>
#include <QtTest>

#include "app/sim/ChipChoices.h"
#include "tests/support/QtTestMain.h"

using pcmd::ChipChoice;

// The bench saves the chip choice through QSettings; the simulator's start reads it back without
// Qt. Whatever is saved must come back as it was.
class ChipChoicesTest : public QObject {
    Q_OBJECT

  private slots:
    // QSettings keeps the folder it found first, the run's own (QtTestMain): each case starts
    // with no settings file there.
    void init() {
        const QByteArray config = qgetenv("XDG_CONFIG_HOME");
        QVERIFY(!config.isEmpty());
        QFile::remove(QFile::decodeName(config) +
                      QStringLiteral("/packet-command/packet-command-sim.ini"));
    }
    void savedChoicesComeBack_data() {
        QTest::addColumn<int>("count");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("every kind") << -1;
    }
    void savedChoicesComeBack() {
        QFETCH(int, count);
        std::vector<ChipChoice> choices = pcmd::DefaultChipChoices();
        QVERIFY(choices.size() >= 2);
        if (count >= 0) {
            choices.resize(static_cast<std::size_t>(count));
        }
        for (ChipChoice& choice : choices) {
            choice.address = static_cast<std::uint8_t>(choice.address + 2);
        }
        pcmd::SaveChipChoices(choices);
        QVERIFY(pcmd::LoadChipChoices() == choices);
    }
    void nothingSavedGivesTheDefaults() {
        QVERIFY(pcmd::LoadChipChoices() == pcmd::DefaultChipChoices());
    }
};

PCMD_QTEST_CLASS(ChipChoicesTest)
#include "ChipChoicesTest.moc"
