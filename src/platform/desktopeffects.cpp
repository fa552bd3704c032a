#include "platform/desktopeffects.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace platform {

namespace {

bool DesktopIs(const char *name)
{
    const QByteArray desktops = qgetenv("XDG_CURRENT_DESKTOP").toLower();
    return desktops.split(':').contains(QByteArray(name).toLower());
}

std::optional<bool> GnomeSetting()
{
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty())
        return std::nullopt;
    QProcess p;
    p.start(gsettings, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                        QStringLiteral("enable-animations")});
    if (!p.waitForFinished(1000)) {
        p.kill();
        p.waitForFinished(100);
        return std::nullopt;
    }
    return ParseGnomeAnimations(p.readAllStandardOutput());
}

std::optional<bool> KdeSetting()
{
    const QString path = QStandardPaths::locate(QStandardPaths::GenericConfigLocation, QStringLiteral("kdeglobals"));
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return ParseKdeAnimations(f.read(1 << 20));
}

} // namespace

std::optional<bool> ParseGnomeAnimations(const QByteArray &reply)
{
    const QByteArray v = reply.trimmed();
    if (v == "true")
        return true;
    if (v == "false")
        return false;
    return std::nullopt;
}

std::optional<bool> ParseKdeAnimations(const QByteArray &kdeglobals)
{
    bool inKde = false;
    std::optional<bool> result;
    for (const QByteArray &raw : kdeglobals.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inKde = line == "[KDE]";
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (!inKde || eq < 0 || line.left(eq).trimmed() != "AnimationDurationFactor")
            continue;
        bool ok = false;
        const double factor = line.mid(eq + 1).trimmed().toDouble(&ok);
        if (ok)
            result = factor > 0.0;
    }
    return result;
}

bool DesktopAnimationsEnabled()
{
    static const bool enabled = [] {
        std::optional<bool> setting;
        if (DesktopIs("GNOME") || DesktopIs("Unity"))
            setting = GnomeSetting();
        else if (DesktopIs("KDE"))
            setting = KdeSetting();
        return setting.value_or(true);
    }();
    return enabled;
}

} // namespace platform
