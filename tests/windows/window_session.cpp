/*
 * Runs the whole application on a temporary configuration folder and drives its controls by name.
 * The constructor prepares the folder and the message hook before starting the program, and the
 * destructor takes them down in reverse.
 */
#include "window_session.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QTest>

#include "app/message_box.h"

WindowSession::WindowSession()
{
    qputenv("PV28D4N_CONFIG_DIR", QDir::toNativeSeparators(configDir_.path()).toLocal8Bit());
    QFile file(configDir_.filePath(QStringLiteral("comm.set")));
    if (file.open(QIODevice::WriteOnly))
        file.write("1,9600\r\n");
    // Closing flushes the settings to disk before the program starts.
    file.close();
    app::SetMessageBoxHook([this](const QString& text, const QString&, exchange::MessageIcon) { messages_ << text; });
    program_ = std::make_unique<app::Application>();
    program_->Start();
}

WindowSession::~WindowSession()
{
    // The program goes first, while the hook can still write to messages_.
    program_.reset();
    app::SetMessageBoxHook({});
    qunsetenv("PV28D4N_CONFIG_DIR");
}

QString WindowSession::Problem() const
{
    return QStringLiteral("COM1 did not open at start-up: ") + program_->MSComm1().LastErrorText();
}

QString WindowSession::Text(const QString& name) const
{
    return program_->Window().Text(name);
}

void WindowSession::SetText(const QString& name, const QString& text)
{
    program_->Window().SetText(name, text);
}

void WindowSession::Click(const QString& name)
{
    auto* button = qobject_cast<QAbstractButton*>(program_->Window().Control(name));
    // On failure this returns from Click only; the calling test carries on, marked as failed.
    QVERIFY2(button, qPrintable(QStringLiteral("no button ") + name));
    QTest::mouseClick(button, Qt::LeftButton);
}

QString WindowSession::FrontLamp() const
{
    // Bringing a lamp to the front raises it: the last of the three children is in front.
    QWidget* lamp = program_->Window().Control(QStringLiteral("imgConnected"));
    if (!lamp || !lamp->parentWidget())
        return {};
    QString front;
    // No early exit: the last match in child order is the front one.
    for (QObject* child : lamp->parentWidget()->children())
        if (child->objectName().startsWith(QLatin1String("img")) || child->objectName() == QLatin1String("ImgYellow"))
            front = child->objectName();
    return front;
}
