#pragma once
// A main window as Main makes it: the settings' mode and folder first, then
// the window, whose load runs in its constructor. Not shown yet.

#include "shell/qorv_b.h"
#include "ui/mainwindow.h"

#include <QString>

#include <cstdint>

namespace testwindows {

inline QORV_M *NewMainWindow(int16_t mode, const QString &folder)
{
    QORV_B::OutputMode = mode;
    QORV_B::OutputFolder = folder;
    return new QORV_M;
}

} // namespace testwindows
