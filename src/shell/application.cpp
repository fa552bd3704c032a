#include "shell/application.h"

#include "bindings/discimages.h"
#include "engine/leftreaders.h"
#include "platform/descriptors.h"
#include "platform/endrequests.h"
#include "platform/programfolder.h"
#include "shell/faultreport.h"
#include "shell/imagehandoff.h"
#include "shell/librarypackage.h"
#include "shell/moderrhandler.h"
#include "shell/qorv_b.h"
#include "shell/singleinstance.h"

#include <QCoreApplication>

namespace QORV_B {

namespace {

// Threads of Qt's shared pool: the paints of a few windows need no more.
constexpr int kSharedPoolThreads = 2;

class FilterOnly final : public WindowOwner {
public:
    void FaultFilterOn() override { modErrHandler::Install(); }
    void TearDown() override
    {
        modErrHandler::Remove();
        QCoreApplication::processEvents();
    }
};

} // namespace

WindowOwner &WindowWithoutProgram()
{
    static FilterOnly owner;
    return owner;
}

Application::Application(QStringList images) : m_images(std::move(images)) {}

Application::~Application()
{
    // The reverse of the start: the window (when the loop ended without
    // its unload), the filter, the libraries, the socket, the lock.
    delete m_window.data();
    if (m_filterOn)
        modErrHandler::Remove();
    engine::LeftReaders::Instance().JoinAll();
    m_package.reset();
    m_receiver.reset();
    m_instance.reset();
}

int Application::Run(const WindowLayer &windows)
{
    const QString programFolder = platform::ProgramFolder();
    // 1: a second copy ends silently, before anything is read or written;
    // disc images it was given go to the copy that runs.
    m_instance = std::make_unique<SingleInstance>(programFolder);
    if (!m_instance->acquired())
        return HandOffImages(programFolder, m_images);
    m_endWithoutAsking = windows.endWithoutAsking;
    // Before anything holds descriptors: a paint never starts a thread later.
    platform::KeepSharedPoolThreads(kSharedPoolThreads);
    m_endRequests = std::make_unique<platform::EndRequests>([this] { endRequested(); });
    m_receiver = std::make_unique<ImageReceiver>(programFolder);
    if (windows.prepare)
        windows.prepare();
    // What the fault filter wrote when the last run died, once.
    ShowPreviousFaultReport();
    // 2: without its libraries the program ends here, before any window.
    m_package = std::make_unique<LibraryPackage>();
    if (!m_package->Extracted())
        return 1;
    if (m_endRequests->Requested())
        return 0;
    // 3: the settings; the scan of their output folder follows the window's
    // showing (the session's ScanFolderFiles), so a big folder never holds it up.
    const Settings settings = LoadSettings();
    const QList<QByteArray> folderFiles;
    // Both bindings load from the system directory; without the CD reader
    // library the drive list stays empty.
    BindLibraries();
    // 4: disc images named on the command line join the drive list first.
    const bindings::AddedImages added = bindings::AddStartImages(m_images);
    if (m_endRequests->Requested())
        return 0;
    m_window = windows.showMainWindow(*this, settings, folderFiles, added, *m_receiver);
    return QCoreApplication::exec();
}

void Application::endRequested()
{
    if (m_window && m_endWithoutAsking)
        m_endWithoutAsking(m_window);
    else
        QCoreApplication::exit(0);
}

void Application::FaultFilterOn()
{
    modErrHandler::Install();
    m_filterOn = true;
}

void Application::TearDown()
{
    // 1: from here on a fault has the default disposition.
    modErrHandler::Remove();
    m_filterOn = false;
    // 2
    QCoreApplication::processEvents();
    // A reader a Cancel left in a drive's command ends before its library goes.
    engine::LeftReaders::Instance().JoinAll();
    // 3, 4: the extracted libraries, then their folder.
    if (m_package)
        m_package->Delete();
}

} // namespace QORV_B
