#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

#include "model/register_map.h"

namespace handover_report {

// The CLI writes the report in its own language: Chinese when its Chinese
// catalogue is loaded, English otherwise. The window writes Chinese.
enum class ReportLanguage { Chinese, English };

// One sensor of the round, as its row of the sheet has it.
struct SensorRow {
    int sequence = 0;    // 1, 2, ... in the order the sensors arrived
    QString label;       // where the sensor hangs, as the technician gave it
    QString sensorName;  // the agent's name for it: the label made a valid sensor name
    int address = 0;     // the new address
    // Registers 0..4 read at the new address; none when they could not be read.
    std::optional<std::array<std::uint16_t, model::kShownValueCount>> values;
    // The twelve parameters as found (registers 6..17); none when not read.
    std::optional<std::array<std::uint16_t, model::kParamCount>> parameters;
    QString outcome;     // as the round words it, in the report's language
    bool failed = false;
};

struct HandoverReport {
    QString site;
    QString technician;
    QDateTime time;      // when the round ended, local time
    QString toolName;    // "pv28d4n-cli"
    QString toolVersion;
    ReportLanguage language = ReportLanguage::English;
    QString port;
    int baud = 0;
    QList<SensorRow> rows;
};

// Writes the report as a PDF (A4): a title page, a table of every sensor,
// and the parameters as found, one line each. The file appears whole or not
// at all; false, with the reason in the report's language, when it cannot be
// written. Needs a QGuiApplication (the fonts are found through it).
bool WriteHandoverReport(const HandoverReport& report, const QString& path, QString* error);

// A program without a window creates a QGuiApplication in place of its
// QCoreApplication to write a report. On Linux it should not need a display:
// this chooses the offscreen platform (fonts through fontconfig as ever)
// unless QT_QPA_PLATFORM says otherwise. Call it before the application is
// constructed. It does nothing on Windows, whose own platform needs no
// display.
void ChooseHeadlessPlatform();

}  // namespace handover_report
