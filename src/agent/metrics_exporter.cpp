/*
 * Keeps the agent's counters, gauges and histograms in a Prometheus registry and turns them into
 * the text the HTTP server sends. The registry's families own the metrics; the sensor and bus maps
 * only hold pointers to them, so a pointer must not be used once its metric is removed. Updates
 * look a series up by sensor name, bus port or gateway face and do nothing when it is not
 * configured. ReplaceBuses rebuilds both maps for a new configuration and carries matching series
 * over with their counts. A scrape reads the registry and the process metrics but not the maps,
 * which have no lock.
 */
#include "agent/metrics_exporter.h"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <array>
#include <map>

#include "agent/gateway_server.h"
#include "agent/metrics_http_server.h"
#include "agent/process_metrics.h"
#include "model/quantity_outputs.h"

namespace agent {

namespace {

using prometheus::Counter;
using prometheus::Family;
using prometheus::Gauge;
using prometheus::Histogram;
using prometheus::Labels;

// A poll's request and reply take about 25 ms at 9600 baud, twice that at 4800;
// a serial server adds its network.
const Histogram::BucketBoundaries kLatencyBuckets{0.01, 0.02, 0.03, 0.05, 0.075, 0.1, 0.15, 0.2, 0.3, 0.5, 1, 2};

// The fraction is kept, as Prometheus timestamps are seconds in a double: 1500 ms after the epoch
// gives 1.5.
double Seconds(std::chrono::system_clock::time_point time)
{
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

}  // namespace

// ReplaceBuses compares this label to decide what is kept, so giving a bus another name ends its
// old series and those of its sensors even when the port stays.
std::string BusLabel(const BusConfig& bus)
{
    return bus.name.empty() ? bus.port : bus.name;
}

// Borrowed pointers to one sensor's metrics. A copy points to the same metrics, which is how
// ReplaceBuses carries a series with its counts into the new map.
struct MetricsExporter::SensorSeries {
    Labels labels;
    // Null means the value has no series at present, and RecordReading must add one before it can
    // set it.
    std::array<Gauge*, kPublishedValueCount> values{};  // while the sensor answers
    Counter* polls = nullptr;
    Counter* replies = nullptr;
    Counter* timeouts = nullptr;
    Counter* badReplies = nullptr;
    Counter* exceptionReplies = nullptr;
    Counter* retries = nullptr;
    Histogram* latency = nullptr;
    Gauge* up = nullptr;
    Gauge* lastReply = nullptr;  // from the first reply on
};

struct MetricsExporter::GatewaySeries {
    Labels labels;  // the bus's and the face
    Counter* requests = nullptr;
    Counter* replies = nullptr;
    Counter* timeouts = nullptr;
    Counter* cachedReplies = nullptr;
    Gauge* clients = nullptr;
    Gauge* up = nullptr;
    std::map<std::string, Counter*> refusals;  // by reason, from the first
};

// A copy takes the gateway map along, so the faces of a kept bus are still there for
// ReplaceGateway to compare.
struct MetricsExporter::BusSeries {
    Labels labels;
    Gauge* busy = nullptr;
    Gauge* lineUp = nullptr;
    Counter* reconnects = nullptr;
    std::map<std::string, GatewaySeries> gateway;  // by face
};

namespace {

// Lists the faces that have a listen address. These strings are both the keys of
// BusSeries::gateway and the values of the face label, so callers of the gateway methods must pass
// exactly them. A bus with only modbusTcp set gives one entry, "modbus_tcp"; a bus without a
// gateway gives none.
std::vector<std::string> GatewayFaces(const BusConfig& bus)
{
    std::vector<std::string> faces;
    if (bus.gateway && !bus.gateway->rtuOverTcp.empty())
        faces.emplace_back("rtu_over_tcp");
    if (bus.gateway && !bus.gateway->modbusTcp.empty())
        faces.emplace_back("modbus_tcp");
    return faces;
}

}  // namespace

// The order of the members matters. The registry comes first because the family references are
// initialized by registering with it. The server comes last so that it is destroyed first, while
// the registry and the process metrics its thread reads still exist.
struct MetricsExporter::Families {
    std::shared_ptr<prometheus::Registry> registry = std::make_shared<prometheus::Registry>();
    ProcessMetrics process;
    // Filled by the constructor in index order, so that values[i] here, values[i] of a
    // SensorSeries and registers[i] of a reading mean the same quantity.
    std::vector<Family<Gauge>*> values;
    Family<Counter>& polls = CounterFamily("pv28d4n_polls_total", "Polls sent to the sensor");
    Family<Counter>& replies = CounterFamily("pv28d4n_replies_total", "Polls the sensor answered with its values");
    Family<Counter>& timeouts = CounterFamily("pv28d4n_timeouts_total", "Polls without a reply in time");
    Family<Counter>& badReplies = CounterFamily("pv28d4n_bad_replies_total", "Replies with a wrong CRC, address or length");
    Family<Counter>& exceptionReplies = CounterFamily("pv28d4n_exception_replies_total", "Modbus exception replies");
    Family<Counter>& retries = CounterFamily("pv28d4n_retries_total", "Requests sent again after no reply or a damaged one");
    Family<Histogram>& latency = prometheus::BuildHistogram()
                                     .Name("pv28d4n_reply_latency_seconds")
                                     .Help("Time from the request to the checked reply")
                                     .Register(*registry);
    Family<Gauge>& up = GaugeFamily("pv28d4n_up", "1 while the sensor answers, 0 otherwise");
    Family<Gauge>& lastReply = GaugeFamily("pv28d4n_last_reply_timestamp_seconds", "When the sensor last answered with its values, in Unix time");
    Family<Gauge>& busBusy = GaugeFamily("pv28d4n_bus_busy_ratio", "Share of the bus's line time in use, 0 to 1");
    Family<Gauge>& busLineUp = GaugeFamily("pv28d4n_bus_line_up", "1 while the bus's line is open, 0 while it is lost or cannot be opened");
    Family<Counter>& busReconnects = CounterFamily("pv28d4n_bus_reconnects_total", "Times the bus's line was opened again after it was lost or could not be opened");
    Family<Counter>& gatewayRequests = CounterFamily("pv28d4n_gateway_requests_total", "Whole requests the bus's gateway took from its clients");
    Family<Counter>& gatewayReplies = CounterFamily("pv28d4n_gateway_replies_total", "Replies from the bus the gateway passed back to its clients");
    Family<Counter>& gatewayTimeouts = CounterFamily("pv28d4n_gateway_timeouts_total", "Clients' requests the bus did not answer in time");
    Family<Counter>& gatewayCachedReplies = CounterFamily("pv28d4n_gateway_cached_replies_total",
                                                          "Clients' reads the gateway answered from the last poll, without the bus");
    Family<Counter>& gatewayRefusals = CounterFamily("pv28d4n_gateway_refusals_total",
                                                     "Requests the gateway answered itself and connections it closed, by reason");
    Family<Gauge>& gatewayClients = GaugeFamily("pv28d4n_gateway_clients", "Clients connected to the bus's gateway");
    Family<Gauge>& gatewayUp = GaugeFamily("pv28d4n_gateway_up", "1 while the gateway's face listens, 0 while it cannot");
    Family<Gauge>& buildInfo = GaugeFamily("pv28d4n_build_info", "The agent's version, in the label; always 1");
    Family<Gauge>& mqttConnected = GaugeFamily("pv28d4n_mqtt_connected", "1 while the MQTT broker is connected, 0 otherwise");
    Family<Counter>& mqttFailedPublishes = CounterFamily("pv28d4n_mqtt_publish_failures_total", "MQTT messages that could not be handed to the broker");
    Family<Gauge>& reloadSuccess = GaugeFamily("pv28d4n_config_reload_success", "1 when the last reading of the configuration was taken, 0 when it was refused");
    Family<Gauge>& reloadTime = GaugeFamily("pv28d4n_config_reload_timestamp_seconds", "When the configuration was last read (start or reload), in Unix time");
    // Keyed by the name alone, without the bus, so a sensor's name has to be unique across the
    // buses.
    std::map<std::string, SensorSeries> sensors;
    std::map<std::string, BusSeries> buses;  // by port
    // Null while there are no MQTT series. SetMqtt and ForgetMqtt change this pointer and the next
    // one together, so testing this one is enough.
    Gauge* mqttConnectedGauge = nullptr;
    Counter* mqttFailedPublishesCounter = nullptr;
    MetricsHttpServer server;

