/*
 * Before the agent starts, a test takes a port and a config file from here; while it runs, the
 * text that Scrape fetches goes on to Sample and PromtoolFindings. No state is kept between calls.
 * The waits block, so no event loop is needed. A config file that cannot be opened ends the test
 * program.
 */
#include "agent_process.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <cmath>

int FreePort()
{
    QTcpServer server;
    // Port 0 lets the system choose; the server closes on return, which frees the port for the
    // agent.
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

QString WriteConfig(const QTemporaryDir& folder, const QByteArray& text)
{
    QFile file(folder.filePath("agent.toml"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(file.fileName()));
    file.write(text);
    return file.fileName();
}

QByteArray Scrape(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    if (!socket.waitForConnected(10000))
        return {};
    socket.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray response;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        response += socket.readAll();
    // Picks up bytes that arrived together with the disconnect, after which the loop no longer
    // runs.
    response += socket.readAll();
    const qsizetype bodyStart = response.indexOf("\r\n\r\n");
    return bodyStart < 0 ? QByteArray() : response.mid(bodyStart + 4);
}

// The value of `name` for the sensor, or NaN when it is not there.
double Sample(const QByteArray& text, const QString& name, const QString& sensor)
{
    for (const QByteArray& line : text.split('\n')) {
        const QString sample = QString::fromUtf8(line);
        // The '{' keeps a name from matching longer ones that begin with it.
        if (sample.startsWith(name + '{') && sample.contains(QStringLiteral("sensor=\"%1\"").arg(sensor)))
            return sample.section(' ', -1).toDouble();
    }
    return std::nan("");
}

QString PromtoolFindings(const QByteArray& text)
{
    QProcess promtool;
    promtool.setProcessChannelMode(QProcess::MergedChannels);
    promtool.start("promtool", {"check", "metrics"});
    if (!promtool.waitForStarted())
        return "promtool is missing: scripts/install-deps installs it";
    promtool.write(text);
    // promtool reads standard input to its end, so it would wait without this.
    promtool.closeWriteChannel();
    if (!promtool.waitForFinished(60000))
        return "promtool did not finish";
    const QString findings = QString::fromUtf8(promtool.readAll()).trimmed();
    return promtool.exitCode() == 0 ? findings : "exit " + QString::number(promtool.exitCode()) + ": " + findings;
}
