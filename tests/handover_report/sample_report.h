#pragma once

#include "handover_report/handover_report.h"

// A round as the commissioning writes it: `count` sensors from address 2 up,
// Chinese and English labels mixed, the last one failed.
handover_report::HandoverReport SampleReport(handover_report::ReportLanguage language, int count);
