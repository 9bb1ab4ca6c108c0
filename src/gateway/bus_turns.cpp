/*
 * Decides whose exchange comes next from two collections: the clients in the order they connected,
 * each with a waiting flag, and a queue of ids for the round in progress. A request only sets the
 * flag; once the queue has run out, Next has StartRound turn the flags into a new one and then
 * hands out one id per call. Each queued id must belong to a listed client, so Disconnect removes
 * it from both.
 */
#include "gateway/bus_turns.h"

#include <algorithm>
#include <iterator>

namespace gateway {

BusTurns::Client* BusTurns::Find(ClientId client)
{
    const auto found = std::find_if(clients_.begin(), clients_.end(), [client](const Client& c) { return c.id == client; });
    return found == clients_.end() ? nullptr : &*found;
}

bool BusTurns::Connected(ClientId client) const
{
    return std::any_of(clients_.begin(), clients_.end(), [client](const Client& c) { return c.id == client; });
}

void BusTurns::Connect(ClientId client)
{
    if (!Find(client))
        clients_.push_back({client, false});
}

void BusTurns::Disconnect(ClientId client)
{
    // The next round starts where it would have with the client still there.
    if (servedLast_ == client) {
        // This must run before the client is erased, because its neighbour is looked up by
        // position. With clients 1, 2, 3 and 2 served last, dropping 2 leaves 1 as the last
        // served, so the next round still starts at 3.
        const auto found = std::find_if(clients_.begin(), clients_.end(), [client](const Client& c) { return c.id == client; });
        servedLast_.reset();
        if (clients_.size() > 1)
            servedLast_ = found == clients_.begin() ? clients_.back().id : std::prev(found)->id;
    }
    std::erase_if(clients_, [client](const Client& c) { return c.id == client; });
    std::erase(round_, client);
}

void BusTurns::RequestWaiting(ClientId client)
{
    if (Client* found = Find(client))
        found->waiting = true;
}

void BusTurns::ForgetWaiting()
{
    for (Client& client : clients_)
        client.waiting = false;
    round_.clear();
    pollOwed_ = false;
}

void BusTurns::StartRound()
{
    const auto servedLast = std::find_if(clients_.begin(), clients_.end(), [this](const Client& c) { return c.id == servedLast_; });
    // One past the last client is a valid result here: the modulo below wraps it to the first.
    const std::size_t start = servedLast == clients_.end() ? 0 : std::size_t(servedLast - clients_.begin()) + 1;
    for (std::size_t i = 0; i < clients_.size(); ++i) {
        const Client& client = clients_[(start + i) % clients_.size()];
        if (client.waiting)
            round_.push_back(client.id);
    }
}

BusTurns::Turn BusTurns::Next(bool pollDue)
{
    if (round_.empty()) {
        // An owed poll goes before a new round is formed. If none is due, the debt stays and
        // clients go on.
        if (pollDue && pollOwed_) {
            pollOwed_ = false;
            return {Turn::Kind::Poll, 0};
        }
        StartRound();
    }
    if (round_.empty())
        return pollDue ? Turn{Turn::Kind::Poll, 0} : Turn{};
    const ClientId chosen = round_.front();
    round_.pop_front();
    // Find cannot return null here, as Disconnect also takes the id out of the round.
    Find(chosen)->waiting = false;
    servedLast_ = chosen;
    if (round_.empty())
        pollOwed_ = true;
    return {Turn::Kind::Client, chosen};
}

}  // namespace gateway
