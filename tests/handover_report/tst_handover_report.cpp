/*
 * Writes sample reports as PDF files and judges them by what outside tools read back: one extracts
 * the text, the other lists the fonts. Each test builds its round with SampleReport, hands it to
 * WriteHandoverReport and searches the extracted text or the folder. The tests share only a
 * temporary folder, which init() renews before each of them and each data row. The paths of the
 * tools and of the sample writer are compiled in as macros.
 */
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "model/parameters.h"
#include "sample_report.h"

using handover_report::ReportLanguage;

namespace {

// A tool that cannot start, takes over 30 seconds or exits with an error only causes a warning
// here. The caller gets whatever was printed, perhaps nothing, and its own checks on that text
// then fail.
QString Run(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qWarning() << program << args << "failed:" << process.readAllStandardError();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The text as a reader copies it out of the PDF, pages separated by form feeds.
QString PdfText(const QString& path)
{
    // The last "-" sends the text to standard output, where Run collects it. The encoding is set
    // because Run decodes the output as UTF-8.
    return Run(QStringLiteral(PV28D4N_PDFTOTEXT), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-")});
}

// Written out by hand, one for each of the twelve parameters in a sample row, so a reworded
// English caption has to be changed here as well.
const QStringList kEnglishCaptions{
    QStringLiteral("Voltage"), QStringLiteral("Scale factor"), QStringLiteral("Offset"),
    QStringLiteral("Voltage low"), QStringLiteral("Voltage high"), QStringLiteral("Range low"),
    QStringLiteral("Range high"), QStringLiteral("Temperature offset"), QStringLiteral("Humidity offset"),
    QStringLiteral("Light range scale"), QStringLiteral("Light offset"), QStringLiteral("Pressure offset")};

// Taken from the model's own table, so these follow a changed caption without an edit here. The
// captions are stored as UTF-8.
QStringList ChineseCaptions()
{
    QStringList captions;
    for (const model::ParamRow& row : model::ParamTable())
        captions << QString::fromUtf8(row.caption);
    return captions;
}

}  // namespace

class HandoverReportTest : public QObject {
    Q_OBJECT

private slots:
    // Assigning a new folder destroys the one before together with its files, so no test sees a
    // report left by another.
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }

    // Everything in `expected` must occur in the text and nothing in `absent` may. The second list
    // catches captions left in the other language.
    void textOfReport_data()
    {
        QTest::addColumn<ReportLanguage>("language");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("absent");
        // These read the same in both languages. The sample's raw 2512 appears as 25.12, 4830 as
        // 48.30, 35 as 350 and 10132 as 101.32, while 612 stays as it is.
        const QStringList common{
            QStringLiteral("滨江大厦 B 座"), QStringLiteral("wang.li"), QStringLiteral("2026-12-18 09:41"),
            QStringLiteral("pv28d4n-cli 0.2"), QStringLiteral("/dev/ttyUSB0"), QStringLiteral("9600"),
            QStringLiteral("3F-东-会议室"), QStringLiteral("二楼走廊"), QStringLiteral("roof-north"),
            QStringLiteral("sensor_2"),
            // The values as the window shows them, and parameters as found: raw and shown.
            QStringLiteral("25.12"), QStringLiteral("48.30"), QStringLiteral("350"), QStringLiteral("612"),
            QStringLiteral("101.32"), QStringLiteral("co2_voltage"), QStringLiteral("pressure_offset"),
            QStringLiteral("65525"), QStringLiteral("-10"), QStringLiteral("1.0000")};
        // Three sensors start at address 2, so the second and third are at 3 and 4. The last one
        // failed, which gives the count of 3 with 1 failure and the mark for parameters that were
        // not read.
        QTest::newRow("Chinese") << ReportLanguage::Chinese
                                 << common + ChineseCaptions()
                                        + QStringList{QStringLiteral("传感器调试交接记录"), QStringLiteral("调试人员"),
                                                      QStringLiteral("波特率"), QStringLiteral("二氧化碳"),
                                                      QStringLiteral("Kpa"), QStringLiteral("设备地址 3"),
                                                      QStringLiteral("设备地址 4"), QStringLiteral("仍在出厂地址应答"),
                                                      QStringLiteral("未读出"), QStringLiteral("3 个, 失败 1 个")}
                                 << QStringList{QStringLiteral("Technician"), QStringLiteral("Voltage low")};
        // The site name and two of the labels stay Chinese in an English report, so only captions
        // are listed as absent, not Chinese text as such.
        QTest::newRow("English") << ReportLanguage::English
                                 << common + kEnglishCaptions
                                        + QStringList{QStringLiteral("Commissioning handover record"),
                                                      QStringLiteral("Technician"), QStringLiteral("Rate"),
                                                      QStringLiteral("Illuminance"), QStringLiteral("kPa"),
                                                      QStringLiteral("address 3"), QStringLiteral("address 4"),
                                                      QStringLiteral("still answers at 1"), QStringLiteral("not read"),
                                                      QStringLiteral("3, 1 failed")}
                                 << ChineseCaptions() + QStringList{QStringLiteral("调试人员")};
    }

    // Every field a reader looks for, copied out of the PDF as text: the
    // Chinese too, which needs the font embedded with its character map.
    void textOfReport()
    {
        QFETCH(ReportLanguage, language);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, absent);
        const QString path = dir_->filePath(QStringLiteral("report.pdf"));
        QString error;
        QVERIFY2(handover_report::WriteHandoverReport(SampleReport(language, 3), path, &error), qPrintable(error));
        const QString text = PdfText(path);
        for (const QString& field : expected)
            QVERIFY2(text.contains(field), qPrintable(QStringLiteral("missing '%1' in:\n%2").arg(field, text)));
        for (const QString& field : absent)
            QVERIFY2(!text.contains(field), qPrintable(QStringLiteral("unexpected '%1'").arg(field)));
    }

