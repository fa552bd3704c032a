#pragma once
// Our worker threads, told apart by name ("qorv-..."): threads of Qt or of a
// library start and end as they please, so tests never count all of them.
//
//   QTRY_VERIFY2(ourthreads::Names().isEmpty(),             // all of ours joined
//                qPrintable(ourthreads::Names().join(' ')));
//
// QTRY_ because a joined thread may still be listed for a moment while the
// kernel finishes it; one left running stays listed and fails the check.

#include <QDir>
#include <QFile>
#include <QStringList>

namespace ourthreads {

// The names of this process's threads that are ours, sorted.
inline QStringList Names()
{
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly))
            continue; // ended while we looked
        const QString name = QString::fromUtf8(comm.readAll()).trimmed();
        if (name.startsWith(QStringLiteral("qorv-")))
            names.append(name);
    }
    names.sort();
    return names;
}

} // namespace ourthreads
