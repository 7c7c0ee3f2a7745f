#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "app/SteadyLabel.h"
#include "app/ToolWindow.h"
#include "tests/support/QtTestMain.h"

namespace {

// Counts the requests to lay a widget out again.
class LayoutRequests final : public QObject {
  public:
    explicit LayoutRequests(QWidget& widget) { widget.installEventFilter(this); }
    int count = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) {
            ++count;
        }
        return false;
    }
};

// A narrow window as a tool window lays out its status line: the line between a button above
// and one below.
struct Rig {
    Rig() {
        window.setFixedWidth(240);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(new QPushButton(QStringLiteral("Above"), &window));
        status = pcmd::NewStatusLine(window, "status");
        holder = pcmd::HoldSteady(*status);
        layout->addWidget(holder);
        below = new QPushButton(QStringLiteral("Below"), &window);
        layout->addWidget(below);
        layout->addStretch(1);
        window.resize(240, 400);
    }
    // The label shows all of its text: as tall as its lines, in its holder's place, and the
    // button below clear of it.
    bool ShowsAll() const {
        // A label that never had a text has no height for a width: its size hint's then.
        const int wanted = status->heightForWidth(status->width());
        return status->height() == (wanted >= 0 ? wanted : status->sizeHint().height()) &&
               status->geometry() == holder->rect() && below->y() > holder->geometry().bottom();
    }

    QWidget window;
    QLabel* status = nullptr;
    QWidget* holder = nullptr;
    QPushButton* below = nullptr;
};

QString Words(int count) {
    QStringList words;
    for (int i = 0; i < count; ++i) {
        words << QStringLiteral("word%1").arg(i % 10);
    }
    return words.join(QLatin1Char(' '));
}

}  // namespace

class SteadyLabelTest : public QObject {
    Q_OBJECT

  private slots:
    void EachTextGetsTheRoomItNeeds_data();
    void EachTextGetsTheRoomItNeeds();
    void OnlyATextOfAnotherSizeLaysTheWindowOut_data();
    void OnlyATextOfAnotherSizeLaysTheWindowOut();
};

void SteadyLabelTest::EachTextGetsTheRoomItNeeds_data() {
    QTest::addColumn<QStringList>("texts");
    // Each text set while the window is closed, shown when it opens again.
    QTest::addColumn<bool>("whileHidden");
    QTest::newRow("one line, then several") << QStringList{Words(2), Words(30)} << false;
    QTest::newRow("several lines, then one") << QStringList{Words(30), Words(2)} << false;
    QTest::newRow("empty, then several, then more")
        << QStringList{{}, Words(12), Words(40)} << false;
    QTest::newRow("closed: one line, then several") << QStringList{Words(2), Words(30)} << true;
    QTest::newRow("closed: several lines, then one") << QStringList{Words(30), Words(2)} << true;
}

void SteadyLabelTest::EachTextGetsTheRoomItNeeds() {
    QFETCH(QStringList, texts);
    QFETCH(bool, whileHidden);
    Rig rig;
    rig.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    for (const QString& text : texts) {
        if (whileHidden) {
            rig.window.hide();
        }
        rig.status->setText(text);
        if (whileHidden) {
            rig.window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
        }
        QTRY_VERIFY2(rig.ShowsAll(), qPrintable(text));
        QCOMPARE(rig.status->text(), text);
    }
}

void SteadyLabelTest::OnlyATextOfAnotherSizeLaysTheWindowOut_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("laidOut");
    // Digits of the same width, as a time of day changes.
    QTest::newRow("same size") << QStringLiteral("read at 12:00:00.000")
                               << QStringLiteral("read at 12:00:00.100") << false;
    QTest::newRow("more lines") << QStringLiteral("read at 12:00:00.000") << Words(30) << true;
    QTest::newRow("fewer lines") << Words(30) << QStringLiteral("read") << true;
}

void SteadyLabelTest::OnlyATextOfAnotherSizeLaysTheWindowOut() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, laidOut);
    Rig rig;
    rig.status->setText(first);
    rig.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    QTRY_VERIFY(rig.ShowsAll());
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
    }
    LayoutRequests requests(rig.window);
    rig.status->setText(second);
    // Each round delivers what the round before posted: the label's request to its holder, the
    // holder's to the window, the window's layout.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
    }
    QCOMPARE(requests.count > 0, laidOut);
    QVERIFY(rig.ShowsAll());
    QCOMPARE(rig.status->text(), second);
}

PCMD_QTEST_CLASS(SteadyLabelTest)
#include "SteadyLabelTest.moc"