    // Text is text, not outlines: each font is embedded and has its character map.
    void fontsEmbeddedWithCharacterMaps()
    {
        const QString path = dir_->filePath(QStringLiteral("report.pdf"));
        QVERIFY(handover_report::WriteHandoverReport(SampleReport(ReportLanguage::English, 3), path, nullptr));
        const QStringList lines = Run(QStringLiteral(PV28D4N_PDFFONTS), {path}).split(u'\n', Qt::SkipEmptyParts);
        // The tool prints two heading lines before the fonts. Without this check a PDF with no
        // fonts at all would pass, because the loop below would have nothing to look at.
        QVERIFY2(lines.size() > 2, qPrintable(lines.join(u'\n')));
        // name type encoding emb sub uni object ID: the three yes/no columns.
        const QRegularExpression flags(QStringLiteral("\\s(yes|no)\\s+(yes|no)\\s+(yes|no)\\s+\\d+\\s+\\d+$"));
        for (const QString& line : lines.mid(2)) {
            // The pattern is tied to the end of the line and counts back from the object ID, so
            // blanks inside the name, type or encoding columns do not shift the groups.
            const QRegularExpressionMatch match = flags.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            // Group 1 is the embedded flag and group 3 the character map. Group 2, the subset
            // flag, may be either.
            QCOMPARE(match.captured(1), QStringLiteral("yes"));
            QCOMPARE(match.captured(3), QStringLiteral("yes"));
        }
    }

    // A site's 60 sensors: several pages, each row once in the table and its
    // parameters once, the table's heading row on every page it reaches.
    void longRoundKeepsEveryRow()
    {
        const QString path = dir_->filePath(QStringLiteral("report.pdf"));
        QVERIFY(handover_report::WriteHandoverReport(SampleReport(ReportLanguage::English, 60), path, nullptr));
        // Each page ends with a form feed, so the empty part after the last one is dropped to make
        // the list's size the number of pages.
        const QStringList pages = PdfText(path).split(u'\f', Qt::SkipEmptyParts);
        QVERIFY2(pages.size() > 4, qPrintable(QString::number(pages.size())));
        const QString text = pages.join(u'\f');
        // Starts at 4 because the first three rows carry fixed labels and not numbered ones.
        for (int i = 4; i <= 60; ++i) {
            // Its label, its sensor name (the same here) and its parameters' heading.
            const QString label = QStringLiteral("sensor-%1").arg(i, 2, 10, QLatin1Char('0'));
            QCOMPARE(text.count(label), 3);
            // The blank after the number matters: without it "No. 6" would also be counted in "No.
            // 60".
            QCOMPARE(text.count(QStringLiteral("No. %1 ").arg(i)), 1);
        }
        // Stays true once the section title has been seen, as later pages of the section do not
        // have to repeat the title. From that page on the heading row of the parameters is
        // expected, before it that of the sensor table.
        bool inParameters = false;
        // Begins with the second page, so index p is page p + 1 in the text.
        for (int p = 1; p < pages.size(); ++p) {
            inParameters = inParameters || pages.at(p).contains(QStringLiteral("Parameters as found"));
            const QString heading = inParameters ? QStringLiteral("Register") : QStringLiteral("Outcome");
            QVERIFY2(pages.at(p).contains(heading), qPrintable(QStringLiteral("page %1 has no heading row").arg(p + 1)));
            QVERIFY(pages.at(p).contains(QStringLiteral("Page %1").arg(p + 1)));
        }
        // Proves that the switch happened: had the title been missing or on the first page, the
        // loop would have looked for the sensor table's heading all the way.
        QVERIFY(inParameters);
    }

