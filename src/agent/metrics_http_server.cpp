/*
 * Answers GET requests for /metrics with a text built anew for each one, using an embedded
 * civetweb server with one worker thread. Listen parses the address, resolves it to a single
 * numeric one and starts a new server there before it lets go of the running one, so a failure
 * leaves the old endpoint in place. The server calls the handler through a plain pointer, so the
 * handler must outlive it; this fixes the order of steps in Listen and in the destructor.
 */
#include "agent/metrics_http_server.h"

#include <CivetServer.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent/agent_config.h"

namespace agent {

namespace {

// The same address in two forms: the text goes to civetweb, the binary one to WhyNotBound for its
// own bind.
struct ResolvedAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    std::string text;  // as civetweb takes it: 127.0.0.1:9602, [::1]:9602
};

// The host's first IPv4 address, or its first IPv6 one without any.
std::optional<ResolvedAddress> Resolve(const ListenAddress& listen, std::string* error)
{
    // The family stays 0, which is AF_UNSPEC, so IPv4 and IPv6 entries both come back.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int result = ::getaddrinfo(listen.host.c_str(), std::to_string(listen.port).c_str(), &hints, &found);
    if (result != 0) {
        *error = "no address for host '" + listen.host + "' (" + ::gai_strerror(result) + ")";
        return std::nullopt;
    }
    const addrinfo* chosen = nullptr;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && (!chosen || chosen->ai_family != AF_INET))
            chosen = entry;
        else if (entry->ai_family == AF_INET6 && !chosen)
            chosen = entry;
    }
    std::optional<ResolvedAddress> resolved;
    if (chosen) {
        resolved.emplace();
        // Copied because chosen points into the list that freeaddrinfo releases below.
        std::memcpy(&resolved->address, chosen->ai_addr, chosen->ai_addrlen);
        resolved->length = chosen->ai_addrlen;
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = chosen->ai_family == AF_INET ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(chosen->ai_addr)->sin_addr)
                                                       : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(chosen->ai_addr)->sin6_addr);
        ::inet_ntop(chosen->ai_family, raw, text, sizeof text);
        const std::string port = std::to_string(listen.port);
        // The brackets keep the colons of an IPv6 address apart from the one before the port.
        resolved->text = chosen->ai_family == AF_INET ? std::string(text) + ":" + port : "[" + std::string(text) + "]:" + port;
    } else {
        *error = "no IPv4 or IPv6 address for host '" + listen.host + "'";
    }
    ::freeaddrinfo(found);
    return resolved;
}

// civetweb only says that it could not start: a socket of our own bound to
// the same address tells why, in words a user can act on.
std::string WhyNotBound(const ResolvedAddress& address)
{
    const int fd = ::socket(address.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::strerror(errno);
    // Without this option, old connections still in TIME_WAIT could make bind fail and give a
    // misleading reason.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    std::string why;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
        // errno is read right after bind, before another call can change it.
        switch (errno) {
        case EADDRINUSE:
            why = "address already in use: another program (or another agent) serves on that port";
            break;
        case EADDRNOTAVAIL:
            why = "the address is not one of this machine's";
            break;
        case EACCES:
            why = "no permission to use that port (ports below 1024 need privileges)";
            break;
        default:
            why = std::strerror(errno);
        }
    } else {
        // The bind worked, so the address itself is not what stands in the way now, and only a
        // general reason can be given.
        why = "the HTTP server did not start";
    }
    ::close(fd);
    return why;
}

}  // namespace

struct MetricsHttpServer::Handler : CivetHandler {
    std::function<std::string()> body;

    bool handleGet(CivetServer*, mg_connection* connection) override
    {
        // Called once and kept, so that Content-Length and the bytes sent come from the same text;
        // a second call could give another length.
        const std::string text = body();
        mg_printf(connection,
                  "HTTP/1.1 200 OK\r\n"
                  "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
                  "Content-Length: %zu\r\n"
                  "Connection: close\r\n\r\n",
                  text.size());
        mg_write(connection, text.data(), text.size());
        // Tells civetweb that the request has been answered and needs no further handling.
        return true;
    }
};

MetricsHttpServer::MetricsHttpServer() = default;

MetricsHttpServer::~MetricsHttpServer()
{
    // The server's threads call the handler: they end first.
    server_.reset();
}

bool MetricsHttpServer::Listen(const std::string& listen, std::function<std::string()> body, std::string* error)
{
    const auto parsed = ParseListenAddress(listen, true);
    if (!parsed) {
        *error = "cannot serve metrics at " + listen + ": not HOST:PORT";
        return false;
    }
    std::string why;
    const auto address = Resolve(*parsed, &why);
    if (!address) {
        *error = "cannot serve metrics at " + listen + ": " + why;
        return false;
    }
    auto handler = std::make_unique<Handler>();
    handler->body = std::move(body);
    // Held in a local until it runs: when the constructor throws, server_ and handler_ are
    // untouched.
    std::unique_ptr<CivetServer> server;
    try {
        server = std::make_unique<CivetServer>(std::vector<std::string>{"listening_ports", address->text, "num_threads", "1"});
    } catch (const std::exception&) {
        *error = "cannot serve metrics at " + listen + ": " + WhyNotBound(*address);
        return false;
    }
    // The server keeps only the pointer. Moving the unique_ptr into handler_ below does not move
    // the handler itself, so the pointer stays valid.
    server->addHandler("/metrics", handler.get());
    // This assignment destroys the old server and ends its threads while the old handler still
    // exists. The next line frees that handler, so the two must not be swapped.
    server_ = std::move(server);
    handler_ = std::move(handler);
    return true;
}

// Empty until a Listen has succeeded. After listening on port 0, this tells which port was taken.
std::vector<int> MetricsHttpServer::ListeningPorts() const
{
    return server_ ? server_->getListeningPorts() : std::vector<int>{};
}

}  // namespace agent
