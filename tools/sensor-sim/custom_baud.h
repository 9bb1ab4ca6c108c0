#pragma once

namespace sim {

// Sets a rate that has no Bxxx constant (14400 among them) through termios2.
// Kept in its own file: the kernel's termios2 header clashes with <termios.h>.
bool set_custom_baud(int fd, int baud);

// The rate the line is set to, in baud; 0 when it cannot be read. On the
// master side of a pseudo-terminal this is the rate its client has set.
int line_baud(int fd);

}  // namespace sim
