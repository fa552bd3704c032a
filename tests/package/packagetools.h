#pragma once
// The package the fixture built, and the tools that look into it.

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace packagetools {

// The one .deb in $QORV_DEB_DIR; empty when there is none or several.
inline QString PackageFile()
{
    const QDir dir(qEnvironmentVariable("QORV_DEB_DIR"));
    const QStringList debs = dir.entryList({QStringLiteral("*.deb")}, QDir::Files);
    return debs.size() == 1 ? dir.filePath(debs.first()) : QString();
}

struct Result {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QByteArray all() const { return out + err; }
};

// Runs program to its end (at most timeoutMs); exitCode -1 when it did not
// start or had to be killed.
inline Result Run(const QString &program, const QStringList &args, int timeoutMs = 120000,
                  const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Result r;
    if (!p.waitForStarted())
        return r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    } else if (p.exitStatus() == QProcess::NormalExit) {
        r.exitCode = p.exitCode();
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

inline bool Have(const QString &tool)
{
    return !QStandardPaths::findExecutable(tool).isEmpty();
}

} // namespace packagetools
