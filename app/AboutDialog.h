#pragma once

#include <QDialog>
#include <QString>

namespace pcmd {

inline constexpr char kAboutCaption[] = "About ";

// The About box: the version, a notice of the makers and which port access is in use.
class AboutDialog final : public QDialog {
    Q_OBJECT

  public:
    AboutDialog(const QString& portDescription, QWidget* parent = nullptr);

    // The notice line before eliding: the makers, then the port access.
    static QString NoticeText(const QString& portDescription);
};

}  // namespace pcmd
