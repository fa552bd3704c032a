// QORV_B::Main: the program's entry. One copy at a time; the settings are
// read, then the main window is shown and the program lives on its events.

#include "platform/programfolder.h"
#include "platform/sessionplatform.h"
#include "shell/librarypackage.h"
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

    ui::InstallFonts();
    ui::InstallMessageBoxes();
    // 2: without its libraries the program ends here, before any window.
    if (!QORV_B::ExtractLibraries())
        return 1;
    // 3
    QORV_B::LoadSettings();
    // Both bindings load from the system directory; without the CD reader
    // library the drive list stays empty.
    QORV_B::BindLibraries();
    // 4
    auto *window = new QORV_M;
    ui::InstallFolderChooser(window);
    window->show();
    return app.exec();
}
