// Writes a sample report as a program without a window does: no display,
// the platform chosen by the library. Usage: write_sample_report FILE.pdf [zh|en] [ROWS]
#include <QGuiApplication>
#include <QTextStream>

#include "sample_report.h"

int main(int argc, char* argv[])
{
    handover_report::ChooseHeadlessPlatform();
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2) {
        QTextStream(stderr) << "usage: write_sample_report FILE.pdf [zh|en] [ROWS]\n";
        return 1;
    }
    const auto language = args.value(2) == QLatin1String("en") ? handover_report::ReportLanguage::English
                                                               : handover_report::ReportLanguage::Chinese;
    QString error;
    if (!handover_report::WriteHandoverReport(SampleReport(language, args.value(3, QStringLiteral("3")).toInt()),
                                              args.at(1), &error)) {
        QTextStream(stderr) << error << '\n';
        return 2;
    }
    return 0;
}
