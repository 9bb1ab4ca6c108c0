/*
 * Builds the read requests, starts an agent with its gateway on local ports and measures reads
 * through it. Each client runs on signals: connecting sends the first request, and a whole reply
 * records its time and leads to the next, so one read at a time is under way. This needs a running
 * event loop, which the waiting helper provides.
 */
#include "gateway_agent.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include "protocol/byte_view.h"
#include "protocol/frame.h"
#include "protocol/requests.h"

QByteArray RtuRead(int address)
{
    const protocol::Frame frame = protocol::AssembleFrame(protocol::ReadRegistersBody(std::uint8_t(address), protocol::kReadHoldingRegisters, 0, 5));
    return protocol::CopyBytes<QByteArray>(frame);
}

QByteArray MbapRead(int address, quint16 transaction)
{
    const char pdu[] = {0x03, 0x00, 0x00, 0x00, 0x05};
    QByteArray frame;
    // The length field counts the unit address and the PDU, 1 + 5 = 6. Transaction 0x0102 to
    // address 3 gives 01 02 00 00 00 06 03, then the PDU.
    frame.append(char(transaction >> 8)).append(char(transaction & 0xFF)).append(2, '\0').append('\0').append(char(1 + sizeof pdu));
    frame.append(char(address)).append(pdu, sizeof pdu);
    return frame;
}

void Wait(int ms)
{
    // A nested loop, not a sleep: the clients' sockets and timers go on working meanwhile.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool GatewayAgent::Start(const QString& pty, int intervalMs, std::optional<int> cacheMs)
{
    QString text = QStringLiteral("[metrics]\nlisten = \"127.0.0.1:%1\"\n[[bus]]\nport = \"%2\"\ntimeout_ms = 200\n").arg(metricsPort).arg(pty);
    for (int address = 1; address <= kSensors; ++address)
        text += QStringLiteral("[[bus.sensor]]\naddress = %1\nname = \"sensor-%1\"\ninterval_ms = %2\n").arg(address).arg(intervalMs);
    text += QStringLiteral("[bus.gateway]\nrtu_over_tcp = \"127.0.0.1:%1\"\nmodbus_tcp = \"127.0.0.1:%2\"\n").arg(rtuPort).arg(mbapPort);
    // Must stay last: a TOML key belongs to the table opened before it, here the gateway's.
    if (cacheMs)
        text += QStringLiteral("cache_ms = %1\n").arg(*cacheMs);
    if (!process.Start(WriteConfig(dir, text.toUtf8())))
        return false;
    // At most 100 tries of up to 100 ms plus a 50 ms sleep, so about 15 s. Only the Modbus TCP
    // port is probed.
    for (int i = 0; i < 100; ++i) {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), quint16(mbapPort));
        if (probe.waitForConnected(100))
            return true;
        QThread::msleep(50);
    }
    return false;
}

double GatewayAgent::Polls() const
{
    double sum = 0;
    // One scrape serves all sensors, so their counts come from the same moment.
    const QByteArray text = Scrape(metricsPort);
    for (int address = 1; address <= kSensors; ++address)
        sum += Sample(text, QStringLiteral("pv28d4n_polls_total"), QStringLiteral("sensor-%1").arg(address));
    return sum;
}

ReadingClient::ReadingClient(quint16 port, bool mbap, int address, int pauseMs) : mbap_(mbap), address_(address), pauseMs_(pauseMs)
{
    connect(&socket_, &QTcpSocket::connected, this, &ReadingClient::Send);
    connect(&socket_, &QTcpSocket::readyRead, this, &ReadingClient::OnBytes);
    socket_.connectToHost(QStringLiteral("127.0.0.1"), port);
}

void ReadingClient::Send()
{
    // Stopping only prevents the next request; a reply still under way is recorded.
    if (stopped_)
        return;
    received_.clear();
    sentAt_ = std::chrono::steady_clock::now();
    socket_.write(mbap_ ? MbapRead(address_, ++transaction_) : RtuRead(address_));
}

void ReadingClient::OnBytes()
{
    received_ += socket_.readAll();
    // TCP may deliver a reply in pieces. A whole one is 15 bytes in RTU framing and 7 + 15 - 3 =
    // 19 in Modbus TCP, which has no CRC and carries the address in its header.
    if (received_.size() < ReplyBytes())
        return;
    milliseconds_.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sentAt_).count());
    if (pauseMs_ > 0)
        QTimer::singleShot(pauseMs_, Qt::PreciseTimer, this, &ReadingClient::Send);
    else
        Send();
}
