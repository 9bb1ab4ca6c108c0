#pragma once

#include <QtGlobal>

// Figures of a running process, read from /proc.

// User and system time so far, in seconds; 0 once the process is gone.
double CpuSeconds(qint64 pid);

// VmRSS, in KiB; 0 once the process is gone.
double ResidentKib(qint64 pid);

// Context switches of all its threads so far but `leftOutThread`, voluntary
// (it waited) and not (it was preempted); 0 once the process is gone.
double ContextSwitches(qint64 pid, qint64 leftOutThread = 0);
