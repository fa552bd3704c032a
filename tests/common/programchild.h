#pragma once
// The folders and environment of the whole program started in a child
// process by a test: a program folder for its package, a runtime folder of
// its own (the lock, the socket, the library folders), an output folder,
// and cache and settings folders, all inside the test's temporary folder.

#include "ui/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

namespace programchild {

struct Folders {
    QString program, runtime, out;
};

// Makes the folders inside `work`; false when one of them cannot be made.
inline bool MakeFolders(const QString &work, Folders &folders)
{
    folders.program = work + QStringLiteral("/program");
    folders.runtime = work + QStringLiteral("/runtime");
    folders.out = work + QStringLiteral("/out");
    return QDir().mkpath(folders.program) && QDir().mkpath(folders.runtime) && QDir().mkpath(folders.out) &&
           QFile::setPermissions(folders.runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// This process's environment, with the child's runtime, cache and settings
// folders in `work`.
inline QProcessEnvironment Environment(const QString &work, const Folders &folders)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folders.runtime);
    env.insert(QStringLiteral("XDG_CACHE_HOME"), work + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), work + QStringLiteral("/config"));
    return env;
}

// The program's main window once the child's program has shown it; null before.
inline QORV_M *MainWindow()
{
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *m = qobject_cast<QORV_M *>(top))
            return m;
    return nullptr;
}

} // namespace programchild
