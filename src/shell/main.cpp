// QORV_B::Main: the program's entry. One copy at a time; the settings are
// read, then the main window is shown and the program lives on its events.

#include "engine/modakrip32.h"
#include "platform/programfolder.h"
#include "platform/sessionplatform.h"
#include "shell/qorv_b.h"
#include "shell/singleinstance.h"
#include "ui/folderdialog.h"
#include "ui/fonts.h"
#include "ui/mainwindow.h"
#include "ui/msgboxdialog.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // Before QApplication: it picks the platform when it is made.
    platform::ChooseSessionPlatform(argc, argv);
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("QORV"));

    // 1: a second copy ends silently, before anything is read or written.
    QORV_B::SingleInstance instance(platform::ProgramFolder());
    if (!instance.acquired())
        return 0;

    // 2: the libraries are put in place here (library package).
    // 3
    QORV_B::LoadSettings();
    // The CD reader library is loaded from the program folder; without it
    // the drive list stays empty.
    modAKRip32::Bind(platform::ProgramFolder());
    // 4
    ui::InstallFonts();
    ui::InstallMessageBoxes();
    auto *window = new QORV_M;
    ui::InstallFolderChooser(window);
    window->show();
    return app.exec();
}
