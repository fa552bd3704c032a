#include "shell/singleinstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

#include <unistd.h>

namespace QORV_B {

QString InstancePath(const QString &programFolder, const QString &suffix)
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    const QByteArray key =
        QCryptographicHash::hash(QDir(programFolder).canonicalPath().toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return dir + QStringLiteral("/qorv-%1-%2%3").arg(getuid()).arg(QString::fromLatin1(key), suffix);
}

SingleInstance::SingleInstance(const QString &programFolder)
{
    const QString path = InstancePath(programFolder, QStringLiteral(".lock"));
    m_lock = std::make_unique<QLockFile>(path);
    // A lock left by a crashed copy is stale (its process is gone) and is taken over.
    m_lock->setStaleLockTime(0);
    m_acquired = m_lock->tryLock(0);
}

SingleInstance::~SingleInstance() = default;

} // namespace QORV_B
