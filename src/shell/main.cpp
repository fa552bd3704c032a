// QORV_B::Main: the program's entry. One copy at a time; the settings are
// read, then the main window is shown and the program lives on its events.

#include "engine/discimages.h"
#include "platform/programfolder.h"
#include "platform/sessionplatform.h"
#include "shell/imagehandoff.h"
#include "shell/librarypackage.h"
#include "shell/qorv_b.h"
#include "shell/singleinstance.h"
#include "ui/folderdialog.h"
#include "ui/fonts.h"
#include "ui/imagedrop.h"
#include "ui/mainwindow.h"
#include "ui/msgboxdialog.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char **argv)
{
    // Before QApplication: it picks the platform when it is made.
    platform::ChooseSessionPlatform(argc, argv);
    // Also before QApplication, whose threads may read the environment.
    engine::PrepareDiscImageList();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("QORV"));
    // The desktop matches the window to the installed entry qorv.desktop.
    app.setDesktopFileName(QStringLiteral("qorv"));
    const QStringList images = QORV_B::ImageArguments(QCoreApplication::arguments());

    // 1: a second copy ends silently, before anything is read or written;
    // disc images it was given go to the copy that runs.
    QORV_B::SingleInstance instance(platform::ProgramFolder());
    if (!instance.acquired())
        return QORV_B::HandOffImages(platform::ProgramFolder(), images);
    QORV_B::ImageReceiver receiver(platform::ProgramFolder());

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
    // 4: disc images named on the command line join the drive list first.
    const engine::AddedImages added = engine::AddStartImages(images);
    auto *window = new QORV_M;
    ui::InstallFolderChooser(window);
    window->show();
    QTimer::singleShot(0, window, [added] { ui::ReportRejectedImages(added); });
    ui::AcceptHandedImages(*window, receiver);
    return app.exec();
}
