#pragma once
// The windows the program's start asks for: the program's one way into
// the windows layer (see shell/application.h).

#include "shell/application.h"

namespace ui {

QORV_B::WindowLayer ProgramWindows();

} // namespace ui
