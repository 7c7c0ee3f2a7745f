#include <QColor>
#include <QImage>
#include <QTest>

#include "tests/support/QtTestMain.h"

// The application icon at every size that is installed: the size its name says on a transparent
// field; the sizes rendered from the SVG with its green P at the left and red C at the right.
class IconsTest : public QObject {
    Q_OBJECT

  private slots:
    void EverySizeIsThePictureAtThatSize_data();
    void EverySizeIsThePictureAtThatSize();
};

void IconsTest::EverySizeIsThePictureAtThatSize_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("fromSvg");
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        QTest::newRow(qPrintable(QString::number(size))) << size << (size >= 64);
    }
}

void IconsTest::EverySizeIsThePictureAtThatSize() {
    QFETCH(int, size);
    QFETCH(bool, fromSvg);
    const QString path =
        QStringLiteral(PCMD_SOURCE_DIR "/app/icons/packet-command-%1.png").arg(size);
    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    QCOMPARE(image.size(), QSize(size, size));
    QVERIFY(image.hasAlphaChannel());
    // Where the SVG's 32-unit grid has field, the P's stem, and the C's back.
    const auto at = [&](double x, double y) {
        return image.pixelColor(static_cast<int>(x * size / 32), static_cast<int>(y * size / 32));
    };
    QCOMPARE(at(0.5, 0.5).alpha(), 0);
    if (!fromSvg) {
        return;
    }
    const QColor stem = at(4.5, 20);
    QVERIFY2(stem.green() > 120 && stem.red() < 80 && stem.alpha() > 200,
             qPrintable(stem.name(QColor::HexArgb)));
    const QColor back = at(16, 16);
    QVERIFY2(back.red() > 150 && back.green() < 80 && back.alpha() > 200,
             qPrintable(back.name(QColor::HexArgb)));
}

PCMD_QTEST_CLASS(IconsTest)

#include "IconsTest.moc"
