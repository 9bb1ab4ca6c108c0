#pragma once

#include <deque>
#include <optional>
#include <vector>

namespace gateway {

// Whose exchange goes onto a shared bus next: a connected client's request,
// or the poll that is due.
//
// The rule: clients go before polls, in rounds. A round is every client that
// has a request waiting when it starts, one exchange each, in the order they
// connected, starting after the client served last; a request that arrives
// during a round (from a new client, or the next one of a client already
// served) waits for the next round. Starting after the client served last
// keeps the shares equal when a round follows at once on the last one: the
// client served last has had no time to send its next request, and would
// otherwise sit out every other round while the first to connect never does. Between two
// rounds one due poll goes, so a poll that falls due waits at most one round:
// with N clients that never pause, the polls still get one exchange in N + 1,
// and each client exactly one.
class BusTurns {
public:
    using ClientId = int;

    struct Turn {
        enum class Kind { Idle, Client, Poll };
        Kind kind = Kind::Idle;
        ClientId client = 0;  // with Client

        bool operator==(const Turn&) const = default;
    };

    void Connect(ClientId client);
    // Its waiting request, if any, is forgotten.
    void Disconnect(ClientId client);
    bool Connected(ClientId client) const;
    // The client has a whole request waiting (one at a time per client).
    void RequestWaiting(ClientId client);

    // The line went: no request waits any more.
    void ForgetWaiting();

    // The next exchange; the client chosen has no request waiting any more.
    Turn Next(bool pollDue);

private:
    struct Client {
        ClientId id;
        bool waiting = false;
    };

    Client* Find(ClientId client);
    void StartRound();

    std::vector<Client> clients_;  // in the order they connected
    std::deque<ClientId> round_;
    // Where the next round starts: after this client, or at the first
    // connected when none.
    std::optional<ClientId> servedLast_;
    bool pollOwed_ = false;  // a round has ended since the last poll
};

}  // namespace gateway