    Family<Counter>& CounterFamily(const char* name, const char* help)
    {
        return prometheus::BuildCounter().Name(name).Help(help).Register(*registry);
    }
    Family<Gauge>& GaugeFamily(const char* name, const char* help)
    {
        return prometheus::BuildGauge().Name(name).Help(help).Register(*registry);
    }

    // Takes the value gauges out of their families, so a scrape no longer lists them. The pointers
    // must become null, as the gauges are destroyed and RecordReading takes a non-null pointer for
    // a live one. Empty slots are passed over, so a second call does nothing.
    void RemoveValues(SensorSeries& series)
    {
        for (std::size_t i = 0; i < series.values.size(); ++i) {
            if (series.values[i])
                values[i]->Remove(series.values[i]);
            series.values[i] = nullptr;
        }
    }

    // Only lastReply and the values may be null here, since Add fills in the rest. The other
    // pointers are not cleared and dangle afterwards: the caller has to discard the series.
    void Remove(SensorSeries& series)
    {
        RemoveValues(series);
        polls.Remove(series.polls);
        replies.Remove(series.replies);
        timeouts.Remove(series.timeouts);
        badReplies.Remove(series.badReplies);
        exceptionReplies.Remove(series.exceptionReplies);
        retries.Remove(series.retries);
        latency.Remove(series.latency);
        up.Remove(series.up);
        if (series.lastReply)
            lastReply.Remove(series.lastReply);
    }

