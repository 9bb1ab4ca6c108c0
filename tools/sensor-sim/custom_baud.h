#pragma once

namespace sim {

// Sets a rate that has no Bxxx constant (14400 among them) through termios2.
// Kept in its own file: the kernel's termios2 header clashes with <termios.h>.
bool set_custom_baud(int fd, int baud);

}  // namespace sim
