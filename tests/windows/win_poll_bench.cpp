// Cyclic polling at 50 ms by the real window as a Windows program, on the line
// the run was given (COM1, or what PV28D4N_COM1 names): how many polls went
// out and how many replies reached the boxes. Prints figures; asserts nothing.
//
// Usage: win_poll_bench [--polls N]   (default 1000)

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "app/application.h"
#include "app/message_box.h"
#include "app/prepare_application.h"
#include "exchange/request_catalogue.h"
#include "link/ms_comm.h"

namespace {

constexpr int kIntervalMs = 50;
// Long enough for the last reply to come in.
constexpr int kSettleMs = 500;

long CaptionNumber(app::Application& program, const char* name)
{
    return program.Window().Text(QString::fromLatin1(name)).toLong();
}

void Click(app::Application& program, const char* name)
{
    if (auto* button = qobject_cast<QAbstractButton*>(program.Window().Control(QString::fromLatin1(name))))
        button->click();
}

long PollsWanted(const QStringList& arguments)
{
    const qsizetype at = arguments.indexOf(QStringLiteral("--polls"));
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1).toLong() : 1000;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    app::PrepareApplication(application);
    const long polls = PollsWanted(application.arguments());

    QTemporaryDir configDir;
    qputenv("PV28D4N_CONFIG_DIR", QDir::toNativeSeparators(configDir.path()).toLocal8Bit());
    QFile commSet(configDir.filePath(QStringLiteral("comm.set")));
    if (!commSet.open(QIODevice::WriteOnly) || commSet.write("1,9600\r\n") < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(commSet.fileName()));
        return 1;
    }
    commSet.close();
    QStringList messages;
    app::SetMessageBoxHook([&](const QString& text, const QString&, exchange::MessageIcon) { messages << text; });

    app::Application program;
    program.Start();
    seriallink::MSComm& comm = program.MSComm1();
    if (!comm.PortOpen()) {
        std::fprintf(stderr, "COM1 did not open: %s\n", qPrintable(comm.LastErrorText()));
        return 1;
    }
    QCoreApplication::processEvents();

    QEventLoop loop;
    long repliesShown = 0;
    // Connected after the request engine: this runs once the values are in the boxes.
    QObject::connect(&comm, &seriallink::SerialComponent::OnComm, &loop, [&] {
        if (comm.CommEvent() == seriallink::comEvReceive && program.State().CmdType == exchange::CmdBlockRead)
            ++repliesShown;
    });
    bool stopping = false;
    QElapsedTimer clock;
    qint64 cycleMs = 0;
    // The cycle starts the poll counter at 1: the polls sent are one less than the caption.
    QObject::connect(&program.Sensor().Timer2(), &QTimer::timeout, &loop, [&] {
        if (stopping || CaptionNumber(program, "lblCounter") - 1 < polls)
            return;
        stopping = true;
        cycleMs = clock.elapsed();
        Click(program, "cmdStopOnce");
        QTimer::singleShot(kSettleMs, &loop, &QEventLoop::quit);
    });
    // Only for a cycle that stops advancing.
    QTimer::singleShot(static_cast<int>(polls * kIntervalMs * 3 + 10000), &loop, &QEventLoop::quit);

    program.Window().SetText(QStringLiteral("txtTimerSet"), QString::number(kIntervalMs));
    clock.start();
    Click(program, "cmdOneM");
    loop.exec();
    program.Sensor().StopCycle();
    app::SetMessageBoxHook({});

    const long sent = CaptionNumber(program, "lblCounter") - 1;
    const long counted = CaptionNumber(program, "lblErrCounter") - 1;
    std::printf("interval: %d ms\n", kIntervalMs);
    std::printf("polls sent: %ld\n", sent);
    std::printf("replies shown: %ld\n", repliesShown);
    std::printf("reply ratio: %.4f\n", sent > 0 ? double(repliesShown) / double(sent) : 0.0);
    std::printf("window's reply counter: %ld\n", counted);
    std::printf("cycle time: %.1f s (%.1f ms a poll)\n", double(cycleMs) / 1000.0,
                sent > 0 ? double(cycleMs) / double(sent) : 0.0);
    std::printf("message boxes: %lld%s%s\n", static_cast<long long>(messages.size()),
                messages.isEmpty() ? "" : ", first: ", messages.isEmpty() ? "" : qPrintable(messages.first()));
    std::fflush(stdout);
    return stopping ? 0 : 1;
}