    // A round stopped before its first sensor still has its record.
    void emptyRound()
    {
        const QString path = dir_->filePath(QStringLiteral("report.pdf"));
        QVERIFY(handover_report::WriteHandoverReport(SampleReport(ReportLanguage::English, 0), path, nullptr));
        const QString text = PdfText(path);
        for (const QString& field : {QStringLiteral("0, 0 failed"), QStringLiteral("Outcome"), QStringLiteral("Parameters as found")})
            QVERIFY2(text.contains(field), qPrintable(text));
    }

    // Both paths are relative to the temporary folder. In the first the parent does not exist and
    // must not be created; in the second it is a plain file, so it cannot be.
    void unwritablePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("folder missing") << QStringLiteral("absent/report.pdf");
        QTest::newRow("folder is a file") << QStringLiteral("file.txt/report.pdf");
    }

    // A clear reason, naming the file, and nothing left behind.
    void unwritablePath()
    {
        QFETCH(QString, path);
        QFile blocker(dir_->filePath(QStringLiteral("file.txt")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString fullPath = dir_->filePath(path);
        // Both languages are tried because the reason must name the path in either.
        for (const ReportLanguage language : {ReportLanguage::Chinese, ReportLanguage::English}) {
            QString error;
            QVERIFY(!handover_report::WriteHandoverReport(SampleReport(language, 2), fullPath, &error));
            QVERIFY2(error.contains(fullPath), qPrintable(error));
            QVERIFY(!QFileInfo::exists(fullPath));
        }
        // Folders are listed too, so a created "absent" folder would show up here as well as a
        // leftover file.
        QCOMPARE(QDir(dir_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("file.txt")});
    }

    // A report written again replaces the old one whole.
    void writtenAgainReplaces()
    {
        const QString path = dir_->filePath(QStringLiteral("report.pdf"));
        // The long report goes first, so that anything surviving from it could be seen in the
        // short one: "sensor-04" needs a round of at least four.
        QVERIFY(handover_report::WriteHandoverReport(SampleReport(ReportLanguage::English, 60), path, nullptr));
        QVERIFY(handover_report::WriteHandoverReport(SampleReport(ReportLanguage::English, 2), path, nullptr));
        const QString text = PdfText(path);
        QVERIFY(text.contains(QStringLiteral("二楼走廊")));
        QVERIFY(!text.contains(QStringLiteral("sensor-04")));
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files), QStringList{QStringLiteral("report.pdf")});
    }

    // The way a program without a window writes it: no display, no platform
    // chosen; the library picks the offscreen one.
    void writtenWithoutDisplay()
    {
        // Needs a process of its own, because this one already has its application object and with
        // it a chosen platform.
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QString::fromLatin1(name));
        process.setProcessEnvironment(environment);
        const QString path = dir_->filePath(QStringLiteral("report.pdf"));
        process.start(QStringLiteral(PV28D4N_WRITE_SAMPLE_REPORT), {path, QStringLiteral("zh")});
        QVERIFY(process.waitForFinished(60000));
        // The sample writer exits with 1 for missing arguments and 2 for a failed write, and
        // prints the reason to standard error.
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
        QVERIFY(PdfText(path).contains(QStringLiteral("3F-东-会议室")));
    }

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

QTEST_MAIN(HandoverReportTest)
#include "tst_handover_report.moc"
