#pragma once

namespace cli {

// Ctrl+C (and SIGTERM where there is one) asks a long-running command to
// stop; the command checks StopRequested() and ends in its own time.
void InstallStopHandlers();
bool StopRequested();

}  // namespace cli
