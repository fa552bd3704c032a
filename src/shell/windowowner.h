#pragma once
// What the main window asks of the object that owns the program's start and
// end. The window calls these from its load and its unload, on the
// user-interface thread, in the order its procedures give.

namespace QORV_B {

class WindowOwner {
public:
    virtual ~WindowOwner() = default;

    // The load's step: from here on a fault inside a library call is an
    // error of the running operation.
    virtual void FaultFilterOn() = 0;
    // The unload's first steps: the fault filter off, one yield to the
    // event loop, the two libraries and their folder deleted. The window
    // then plays its closing animation and releases itself.
    virtual void TearDown() = 0;
};

// An owner for a window made without the program around it (tests): the
// fault filter on and off, the yield, and no libraries to delete.
WindowOwner &WindowWithoutProgram();

} // namespace QORV_B