    // Creates what exists from the configuration on: the counters start at 0, and up reads 0 until
    // a reading comes in. The values and lastReply stay null, because a gauge at 0 would pass for
    // a measurement, or for a reply in 1970.
    void Add(SensorSeries& series)
    {
        series.polls = &polls.Add(series.labels);
        series.replies = &replies.Add(series.labels);
        series.timeouts = &timeouts.Add(series.labels);
        series.badReplies = &badReplies.Add(series.labels);
        series.exceptionReplies = &exceptionReplies.Add(series.labels);
        series.retries = &retries.Add(series.labels);
        series.latency = &latency.Add(series.labels, kLatencyBuckets);
        series.up = &up.Add(series.labels);
    }

    void Remove(GatewaySeries& series)
    {
        gatewayRequests.Remove(series.requests);
        gatewayReplies.Remove(series.replies);
        gatewayTimeouts.Remove(series.timeouts);
        gatewayCachedReplies.Remove(series.cachedReplies);
        gatewayClients.Remove(series.clients);
        gatewayUp.Remove(series.up);
        for (auto& [reason, counter] : series.refusals)
            gatewayRefusals.Remove(counter);
    }

    void Add(GatewaySeries& series)
    {
        series.requests = &gatewayRequests.Add(series.labels);
        series.replies = &gatewayReplies.Add(series.labels);
        series.timeouts = &gatewayTimeouts.Add(series.labels);
        series.cachedReplies = &gatewayCachedReplies.Add(series.labels);
        series.clients = &gatewayClients.Add(series.labels);
        // The known reasons get their counters at once, so the first refusal shows as a rise from
        // 0 to 1 and not as a series that appears at 1.
        for (const GatewayRefusal refusal : kGatewayRefusals) {
            // A copy, because series.labels must stay without a reason: CountGatewayRefusal builds
            // further label sets from it.
            Labels labels = series.labels;
            labels["reason"] = GatewayRefusalName(refusal);
            series.refusals[labels["reason"]] = &gatewayRefusals.Add(labels);
        }
        series.up = &gatewayUp.Add(series.labels);
    }

