#pragma once
// The report of a fault that ended the program: a fault outside any
// guarded library call, while the fault filter is installed. The filter's
// report function writes it, with async-signal-safe calls only, into a file
// in the user's cache folder; the next start shows it once and deletes it.

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace QORV_B {

// The report file: the user's cache folder + "/qorv/fault-report"; empty
// when the user has no cache folder.
QByteArray FaultReportPath();

// Settles the report's path; before the filter is installed
// (user-interface thread). The folder is made when a report is written.
void PrepareFaultReport();
// Writes number 10000, the fault's name and the time into the file settled
// by PrepareFaultReport; nothing before it. Async-signal-safe.
void WriteFaultReport(uint32_t exceptionCode);

// The report's file content, and the message the next start shows for it;
// empty for a file that is no report.
QString FaultReportMessage(const QByteArray &content);
// At start-up: a report left by the last run is deleted and shown once.
void ShowPreviousFaultReport();

} // namespace QORV_B
