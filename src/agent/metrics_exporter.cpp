#include "agent/metrics_exporter.h"

#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <array>
#include <exception>
#include <map>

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

}  // namespace

struct MetricsExporter::SensorSeries {
    Labels labels;
    std::array<Gauge*, kPublishedValueCount> values{};  // from the first reading on
    Counter* polls = nullptr;
    Counter* replies = nullptr;
    Counter* timeouts = nullptr;
    Counter* badReplies = nullptr;
    Counter* exceptionReplies = nullptr;
    Histogram* latency = nullptr;
    Gauge* up = nullptr;
};

struct MetricsExporter::Families {
    std::shared_ptr<prometheus::Registry> registry = std::make_shared<prometheus::Registry>();
    std::vector<Family<Gauge>*> values;
    Family<Counter>& polls = CounterFamily("pv28d4n_polls_total", "Polls sent to the sensor");
    Family<Counter>& replies = CounterFamily("pv28d4n_replies_total", "Polls the sensor answered with its values");
    Family<Counter>& timeouts = CounterFamily("pv28d4n_timeouts_total", "Polls without a reply in time");
    Family<Counter>& badReplies = CounterFamily("pv28d4n_bad_replies_total", "Replies with a wrong CRC, address or length");
    Family<Counter>& exceptionReplies = CounterFamily("pv28d4n_exception_replies_total", "Modbus exception replies");
    Family<Histogram>& latency = prometheus::BuildHistogram()
                                     .Name("pv28d4n_reply_latency_seconds")
                                     .Help("Time from the request to the checked reply")
                                     .Register(*registry);
    Family<Gauge>& up = prometheus::BuildGauge().Name("pv28d4n_up").Help("1 while the sensor answers, 0 otherwise").Register(*registry);
    Family<Gauge>& busBusy = prometheus::BuildGauge()
                                 .Name("pv28d4n_bus_busy_ratio")
                                 .Help("Share of the bus's line time in use, 0 to 1")
                                 .Register(*registry);
    std::map<std::string, SensorSeries> sensors;
    std::map<std::string, Gauge*> buses;
    std::unique_ptr<prometheus::Exposer> exposer;

    Family<prometheus::Counter>& CounterFamily(const char* name, const char* help)
    {
        return prometheus::BuildCounter().Name(name).Help(help).Register(*registry);
    }
};

MetricsExporter::MetricsExporter(const std::vector<BusConfig>& buses) : families_(std::make_unique<Families>())
{
    Families& f = *families_;
    for (int i = 0; i < kPublishedValueCount; ++i) {
        const model::QuantityOutputs& outputs = *model::OutputsOf(i);
        f.values.push_back(&prometheus::BuildGauge().Name(outputs.metricName).Help(outputs.metricHelp).Register(*f.registry));
    }
    ReplaceBuses(buses);
}

void MetricsExporter::ReplaceBuses(const std::vector<BusConfig>& buses)
{
    Families& f = *families_;
    for (auto& [name, series] : f.sensors) {
        for (std::size_t i = 0; i < series.values.size(); ++i) {
            if (series.values[i])
                f.values[i]->Remove(series.values[i]);
        }
        f.polls.Remove(series.polls);
        f.replies.Remove(series.replies);
        f.timeouts.Remove(series.timeouts);
        f.badReplies.Remove(series.badReplies);
        f.exceptionReplies.Remove(series.exceptionReplies);
        f.latency.Remove(series.latency);
        f.up.Remove(series.up);
    }
    f.sensors.clear();
    for (const auto& [port, gauge] : f.buses)
        f.busBusy.Remove(gauge);
    f.buses.clear();
    for (const BusConfig& bus : buses) {
        f.buses[bus.port] = &f.busBusy.Add({{"bus", bus.port}});
        for (const SensorConfig& sensor : bus.sensors) {
            SensorSeries& series = f.sensors[sensor.name];
            series.labels = {{"sensor", sensor.name}, {"address", std::to_string(sensor.address)}, {"bus", bus.port}};
            series.polls = &f.polls.Add(series.labels);
            series.replies = &f.replies.Add(series.labels);
            series.timeouts = &f.timeouts.Add(series.labels);
            series.badReplies = &f.badReplies.Add(series.labels);
            series.exceptionReplies = &f.exceptionReplies.Add(series.labels);
            series.latency = &f.latency.Add(series.labels, kLatencyBuckets);
            series.up = &f.up.Add(series.labels);
        }
    }
}

MetricsExporter::~MetricsExporter() = default;

bool MetricsExporter::Listen(const std::string& listen, std::string* error)
{
    try {
        families_->exposer = std::make_unique<prometheus::Exposer>(listen, 1);
    } catch (const std::exception& exception) {
        *error = "cannot serve metrics at " + listen + ": " + exception.what();
        return false;
    }
    families_->exposer->RegisterCollectable(families_->registry);
    return true;
}

std::vector<int> MetricsExporter::ListeningPorts() const
{
    return families_->exposer ? families_->exposer->GetListeningPorts() : std::vector<int>{};
}

MetricsExporter::SensorSeries* MetricsExporter::Series(const std::string& sensor)
{
    const auto found = families_->sensors.find(sensor);
    return found == families_->sensors.end() ? nullptr : &found->second;
}

void MetricsExporter::CountPoll(const std::string& sensor)
{
    if (SensorSeries* series = Series(sensor))
        series->polls->Increment();
}

void MetricsExporter::RecordReading(const std::string& sensor, const SensorReading& reading, std::chrono::microseconds latency)
{
    SensorSeries* series = Series(sensor);
    if (!series)
        return;
    for (int i = 0; i < kPublishedValueCount; ++i) {
        const auto index = static_cast<std::size_t>(i);
        // A sensor that never answered has no values rather than zeros.
        if (!series->values[index])
            series->values[index] = &families_->values[index]->Add(series->labels);
        series->values[index]->Set(model::MetricValue(i, reading.registers[index]));
    }
    series->replies->Increment();
    series->latency->Observe(std::chrono::duration<double>(latency).count());
    series->up->Set(1);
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

void MetricsExporter::SetUp(const std::string& sensor, bool answering)
{
    if (SensorSeries* series = Series(sensor))
        series->up->Set(answering ? 1 : 0);
}

void MetricsExporter::SetBusBusyRatio(const std::string& bus, double ratio)
{
    const auto found = families_->buses.find(bus);
    if (found != families_->buses.end())
        found->second->Set(ratio);
}

}  // namespace agent