    // The faces configured now: those kept keep their counts.
    void ReplaceGateway(BusSeries& series, const std::vector<std::string>& faces)
    {
        // Built beside the old map, so that what remains in the old one after the loop is what has
        // to go. With old faces rtu_over_tcp and modbus_tcp and only modbus_tcp configured now,
        // modbus_tcp moves over with its counts and rtu_over_tcp is removed.
        std::map<std::string, GatewaySeries> kept;
        for (const std::string& face : faces) {
            GatewaySeries& added = kept[face];
            added.labels = series.labels;
            added.labels["face"] = face;
            const auto old = series.gateway.find(face);
            if (old != series.gateway.end()) {
                added = old->second;
                // Without this the loop below would destroy the metrics that the kept entry points
                // to.
                series.gateway.erase(old);
            } else {
                Add(added);
            }
        }
        for (auto& [face, gone] : series.gateway)
            Remove(gone);
        series.gateway = std::move(kept);
    }

    void Remove(BusSeries& series)
    {
        busBusy.Remove(series.busy);
        busLineUp.Remove(series.lineUp);
        busReconnects.Remove(series.reconnects);
        // An empty list keeps no face, so this removes the gateway series the bus still has.
        ReplaceGateway(series, {});
    }

    // Leaves the gateway out, since ReplaceBuses calls ReplaceGateway afterwards for new and kept
    // buses alike.
    void Add(BusSeries& series)
    {
        series.busy = &busBusy.Add(series.labels);
        series.lineUp = &busLineUp.Add(series.labels);
        series.reconnects = &busReconnects.Add(series.labels);
    }
};

MetricsExporter::MetricsExporter(const std::vector<BusConfig>& buses) : families_(std::make_unique<Families>())
{
    Families& f = *families_;
    for (int i = 0; i < kPublishedValueCount; ++i) {
        // The result is dereferenced unchecked, so OutputsOf must know each index below
        // kPublishedValueCount.
        const model::QuantityOutputs& outputs = *model::OutputsOf(i);
        f.values.push_back(&prometheus::BuildGauge().Name(outputs.metricName).Help(outputs.metricHelp).Register(*f.registry));
    }
    f.buildInfo.Add({{"version", PV28D4N_VERSION}}).Set(1);
    ReplaceBuses(buses);
}

// Defaulted here and not in the header, where Families is only declared: unique_ptr needs the
// complete type to delete it.
MetricsExporter::~MetricsExporter() = default;

// Looks for an old entry under the same key, the port for a bus and the name for a sensor, and
// keeps it only if its labels are equal too. A sensor that moves from address 5 to 6 is found by
// name but differs in its labels, so it gets new series from 0 and the old ones are removed.
void MetricsExporter::ReplaceBuses(const std::vector<BusConfig>& buses)
{
    Families& f = *families_;
    std::map<std::string, SensorSeries> sensors;
    std::map<std::string, BusSeries> busSeries;
    for (const BusConfig& bus : buses) {
        const std::string label = BusLabel(bus);
        BusSeries& newBus = busSeries[bus.port];
        newBus.labels = {{"bus", label}};
        const auto oldBus = f.buses.find(bus.port);
        if (oldBus != f.buses.end() && oldBus->second.labels == newBus.labels) {
            newBus = oldBus->second;
            f.buses.erase(oldBus);
        } else {
            f.Add(newBus);
        }
        f.ReplaceGateway(newBus, GatewayFaces(bus));
        for (const SensorConfig& sensor : bus.sensors) {
            SensorSeries& series = sensors[sensor.name];
            series.labels = {{"sensor", sensor.name}, {"address", std::to_string(sensor.address)}, {"bus", label}};
            const auto old = f.sensors.find(sensor.name);
            if (old != f.sensors.end() && old->second.labels == series.labels) {
                series = old->second;
                // Marks the sensor as carried over: the sensors still in the old map after the
                // loop lose their metrics.
                f.sensors.erase(old);
            } else {
                f.Add(series);
            }
        }
    }
    for (auto& [name, series] : f.sensors)
        f.Remove(series);
    for (auto& [port, series] : f.buses)
        f.Remove(series);
    f.sensors = std::move(sensors);
    f.buses = std::move(busSeries);
}

// Runs on the HTTP server's thread when a scrape comes in. The process metrics are not part of the
// registry; they are collected on the spot and appended before the whole is written out.
std::string MetricsExporter::Text() const
{
    std::vector<prometheus::MetricFamily> metrics = families_->registry->Collect();
    for (prometheus::MetricFamily& family : families_->process.Collect())
        metrics.push_back(std::move(family));
    return prometheus::TextSerializer().Serialize(metrics);
}

// The lambda keeps a plain pointer to this exporter and is called for as long as the server runs.
// That holds because the exporter cannot be copied or moved and owns the server through Families.
bool MetricsExporter::Listen(const std::string& listen, std::string* error)
{
    return families_->server.Listen(listen, [this] { return Text(); }, error);
}

std::vector<int> MetricsExporter::ListeningPorts() const
{
    return families_->server.ListeningPorts();
}

// The result points into the map and is good only until the next ReplaceBuses, so look it up again
// for each update and do not store it.
MetricsExporter::SensorSeries* MetricsExporter::Series(const std::string& sensor)
{
    const auto found = families_->sensors.find(sensor);
    return found == families_->sensors.end() ? nullptr : &found->second;
}

MetricsExporter::BusSeries* MetricsExporter::Bus(const std::string& port)
{
    const auto found = families_->buses.find(port);
    return found == families_->buses.end() ? nullptr : &found->second;
}

void MetricsExporter::CountPoll(const std::string& sensor)
{
    if (SensorSeries* series = Series(sensor))
        series->polls->Increment();
}

// Counts the reply and marks the sensor as up in one go, so no SetUp(true) is needed beside it.
// Value series that are missing, before the first reading or after SetUp(false), are added here.
void MetricsExporter::RecordReading(const std::string& sensor, const SensorReading& reading, std::chrono::microseconds latency)
{
    SensorSeries* series = Series(sensor);
    if (!series)
        return;
    for (int i = 0; i < kPublishedValueCount; ++i) {
        const auto index = static_cast<std::size_t>(i);
        if (!series->values[index])
            series->values[index] = &families_->values[index]->Add(series->labels);
        series->values[index]->Set(model::MetricValue(i, reading.registers[index]));
    }
    series->replies->Increment();
    // The histogram is in seconds: 25000 microseconds become 0.025 and fall into the bucket up to
    // 0.03.
    series->latency->Observe(std::chrono::duration<double>(latency).count());
    series->up->Set(1);
    // Once added, this series outlasts SetUp(false), so it goes on telling when a silent sensor
    // was last heard.
    if (!series->lastReply)
        series->lastReply = &families_->lastReply.Add(series->labels);
    // Converted to double before the division, or the milliseconds would be cut off: 1500 becomes
    // 1.5, not 1.
    series->lastReply->Set(double(reading.time.toMSecsSinceEpoch()) / 1000);
}

void MetricsExporter::CountTimeout(const std::string& sensor)
{
    if (SensorSeries* series = Series(sensor))
        series->timeouts->Increment();
}

void MetricsExporter::CountBadReply(const std::string& sensor)
{
    if (SensorSeries* series = Series(sensor))
        series->badReplies->Increment();
}

void MetricsExporter::CountExceptionReply(const std::string& sensor)
{
    if (SensorSeries* series = Series(sensor))
        series->exceptionReplies->Increment();
}

// Takes the number of repeats of one request and adds them together. Zero and negative numbers are
// ignored, as a Prometheus counter may only rise.
void MetricsExporter::CountRetries(const std::string& sensor, int retries)
{
    if (SensorSeries* series = Series(sensor); series && retries > 0)
        series->retries->Increment(retries);
}

// Going down removes only the value series. The counters, the latency and the last reply time
// stay, so the counts carry on when the sensor comes back. Repeated calls with false change
// nothing more.
void MetricsExporter::SetUp(const std::string& sensor, bool answering)
{
    SensorSeries* series = Series(sensor);
    if (!series)
        return;
    series->up->Set(answering ? 1 : 0);
    // A graph shows a gap rather than the last value drawn on as a flat line.
    if (!answering)
        families_->RemoveValues(*series);
}

// The ratio is stored as given, without clamping, so the caller has to keep it within 0 to 1.
void MetricsExporter::SetBusBusyRatio(const std::string& port, double ratio)
{
    if (BusSeries* series = Bus(port))
        series->busy->Set(ratio);
}

void MetricsExporter::SetBusLineUp(const std::string& port, bool up)
{
    if (BusSeries* series = Bus(port))
        series->lineUp->Set(up ? 1 : 0);
}

void MetricsExporter::CountBusReconnect(const std::string& port)
{
    if (BusSeries* series = Bus(port))
        series->reconnects->Increment();
}

// Null when the bus is unknown or has no such face. The pointer is as short-lived as the one from
// Series, since ReplaceGateway swaps the map it points into.
MetricsExporter::GatewaySeries* MetricsExporter::Gateway(const std::string& port, const std::string& face)
{
    BusSeries* bus = Bus(port);
    if (!bus)
        return nullptr;
    const auto found = bus->gateway.find(face);
    return found == bus->gateway.end() ? nullptr : &found->second;
}

// Adds one event per call. Refusals have their own method because they need a reason label as
// well.
void MetricsExporter::CountGateway(const std::string& port, const std::string& face, GatewayCount what)
{
    GatewaySeries* series = Gateway(port, face);
    if (!series)
        return;
    switch (what) {
    case GatewayCount::Request:
        series->requests->Increment();
        break;
    case GatewayCount::Reply:
        series->replies->Increment();
        break;
    case GatewayCount::Timeout:
        series->timeouts->Increment();
        break;
    case GatewayCount::CachedReply:
        series->cachedReplies->Increment();
        break;
    }
}

void MetricsExporter::CountGatewayRefusal(const std::string& port, const std::string& face, const std::string& reason)
{
    GatewaySeries* series = Gateway(port, face);
    if (!series)
        return;
    // For a reason not seen before, the lookup inserts a null pointer. Holding it by reference
    // lets the new counter go straight into that slot, so the next refusal for this reason finds
    // it.
    Counter*& counter = series->refusals[reason];
    if (!counter) {
        Labels labels = series->labels;
        labels["reason"] = reason;
        counter = &families_->gatewayRefusals.Add(labels);
    }
    counter->Increment();
}

void MetricsExporter::SetGatewayClients(const std::string& port, const std::string& face, int clients)
{
    if (GatewaySeries* series = Gateway(port, face))
        series->clients->Set(clients);
}

void MetricsExporter::SetGatewayUp(const std::string& port, const std::string& face, bool listening)
{
    if (GatewaySeries* series = Gateway(port, face))
        series->up->Set(listening ? 1 : 0);
}

// The failures are added to the counter, so the caller passes only the new ones: calls with 3 and
// then 2 leave 5, while a running total would be counted again and again. The first call creates
// both series, and until then neither is served.
void MetricsExporter::SetMqtt(bool connected, std::uint64_t newFailedPublishes)
{
    Families& f = *families_;
    if (!f.mqttConnectedGauge) {
        f.mqttConnectedGauge = &f.mqttConnected.Add({});
        f.mqttFailedPublishesCounter = &f.mqttFailedPublishes.Add({});
    }
    f.mqttConnectedGauge->Set(connected ? 1 : 0);
    f.mqttFailedPublishesCounter->Increment(double(newFailedPublishes));
}

// Removes both series, so they vanish from the scrape instead of standing at their last values. A
// later SetMqtt starts the failure count at 0 again; without MQTT series the call does nothing.
void MetricsExporter::ForgetMqtt()
{
    Families& f = *families_;
    if (!f.mqttConnectedGauge)
        return;
    f.mqttConnected.Remove(f.mqttConnectedGauge);
    f.mqttFailedPublishes.Remove(f.mqttFailedPublishesCounter);
    f.mqttConnectedGauge = nullptr;
    f.mqttFailedPublishesCounter = nullptr;
}

// In prometheus-cpp, Add returns the existing metric when the labels are the same, so later calls
// overwrite the one series in each family and no pointer has to be kept. Neither series exists
// before the first call.
void MetricsExporter::SetConfigReload(bool success, std::chrono::system_clock::time_point when)
{
    families_->reloadSuccess.Add({}).Set(success ? 1 : 0);
    families_->reloadTime.Add({}).Set(Seconds(when));
}

}  // namespace agent
