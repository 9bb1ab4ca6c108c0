#pragma once

#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "agent/agent_config.h"
#include "gateway/access_list.h"
#include "gateway/write_rules.h"
#include "master/modbus_master.h"

namespace agent {

class BusPoller;
class GatewayConnection;

// The two ways a client reaches a shared bus.
enum class GatewayFace { RtuOverTcp, ModbusTcp };
// "rtu_over_tcp", "modbus_tcp": as the file names them, and the metrics.
const char* GatewayFaceName(GatewayFace face);

// Why the gateway answered a request itself, or closed a connection.
enum class GatewayRefusal {
    Write,      // a write while allow_writes is false
    Function,   // a function the sensor does not know (Modbus TCP)
    Line,       // the bus's line is down
    Malformed,  // a Modbus TCP header that cannot be trusted: the connection is closed
    Client,     // a client address outside the allow list: closed at once
    Capacity,   // more clients than a face takes: closed at once
};
const char* GatewayRefusalName(GatewayRefusal refusal);
// Every reason, so that each face's refusal series start at 0.
constexpr GatewayRefusal kGatewayRefusals[] = {GatewayRefusal::Write,     GatewayRefusal::Function, GatewayRefusal::Line,
                                               GatewayRefusal::Malformed, GatewayRefusal::Client,   GatewayRefusal::Capacity};

// A bus's gateway: the faces its [bus.gateway] section names, serving the
// bus's line to outside clients through its poller. Requests go onto the bus
// as they came (a Modbus TCP request as the RTU frame it stands for), one at
// a time per client, and the bus's replies go back to the client that asked.
//
// A client is read only while it has no request on the bus; what it sends
// meanwhile waits in the socket, so a client that floods the gateway is slowed
// by TCP, not held in memory. Each face takes at most kMostClientsPerFace
// clients at a time. A client with nothing on the bus that sends no request
// for the section's idle_timeout_s is closed, and TCP keep-alive finds a
// client that went away without a word.
class GatewayServer : public QObject {
    Q_OBJECT
public:
    static constexpr int kMostClientsPerFace = 32;

    GatewayServer(GatewayConfig config, BusPoller& poller, QObject* parent = nullptr);
    ~GatewayServer() override;

    // Listens on each face; false with `error` set when one cannot be taken,
    // and the others listen all the same.
    bool Listen(std::string* error);
    // Every face of the section listens.
    bool Listening() const;
    const GatewayConfig& Config() const { return config_; }

signals:
    void Requested(agent::GatewayFace face);
    void Replied(agent::GatewayFace face);
    void TimedOut(agent::GatewayFace face);
    void Refused(agent::GatewayFace face, agent::GatewayRefusal refusal);
    void ClientsChanged(agent::GatewayFace face, int connected);
    // A read answered from the last poll, without the bus.
    void AnsweredFromPoll(agent::GatewayFace face);
    void FaceListening(agent::GatewayFace face, bool listening);

private:
    friend class GatewayConnection;

    bool ListenOn(GatewayFace face, const std::string& listen, std::string* error);
    void OnNewConnection(GatewayFace face);
    void OnClientFinished(int client, const master::Result& result);
    void Forget(GatewayConnection* connection);
    int ClientsOn(GatewayFace face) const;
    bool HasRoomOn(GatewayFace face);
    void ForgetClosedClients(GatewayFace face);
    // A refused connection is said once per address and face, not each time.
    void LogRefusedConnection(GatewayFace face, const QString& peer, GatewayRefusal refusal);

    // For the connections.
    gateway::WriteRefusal JudgeWrite(gateway::RequestKind kind, std::uint8_t unit, const std::optional<gateway::IpAddress>& client) const
    {
        return writeRules_.Judge(kind, unit, client);
    }
    // A refused write is said once per client address and reason, not each time.
    void LogRefusedWrite(const QString& peer, const QString& peerAddress, int unit, gateway::WriteRefusal refusal);
    // The reply a read gets from the last poll, when cache_ms allows one.
    std::optional<std::vector<std::uint8_t>> ReplyFromPoll(std::uint8_t unit, std::span<const std::uint8_t> readPdu) const;
    BusPoller& Poller() { return poller_; }
    QString BusText() const;
    QString SensorText(int address) const;
    const SensorConfig* PolledSensorAt(int address) const;
    // The end of the warning on an address change: what it means for the polls.
    QString PollsAfterAddressChange(int from, int to) const;

    GatewayConfig config_;
    BusPoller& poller_;
    gateway::AccessList allow_;
    gateway::WriteRules writeRules_;
    std::map<GatewayFace, std::unique_ptr<QTcpServer>> servers_;
    std::map<int, GatewayConnection*> connections_;  // by client id on the bus
    std::set<std::pair<GatewayFace, QString>> refusalsLogged_;
    std::set<std::pair<QString, gateway::WriteRefusal>> refusedWritesLogged_;
};

}  // namespace agent
