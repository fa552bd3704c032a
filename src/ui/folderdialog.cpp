#include "ui/folderdialog.h"

#include "platform/folderchooser.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>

namespace ui {

void InstallFolderChooser(QWidget *owner)
{
    platform::SetFolderHandler([owner = QPointer<QWidget>(owner)](const QString &prompt) {
        // The browse starts at the top of the user's own files.
        return QFileDialog::getExistingDirectory(owner.data(), prompt, QDir::homePath(),
                                                 QFileDialog::ShowDirsOnly);
    });
}

} // namespace ui
