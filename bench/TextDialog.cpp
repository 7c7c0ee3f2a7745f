// The price of any window with text: a bare dialog that shows one line in the main window's
// font, built with the same Qt, run modally.
#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Text dialog"));
    QFont font(QStringLiteral("DejaVu Sans Condensed"), 8);
    font.setWeight(QFont::Normal);
    dialog.setFont(font);
    QLabel label(QStringLiteral("Packet Command, one line of text"), &dialog);
    label.move(10, 10);
    dialog.resize(320, 200);
    return dialog.exec();
}
