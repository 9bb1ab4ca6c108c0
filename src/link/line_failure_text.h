#pragma once

#include <QString>

#include "link/byte_line.h"
#include "link/line_address.h"

namespace seriallink {

// What a line that could not be opened, or was lost, is called for each of
// its readers: the window's operator, someone at the command line, and the
// agent's log. They say the same failures in their own words and languages.

// The window's note, for the port list's tooltip and its message boxes: what
// went wrong and what to do about it, in Chinese, as the whole window is. A
// serial device's failure of an unnamed kind shows Qt's own text.
QString WindowFailureText(const LineAddress& address, const LineFailure& failure, int commPort);

// The command line's error line, in the language of its translation (the
// texts are Chinese; the English is in the CLI's link translation file).
// `port` is the port as the user gave it; the rest name the line's address.
QString CommandLineFailureText(const QString& port, const LineAddress& address, const LineFailure& failure);

// The reason in the agent's log, in English: the system's own words where it
// has them.
QString LogFailureText(const LineFailure& failure);

}  // namespace seriallink
