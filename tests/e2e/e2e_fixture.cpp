/*
 * Sets up and tears down one run of the program for a test: a simulator behind COM1, a
 * configuration folder of its own and a hook that records message boxes. The other methods reach
 * the window's controls by name. StuckBoxWatch is separate and closes modal boxes that would hold
 * up a test.
 */
#include "e2e_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QtTest>

#include "app/message_box.h"

E2eSession::E2eSession(const QStringList& simArguments, const QByteArray& commSet, SimProcess::Line line)
    : sim_(std::make_unique<SimProcess>())
{
    sim_->startServing(simArguments, line);
    // The variables and comm.set have to be in place before the Application is created and
    // started.
    qputenv("PV28D4N_COM1", sim_->lineAddress().toLocal8Bit());
    qputenv("PV28D4N_CONFIG_DIR", configDir_.path().toLocal8Bit());
    QFile file(configDir_.filePath(QStringLiteral("comm.set")));
    if (file.open(QIODevice::WriteOnly))
        file.write(commSet);
    file.close();
    // Set before Start, so that messages shown during start-up are recorded as well.
    app::SetMessageBoxHook([this](const QString& text, const QString&, exchange::MessageIcon) { messages_ << text; });
    program_ = std::make_unique<app::Application>();
    program_->Start();
}

E2eSession::~E2eSession()
{
    // The program goes first, while the hook and messages_ still exist for anything it reports on
    // its way out.
    program_.reset();
    app::SetMessageBoxHook({});
    qunsetenv("PV28D4N_COM1");
    qunsetenv("PV28D4N_CONFIG_DIR");
}

bool E2eSession::Ready() const
{
    return sim_->isRunning() && !sim_->lineAddress().isEmpty() && program_->MSComm1().PortOpen();
}

QString E2eSession::Problem() const
{
    // The simulator's problem comes first, since without a simulator COM1 would not open either.
    if (!sim_->problem().isEmpty())
        return sim_->problem();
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
    // A failed check marks the test as failed but returns only from Click; the calling test runs
    // on.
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

StuckBoxWatch::StuckBoxWatch()
{
    timer_.setInterval(2500);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        QWidget* box = QApplication::activeModalWidget();
        // A box is closed only when two ticks in a row find the same one, so it has been open for
        // at least 2.5 seconds; a box that comes and goes between ticks is left alone.
        if (box && box == lastSeen_) {
            closedOne = true;
            box->close();
        }
        lastSeen_ = box;
    });
    timer_.start();
}
