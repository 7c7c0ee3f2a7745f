#include <QComboBox>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <optional>

#include "app/PacketDialog.h"
#include "app/PacketFileDialog.h"
#include "app/PacketListModel.h"
#include "packet/PacketFile.h"
#include "packet/PacketLine.h"

// The main window's packet list: Add Rem, the choice of a line, Save, Load and the question
// before the end about lines in no file.

namespace pcmd {

void PacketDialog::AddRemClicked() {
    ControlsToVariables();
    std::string line = AddRem(fields_, selectedField_, comment_);
    PreserveListState([&] { listModel_->Add(std::move(line)); });
    ++unsavedLines_;
    VariablesToControls();
}

void PacketDialog::PreserveListState(const std::function<void()>& change) {
    // Adding lines neither changes the current item nor the text in the list's edit box.
    const QString editText = packetList_->currentText();
    const int row = packetList_->currentIndex();
    std::optional<std::string> current;
    if (row >= 0) {
        current = std::string(listModel_->List().At(static_cast<std::size_t>(row)));
    }
    change();
    const int newRow = current ? listModel_->Find(*current) : -1;
    if (packetList_->currentIndex() != newRow) {
        packetList_->setCurrentIndex(newRow);
    }
    if (packetList_->currentText() != editText) {
        packetList_->setEditText(editText);
    }
}

void PacketDialog::ListItemChosen(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= listModel_->List().Count()) {
        return;
    }
    ParsedPacketLine parsed = ParsePacketLine(listModel_->List().At(static_cast<std::size_t>(row)));
    fields_ = std::move(parsed.fields);
    comment_ = std::move(parsed.comment);
    if (parsed.markedField) {
        selectedField_ = *parsed.markedField;
    }
    VariablesToControls();
}

std::optional<std::string> PacketDialog::ChoosePath(FileChooserMode mode) {
    const std::optional<QString> path = chooseFile_(mode);
    if (!path || path->isEmpty()) {
        return std::nullopt;
    }
    return QFile::encodeName(*path).toStdString();
}

void PacketDialog::Warn(const QString& text) {
    showMessage_(QMessageBox::Warning, ApplicationTitle(), text, {});
}

void PacketDialog::SaveClicked() {
    SaveList();
}

bool PacketDialog::SaveList() {
    const std::optional<std::string> path = ChoosePath(FileChooserMode::Save);
    if (!path) {
        return false;
    }
    if (const auto saved = SavePacketFile(*path, listModel_->List()); !saved) {
        Warn(QString::fromLocal8Bit(saved.error().Message()));
        return false;
    }
    unsavedLines_ = 0;
    return true;
}

void PacketDialog::reject() {
    if (unsavedLines_ > 0) {
        const QString details =
            unsavedLines_ == 1 ? QStringLiteral("1 line added with Add Rem is in no file yet.")
                               : QStringLiteral("%1 lines added with Add Rem are in no file yet.")
                                     .arg(unsavedLines_);
        switch (askToSave_(ApplicationTitle(),
                           QStringLiteral("Save the list before the program ends?"), details)) {
            case QMessageBox::Save:
                if (!SaveList()) {
                    return;
                }
                break;
            case QMessageBox::Discard:
                break;
            default:
                return;
        }
    }
    QDialog::reject();
}

void PacketDialog::LoadClicked() {
    const std::optional<std::string> path = ChoosePath(FileChooserMode::Load);
    if (!path) {
        return;
    }
    LoadFile(*path);
}

void PacketDialog::LoadFile(const std::string& path) {
    PacketRead loaded = ReadPacketFile(path);
    if (!loaded) {
        Warn(QString::fromLocal8Bit(loaded.error().Message()));
        return;
    }
    bool added = true;
    PreserveListState(
        [&] { added = listModel_->AddLoadedBytes(std::move(loaded->block), loaded->bytes); });
    if (!added) {
        Warn(QString::fromLocal8Bit(
            FileError{"Cannot read", path, std::strerror(ENOMEM)}.Message()));
    }
}

}  // namespace pcmd
