#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CivetServer;

namespace agent {

// GET /metrics over HTTP on civetweb's own thread: the body is what `body`
// gives at each request, called on that thread.
class MetricsHttpServer {
public:
    MetricsHttpServer();
    ~MetricsHttpServer();
    MetricsHttpServer(const MetricsHttpServer&) = delete;
    MetricsHttpServer& operator=(const MetricsHttpServer&) = delete;

    // Serves at the address (a host name is looked up: its first IPv4
    // address, or its first IPv6 one). False with `error` set, in words a
    // user can act on, when it cannot.
    bool Listen(const std::string& listen, std::function<std::string()> body, std::string* error);
    std::vector<int> ListeningPorts() const;

private:
    struct Handler;
    std::unique_ptr<Handler> handler_;
    std::unique_ptr<CivetServer> server_;
};

}  // namespace agent
