#pragma once
// modErrHandler: the fault filter. While the main window exists, a processor
// fault inside a call into one of the two libraries becomes application
// error 10000 (source "MyExceptionFilter", the fault's name as description),
// thrown on the thread that made the call; a fault anywhere else is reported
// on standard error and in the fault report (shell/faultreport.h), and ends
// the program.

#include "platform/faults.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace modErrHandler {

inline constexpr int kFaultError = 10000;

// At the main window's load and first thing at its unload (user-interface thread).
void Install();
void Remove();

// Walks to the last record of the chain and raises the error for its code.
[[noreturn]] void MyExceptionFilter(const platform::EXCEPTION_POINTERS &ExceptionInfo);

QString ExceptionName(uint32_t code);
// The same text into buffer (always terminated); async-signal-safe.
size_t ExceptionNameInto(uint32_t code, char *buffer, size_t size);

} // namespace modErrHandler
