#pragma once

#include <optional>

class QApplication;

namespace app {

// Answers --help and --version before the window system is started, so that
// both work without a display. Returns the exit code when one was answered.
std::optional<int> AnswerInformationOptions(int argc, char** argv);

// Once QApplication has taken its own options (-platform, -style, ...), any
// argument left is a mistake: says so on stderr and ends the program with 1.
void RejectUnknownArguments(const QApplication& application);

}  // namespace app
