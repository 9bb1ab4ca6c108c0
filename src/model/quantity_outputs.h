#pragma once

namespace model {

// What the outputs of the service need to know of a measured register: its
// Prometheus metric, in base units, and its Home Assistant sensor. The
// register's scaling and its decimals are in measured_quantities.h.
struct QuantityOutputs {
    const char* metricName;
    const char* metricHelp;
    double baseUnitFactor;  // from the unit the window shows to the metric's base unit
    const char* entityName;  // English, as Home Assistant names the entity
    const char* deviceClass;
    const char* homeAssistantUnit;  // the unit Home Assistant expects for the class
};

// Registers 0..5; nullptr for any other register.
const QuantityOutputs* OutputsOf(int registerNumber);

// The value in the metric's base unit (pressure 10005 -> 100050 Pa), exact
// to the register's step: no text in between.
double MetricValue(int registerNumber, unsigned value);

// The decimals the window shows the register with, for a dashboard to show
// as many.
int DisplayPrecision(int registerNumber);

}  // namespace model
