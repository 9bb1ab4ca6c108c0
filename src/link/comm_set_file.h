#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace seriallink {

// The port number and baud rate kept in comm.set.
struct CommSet {
    std::int16_t CommNum = 0;
    std::int16_t CommRate = 0;
};

// The first two numbers of the file. Empty when the file is missing,
// unreadable or not a regular file (a FIFO, a device, a folder), holds fewer
// than two numbers, or a number that is not decimal or does not fit a signed
// 16-bit integer.
std::optional<CommSet> ReadCommSet(const QString& path);
// The same, from the file's first bytes.
std::optional<CommSet> ParseCommSet(const QByteArray& text);

// Replaces the file with the one line "<port>,<rate>" CR LF. On failure the
// old file is left as it was and `error` (if given) says why.
bool WriteCommSet(const QString& path, CommSet set, QString* error);

// Where comm.set lives: $PV28D4N_CONFIG_DIR when set; else, for an installed
// program, the user's configuration folder; else the executable's folder when
// it can be written or already holds comm.set; else the user's configuration
// folder.
QString CommSetPath();

// The same for a program kept in `programFolder`. A program is installed when
// the prefix its folder belongs to also holds its desktop entry.
QString CommSetPathFor(const QString& programFolder);

}  // namespace seriallink
