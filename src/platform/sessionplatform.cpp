/*
 * Presets Qt's platform variable on a Wayland session unless the environment or an argument
 * already names one.
 */
#include "platform/sessionplatform.h"

#include <QByteArray>

#include <cstring>

namespace platform {

bool ChooseSessionPlatform(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return false;
    for (int i = 1; i < argc; ++i) {
        // The lengths 10 and 11 take in the "=", so "-platform=xcb" matches but "-platformtheme"
        // does not.
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0
            || std::strncmp(argv[i], "-platform=", 10) == 0 || std::strncmp(argv[i], "--platform=", 11) == 0)
            return false;
    }
    // Qt tries the entries in order.
    qputenv("QT_QPA_PLATFORM", "xcb;wayland");
    return true;
}

} // namespace platform
