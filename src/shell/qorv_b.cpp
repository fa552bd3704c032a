#include "shell/qorv_b.h"

#include "platform/privateprofile.h"
#include "platform/programfolder.h"
#include "shell/outputfolder.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>

namespace QORV_B {

int16_t OutputMode = 0;
QString OutputFolder;

QString SettingsPath()
{
    QString folder = platform::ProgramFolder();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + QStringLiteral("QORV.ini");
}

QByteArray ReadIniString(const QByteArray &section, const QByteArray &key, const QString &file)
{
    const QByteArray value = platform::GetPrivateProfileString(section, key, QByteArray(), 256, file);
    const qsizetype nul = value.indexOf('\0');
    return nul < 0 ? value : value.left(nul);
}

void WriteIniString(const QByteArray &section, const QByteArray &key, const QByteArray &value,
                    const QString &file)
{
    platform::WritePrivateProfileString(section, key, value, file);
}

int16_t ParseMode(const QByteArray &text)
{
    // A plain decimal number: sign, digits with an optional fraction, an
    // optional exponent. No hexadecimal, no "inf"/"nan".
    static const QRegularExpression number(
        QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
    QByteArray t = text;
    while (!t.isEmpty() && (t.front() == ' ' || t.front() == '\t'))
        t.remove(0, 1);
    while (!t.isEmpty() && (t.back() == ' ' || t.back() == '\t'))
        t.chop(1);
    if (!number.match(QLatin1StringView(t)).hasMatch())
        return 0;
    bool ok = false;
    const double value = std::floor(t.toDouble(&ok));
    if (!ok || !(value >= -32768.0 && value <= 32767.0))
        return 0;
    return static_cast<int16_t>(value);
}

void LoadSettings()
{
    const QString path = SettingsPath();
    const QByteArray mode = ReadIniString(kSection, kKeyMode, path);
    OutputMode = mode.isEmpty() ? int16_t{0} : ParseMode(mode);

    const QByteArray folder = ReadIniString(kSection, kKeyFolder, path);
    if (folder.isEmpty()) {
        OutputFolder = platform::ProgramFolder();
    } else {
        OutputFolder = QFile::decodeName(folder);
        if (!FolderExists(OutputFolder))
            OutputFolder = platform::ProgramFolder();
    }

    ScanOutputFolder(OutputFolder);
}

void SaveSettings(const QString &outPathCaption)
{
    const QString path = SettingsPath();
    WriteIniString(kSection, kKeyMode, QByteArray::number(OutputMode), path);
    OutputFolder = outPathCaption;
    WriteIniString(kSection, kKeyFolder, QFile::encodeName(outPathCaption), path);
}

// The platform's directory search returns neither hidden entries (a name
// starting with ".") nor system ones (anything but a file or a directory).
// "*" and "?" are ordinary characters in names here, not wildcards.
bool FolderExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    if (path.endsWith(QLatin1Char('/'))) {
        QDirIterator it(path, QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
        return it.hasNext();
    }
    const QFileInfo info(path);
    return !info.fileName().startsWith(QLatin1Char('.')) && (info.isDir() || info.isFile());
}

bool FileExists(const QString &path)
{
    QString p = path;
    if (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    // Only a regular file: a folder cannot be opened as a file, and opening
    // a FIFO would block.
    if (p.isEmpty() || !QFileInfo(p).isFile())
        return false;
    QFile file(p);
    return file.open(QIODevice::ReadOnly);
}

} // namespace QORV_B
