/*
 * Runs one configuration: pollers and gateways emit signals, and the handlers connected here pass
 * them on to MQTT, the metrics endpoint and the CSV files, each of which may be absent. Apply()
 * starts all of it or moves it to a new configuration, keeping what did not change; Stop() takes
 * it down. States for MQTT are collected in queuedStates_ and go out in batches, while metrics and
 * CSV files get theirs straight from the signal. The handlers test an output's pointer when the
 * signal comes, since a reload may have replaced or removed that output.
 */
#include "agent/agent_service.h"

#include <algorithm>

#include "agent/agent_log.h"
#include "agent/sensor_state.h"

namespace agent {

namespace {

constexpr std::chrono::milliseconds kOfflineWait(500);
// States go to MQTT together, at most this long after their poll: each
// publish wakes libmosquitto's network thread, and with a few hundred
// sensors a wake-up for every poll would cost more than the polling.
constexpr std::chrono::milliseconds kStateBatch(100);
// The MQTT connection's metrics are brought up to date this often.
constexpr std::chrono::milliseconds kMqttMetricsEvery(1000);

// The outputs know a sensor by its name and not by its bus, so the buses are flattened here, in
// the order of the file.
std::vector<SensorConfig> Sensors(const AgentConfig& config)
{
    std::vector<SensorConfig> sensors;
    for (const BusConfig& bus : config.buses)
        sensors.insert(sensors.end(), bus.sensors.begin(), bus.sensors.end());
    return sensors;
}

std::vector<std::string> SensorNames(const AgentConfig& config)
{
    std::vector<std::string> names;
    for (const BusConfig& bus : config.buses) {
        for (const SensorConfig& sensor : bus.sensors)
            names.push_back(sensor.name);
    }
    return names;
}

// Zero takes the plural: "0 buses", "1 bus", "2 buses".
std::string Counted(std::size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

// The batch timer is started by QueueState() when a state comes in. The metrics timer runs from
// here on, even before the first Apply(); its handler returns at once while there is no metrics
// endpoint.
AgentService::AgentService(QObject* parent) : QObject(parent)
{
    stateBatch_.setSingleShot(true);
    stateBatch_.setInterval(kStateBatch);
    connect(&stateBatch_, &QTimer::timeout, this, &AgentService::PublishQueuedStates);
    mqttMetrics_.setInterval(kMqttMetricsEvery);
    connect(&mqttMetrics_, &QTimer::timeout, this, &AgentService::UpdateMqttMetrics);
    mqttMetrics_.start();
}

// The handlers connected to gateways and pollers use the outputs, which are all still alive here.
// States still queued are dropped and MQTT is not told to say "offline"; call Stop() first for
// that.
AgentService::~AgentService()
{
    gateways_.clear();
    buses_.clear();
}

// What can refuse a reload comes first: the new CSV files and the metrics address are set up while
// the running parts are still untouched, and only then is the old set taken apart. Keep that order
// when adding an output that can fail. On the first start, a failure of MQTT or of a gateway
// returns false as well.
bool AgentService::Apply(const AgentConfig& config, std::string* error)
{
    const bool first = !applied_;
    std::unique_ptr<SensorCsvFiles> newCsv;
    if (config.csv) {
        newCsv = std::make_unique<SensorCsvFiles>();
        if (!newCsv->Start(QString::fromStdString(config.csv->folder), SensorNames(config), QDateTime::currentDateTime(), error, csv_.get()))
            return false;
    }
    // The endpoint moves only when its address changed; it is taken before
    // anything else changes, so that a refused address leaves all as it was.
    std::unique_ptr<MetricsExporter> newMetrics;
    // Three cases: no endpoint yet, so a new one is built and held in newMetrics until nothing can
    // refuse any more; an endpoint whose address changed, which is asked to listen anew; or the
    // same address, where nothing is done.
    if (config.metrics && !metrics_) {
        newMetrics = std::make_unique<MetricsExporter>(config.buses);
        if (!newMetrics->Listen(config.metrics->listen, error))
            return false;
    } else if (config.metrics && config.metrics != config_.metrics && !metrics_->Listen(config.metrics->listen, error)) {
        return false;
    }
    if (config.metrics && (newMetrics || config.metrics != config_.metrics))
        qCInfo(lcAgent, "metrics at http://%s/metrics", config.metrics->listen.c_str());

    // A bus on the same line keeps running, its line open; the others stop.
    std::vector<std::unique_ptr<BusPoller>> kept;
    // Moving a poller out leaves a null pointer in buses_, which is why nothing walks buses_ again
    // before it is cleared.
    for (auto& poller : buses_) {
        const bool same = std::any_of(config.buses.begin(), config.buses.end(), [&](const BusConfig& bus) { return SameLine(bus, poller->Config()); });
        if (same)
            kept.push_back(std::move(poller));
    }
    // Has to run before buses_.clear(): it reads the configuration of each gateway's poller, and
    // the servers it closes still refer to theirs.
    KeepGateways(config, kept);
    buses_.clear();
    // The old buses' last states go out before the sensors or the connection change.
    PublishQueuedStates();
    // Without a CSV section newCsv is null, so this also ends the recording. The old files had to
    // live until now because the new ones were started with a pointer to them.
    csv_ = std::move(newCsv);
    if (newMetrics)
        metrics_ = std::move(newMetrics);
    else if (config.metrics)
        metrics_->ReplaceBuses(config.buses);
    else
        metrics_.reset();

    // Comparing the whole section means that a new password or topic prefix also leads to a new
    // connection. On the first start config_ is only the default, so `first` decides.
    if (first || config.mqtt != config_.mqtt) {
        mqtt_.reset();
        if (config.mqtt) {
            mqtt_ = std::make_unique<MqttPublisher>(*config.mqtt, Sensors(config));
            // The baseline has to belong to the publisher in mqtt_. With 7 left from the old one
            // and a new count of 2, the unsigned subtraction in UpdateMqttMetrics() would wrap
            // round to a huge number.
            failedPublishesSeen_ = 0;
            std::string mqttError;
            if (!mqtt_->Start(&mqttError)) {
                mqtt_.reset();
                if (first) {
                    *error = "MQTT: " + mqttError;
                    return false;
                }
                // The old connection is gone already: polling and the other
                // outputs go on.
                qCCritical(lcAgent, "MQTT: %s; running without it until the next reload", mqttError.c_str());
            }
        }
    } else if (mqtt_) {
        mqtt_->ReplaceSensors(Sensors(config));
    }

    // Set before the buses and gateways start, since StartGateways() reads the gateway sections
    // from config_ and not from the pollers.
    config_ = config;
    applied_ = true;
    StartBuses(config_.buses, std::move(kept));
    std::string gatewayError;
    // Only after StartBuses(), which puts the pollers in the order that StartGateways() matches by
    // index.
    const bool gatewaysListen = StartGateways(&gatewayError);
    if (!gatewaysListen && first) {
        *error = gatewayError;
        return false;
    }
    // The buses and the other faces run on, as the file says; only the faces
    // that cannot listen are missing, and the reload has failed.
    if (!gatewaysListen)
        *error = gatewayError;
    if (metrics_) {
        // A missing face marks the reload as failed in the metrics although the rest of the
        // configuration is in force.
        metrics_->SetConfigReload(gatewaysListen, std::chrono::system_clock::now());
        UpdateMqttMetrics();
    }
    return true;
}

// Touches nothing but the reload metrics: config_, the pollers and the outputs go on as they were.
void AgentService::NoteRefusedConfig()
{
    if (metrics_)
        metrics_->SetConfigReload(false, std::chrono::system_clock::now());
}

// The metrics take the increase since the last call, not the total: with 5 failures seen and 8
// now, 3 are added. Without an endpoint the baseline stays where it is, so failures from that time
// are handed over at the first update after one is set up.
void AgentService::UpdateMqttMetrics()
{
    if (!metrics_)
        return;
    if (!mqtt_) {
        metrics_->ForgetMqtt();
        return;
    }
    const std::uint64_t failed = mqtt_->FailedPublishes();
    metrics_->SetMqtt(mqtt_->Connected(), failed - failedPublishesSeen_);
    failedPublishesSeen_ = failed;
}

// Fills buses_ in the order of the file, which StartGateways() relies on. `running` holds the
// pollers Apply() kept; each can be taken by one bus only.
void AgentService::StartBuses(const std::vector<BusConfig>& buses, std::vector<std::unique_ptr<BusPoller>> running)
{
    for (const BusConfig& bus : buses) {
        // A poller already taken is a null pointer in `running`, so the pointer is tested before
        // its configuration is read.
        const auto same = std::find_if(running.begin(), running.end(), [&](const auto& poller) { return poller && SameLine(bus, poller->Config()); });
        if (same != running.end()) {
            // A kept poller is not connected again: its handlers are still in place, and a second
            // set would count and record each poll twice.
            if (!SamePolling(bus, (*same)->Config()))
                (*same)->ReplaceSensors(bus);
            buses_.push_back(std::move(*same));
            continue;
        }
        buses_.push_back(std::make_unique<BusPoller>(bus));
        // Connected before Start(), so that no signal from opening the line or from the first poll
        // is missed.
        Connect(*buses_.back());
        buses_.back()->Start();
    }
}

// A gateway stays when its poller is among the kept ones and its section reads the same as before.
// It works with the poller itself, so a bus that starts anew always gets a new gateway.
void AgentService::KeepGateways(const AgentConfig& config, const std::vector<std::unique_ptr<BusPoller>>& keptBuses)
{
    std::vector<Gateway> kept;
    for (Gateway& gateway : gateways_) {
        const bool busKept = std::any_of(keptBuses.begin(), keptBuses.end(), [&](const auto& poller) { return poller.get() == gateway.bus; });
        // An empty optional never equals a configuration, so a bus whose gateway section was
        // removed does not match here and its gateway closes.
        const bool sameSection = std::any_of(config.buses.begin(), config.buses.end(), [&](const BusConfig& bus) {
            return SameLine(bus, gateway.bus->Config()) && bus.gateway == gateway.server->Config();
        });
        // One with a face that could not listen starts anew, to try again.
        if (busKept && sameSection && gateway.server->Listening())
            kept.push_back(std::move(gateway));
    }
    // The others close their ports here, before any new gateway takes them.
    gateways_ = std::move(kept);
}

// Expects an empty `error`: failures are appended to it, as in "bus a: ...; bus b: ...", and the
// result is simply whether it is still empty.
bool AgentService::StartGateways(std::string* error)
{
    // The pollers are in the order of the file's buses. A kept poller still
    // holds the gateway section it started with.
    for (std::size_t i = 0; i < buses_.size(); ++i) {
        const BusConfig& bus = config_.buses[i];
        const auto& poller = buses_[i];
        // Gateways that KeepGateways() left running are recognised by their poller's address,
        // which does not change when the unique_ptr moves.
        const bool served = std::any_of(gateways_.begin(), gateways_.end(), [&](const Gateway& gateway) { return gateway.bus == poller.get(); });
        if (!bus.gateway || served)
            continue;
        auto server = std::make_unique<GatewayServer>(*bus.gateway, *poller);
        // Connected before Listen(), so that the metrics hear from the start which faces listen.
        Connect(*server, bus.port);
        // A face that cannot listen leaves the others serving.
        std::string busError;
        if (!server->Listen(&busError))
            *error += (error->empty() ? "" : "; ") + ("bus " + BusLabel(bus) + ": " + busError);
        // Stored even when a face could not listen, so that the others go on serving.
        // KeepGateways() drops such a server on the next reload, and a new one is made.
        gateways_.push_back({poller.get(), std::move(server)});
    }
    return error->empty();
}

// The port is copied into each handler, so the label does not depend on config_, which a reload
// overwrites. It is the port as written in the file, the same label the bus metrics use.
void AgentService::Connect(GatewayServer& server, const std::string& port)
{
    using Count = MetricsExporter::GatewayCount;
    const auto count = [this, port](GatewayFace face, Count what) {
        if (metrics_)
            metrics_->CountGateway(port, GatewayFaceName(face), what);
    };
    connect(&server, &GatewayServer::Requested, this, [count](GatewayFace face) { count(face, Count::Request); });
    connect(&server, &GatewayServer::Replied, this, [count](GatewayFace face) { count(face, Count::Reply); });
    connect(&server, &GatewayServer::TimedOut, this, [count](GatewayFace face) { count(face, Count::Timeout); });
    connect(&server, &GatewayServer::AnsweredFromPoll, this, [count](GatewayFace face) { count(face, Count::CachedReply); });
    connect(&server, &GatewayServer::Refused, this, [this, port](GatewayFace face, GatewayRefusal refusal) {
        if (metrics_)
            metrics_->CountGatewayRefusal(port, GatewayFaceName(face), GatewayRefusalName(refusal));
    });
    connect(&server, &GatewayServer::ClientsChanged, this, [this, port](GatewayFace face, int clients) {
        if (metrics_)
            metrics_->SetGatewayClients(port, GatewayFaceName(face), clients);
    });
    connect(&server, &GatewayServer::FaceListening, this, [this, port](GatewayFace face, bool listening) {
        if (metrics_)
            metrics_->SetGatewayUp(port, GatewayFaceName(face), listening);
    });
}

// The signals carry a sensor's index, which is turned into a name when they arrive. The handlers
// keep the reference `bus`, so Config() has to return the poller's own configuration, not a copy;
// then the index fits the sensors the poller has after ReplaceSensors() too.
void AgentService::Connect(BusPoller& poller)
{
    const BusConfig& bus = poller.Config();
    const auto name = [&bus](int sensor) -> const std::string& { return bus.sensors[static_cast<std::size_t>(sensor)].name; };
    connect(&poller, &BusPoller::Polled, this, [this, name](int sensor) {
        if (metrics_)
            metrics_->CountPoll(name(sensor));
        if (csv_)
            csv_->CountPoll(name(sensor));
    });
    // The JSON is built only when there is an MQTT publisher. The state waits in the batch, while
    // the metrics and the CSV file take the reading now.
    connect(&poller, &BusPoller::Answered, this, [this, name](int sensor, const SensorReading& reading, std::chrono::microseconds latency) {
        if (metrics_)
            metrics_->RecordReading(name(sensor), reading, latency);
        if (mqtt_)
            QueueState(name(sensor), SensorStateJson(reading));
        if (csv_)
            csv_->Record(name(sensor), reading);
    });
    connect(&poller, &BusPoller::Failed, this, [this, name](int sensor, master::Outcome outcome) {
        if (!metrics_)
            return;
        // A line failure does not end up among the bad replies: BusPoller handles it before it
        // reports a poll as failed.
        if (outcome == master::Outcome::NoReply)
            metrics_->CountTimeout(name(sensor));
        else if (outcome == master::Outcome::Exception)
            metrics_->CountExceptionReply(name(sensor));
        else
            metrics_->CountBadReply(name(sensor));
    });
    connect(&poller, &BusPoller::AvailabilityChanged, this, [this, name](int sensor, bool available) {
        if (metrics_)
            metrics_->SetUp(name(sensor), available);
        if (!mqtt_)
            return;
        // In the order they were polled: the states before the change.
        PublishQueuedStates();
        mqtt_->SetAvailable(name(sensor), available);
    });
    connect(&poller, &BusPoller::BusyRatioMeasured, this, [this, &bus](double ratio) {
        if (metrics_)
            metrics_->SetBusBusyRatio(bus.port, ratio);
    });
    connect(&poller, &BusPoller::LineChanged, this, [this, &bus](bool open) {
        if (metrics_)
            metrics_->SetBusLineUp(bus.port, open);
    });
    connect(&poller, &BusPoller::LineReopened, this, [this, &bus] {
        if (metrics_)
            metrics_->CountBusReconnect(bus.port);
    });
    connect(&poller, &BusPoller::Retried, this, [this, name](int sensor, int retries) {
        if (metrics_)
            metrics_->CountRetries(name(sensor), retries);
    });
}

// The timer is not restarted by later states, or a busy bus could put off the batch for ever.
// States at 0, 40 and 90 ms all go out at about 100 ms. A sensor polled twice in that time is
// published twice, in order.
void AgentService::QueueState(const std::string& sensorName, const QByteArray& json)
{
    queuedStates_.emplace_back(sensorName, json);
    if (!stateBatch_.isActive())
        stateBatch_.start();
}

// Also called directly when something must not overtake the queued states, hence the stop of the
// timer. Without a publisher the queue is emptied unsent, so that it cannot grow or reach a later
// connection.
void AgentService::PublishQueuedStates()
{
    stateBatch_.stop();
    if (mqtt_) {
        for (const auto& [sensorName, json] : queuedStates_)
            mqtt_->PublishState(sensorName, json);
    }
    queuedStates_.clear();
}

// The order matters: gateways before the pollers they use, pollers before the last batch so that
// no state is added after it, and the batch before the publisher stops, so that "offline" comes
// after the last values.
void AgentService::Stop()
{
    gateways_.clear();
    buses_.clear();
    PublishQueuedStates();
    if (mqtt_)
        mqtt_->Stop(kOfflineWait);
    mqtt_.reset();
    metrics_.reset();
    csv_.reset();
}

// `why` is written only when the result is false. A broker that cannot be reached does not count
// as unhealthy here; Summary() shows that instead.
bool AgentService::Healthy(std::string* why) const
{
    std::string mqttWhy;
    if (mqtt_ && !mqtt_->NetworkThreadRunning(&mqttWhy)) {
        *why = "the MQTT network thread has ended (" + mqttWhy + ")";
        return false;
    }
    return true;
}

// Counts what the configuration lists, whether or not the lines are open and the sensors answer.
// MQTT is mentioned only while there is a publisher.
std::string AgentService::Summary() const
{
    std::size_t sensors = 0;
    for (const BusConfig& bus : config_.buses)
        sensors += bus.sensors.size();
    std::string summary = Counted(config_.buses.size(), "bus", "buses") + ", " + Counted(sensors, "sensor", "sensors");
    if (mqtt_)
        summary += mqtt_->Connected() ? ", MQTT connected" : ", MQTT not connected";
    return summary;
}

}  // namespace agent
