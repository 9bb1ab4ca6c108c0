#include "e2e_fixture.h"

#include <QAbstractButton>
#include <QFile>
#include <QtTest>
#include <csignal>

#include "app/message_box.h"

namespace {
constexpr int kStartWaitMs = 5000;
}

SimulatedSensor::SimulatedSensor(const QStringList& arguments)
{
    process_.setProgram(QStringLiteral(PV28D4N_SIM_PATH));
    process_.setArguments(arguments);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start();
    if (!process_.waitForStarted(kStartWaitMs)) {
        errorText_ = process_.errorString();
        return;
    }
    // The first line names the device: the last word that starts with /dev/.
    QElapsedTimer timer;
    timer.start();
    while (devicePath_.isEmpty() && timer.elapsed() < kStartWaitMs) {
        if (!process_.canReadLine() && !process_.waitForReadyRead(100))
            continue;
        const QString line = QString::fromLocal8Bit(process_.readLine()).trimmed();
        for (const QString& word : line.split(' ', Qt::SkipEmptyParts))
            if (word.startsWith(QLatin1String("/dev/")))
                devicePath_ = word;
    }
    if (devicePath_.isEmpty())
        errorText_ = QStringLiteral("the simulator printed no device: ") + QString::fromLocal8Bit(process_.readAllStandardError());
}

SimulatedSensor::~SimulatedSensor()
{
    Stop();
}

void SimulatedSensor::Stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(kStartWaitMs)) {
        process_.kill();
        process_.waitForFinished(kStartWaitMs);
    }
}

E2eSession::E2eSession(const QStringList& simArguments, const QByteArray& commSet)
{
    sim_ = std::make_unique<SimulatedSensor>(simArguments);
    qputenv("PV28D4N_COM1", sim_->DevicePath().toLocal8Bit());
    qputenv("PV28D4N_CONFIG_DIR", configDir_.path().toLocal8Bit());
    QFile file(configDir_.filePath(QStringLiteral("comm.set")));
    if (file.open(QIODevice::WriteOnly))
        file.write(commSet);
    file.close();
    app::SetMessageBoxHook([this](const QString& text, const QString&, exchange::MessageIcon) { messages_ << text; });
    program_ = std::make_unique<app::Application>();
    program_->Start();
}

E2eSession::~E2eSession()
{
    program_.reset();
    app::SetMessageBoxHook({});
    qunsetenv("PV28D4N_COM1");
    qunsetenv("PV28D4N_CONFIG_DIR");
}

bool E2eSession::Ready() const
{
    return sim_->IsRunning() && !sim_->DevicePath().isEmpty() && program_->MSComm1().PortOpen();
}

QString E2eSession::Problem() const
{
    if (!sim_->ErrorText().isEmpty())
        return sim_->ErrorText();
    return program_->MSComm1().PortOpen() ? QString() : QStringLiteral("COM1 did not open at start-up");
}

QString E2eSession::Text(const QString& name) const
{
    return program_->Window().Text(name);
}

void E2eSession::SetText(const QString& name, const QString& text)
{
    program_->Window().SetText(name, text);
}

void E2eSession::Click(const QString& name)
{
    auto* button = qobject_cast<QAbstractButton*>(program_->Window().Control(name));
    QVERIFY2(button, qPrintable(QStringLiteral("no button ") + name));
    QTest::mouseClick(button, Qt::LeftButton);
}

QString E2eSession::FrontLamp() const
{
    // Bringing a lamp to the front raises it: the last of the three children is in front.
    QWidget* lamp = program_->Window().Control(QStringLiteral("imgConnected"));
    if (!lamp || !lamp->parentWidget())
        return {};
    QString front;
    for (QObject* child : lamp->parentWidget()->children())
        if (child->objectName().startsWith(QLatin1String("img")) || child->objectName() == QLatin1String("ImgYellow"))
            front = child->objectName();
    return front;
}
