/*
 * Lays replies that start together over one another in a frame as long as the longest; no replies
 * give an empty frame.
 */
#include "line_collision.h"

#include <algorithm>

namespace sim {

Frame collide(const std::vector<Frame>& replies)
{
    Frame line;
    for (const Frame& reply : replies) {
        // FF is neutral under AND, so a new place takes the reply's own byte: FF & 3C is 3C.
        if (line.size() < reply.size())
            line.resize(reply.size(), 0xFF);
        for (std::size_t i = 0; i < reply.size(); ++i)
            line[i] &= reply[i];
    }
    return line;
}

}  // namespace sim
