#include "link/line_opener.h"

#include <QRegularExpression>

#include "link/port_resolver.h"

namespace seriallink {

PortName ParsePortName(const QString& text)
{
    static const QRegularExpression comName(QStringLiteral("^COM([0-9]+)$"), QRegularExpression::CaseInsensitiveOption);
    const auto match = comName.match(text);
    if (!match.hasMatch())
        return {std::nullopt, text};
    return {match.captured(1).toInt(), QString()};
}

PortLine ResolvePort(const PortName& port)
{
    PortLine line;
    line.addressText = port.comNumber ? DeviceForComPort(*port.comNumber) : port.address;
    if (line.addressText.isEmpty()) {
        line.failure = LineFailure{LineFailureKind::NoSuchPort, QString()};
        return line;
    }
    const ParsedLineAddress parsed = ParseLineAddress(line.addressText);
    if (!parsed.Ok()) {
        line.failure = LineFailure{LineFailureKind::Unreadable, parsed.error};
        return line;
    }
    line.address = parsed.address;
    return line;
}

LineOpener::LineOpener(PortName port, QObject* parent)
    : QObject(parent), port_(std::move(port)), nextReopen_(reopenDelay_.first)
{
    reopenTimer_.setSingleShot(true);
    connect(&reopenTimer_, &QTimer::timeout, this, [this] { Open(settings_); });
}

LineOpener::~LineOpener()
{
    // Nothing the line says while it goes reaches our users.
    if (line_)
        line_->disconnect(this);
}

PortLine LineOpener::PrepareLine()
{
    PortLine resolved = ResolvePort(port_);
    if (resolved.failure || (line_ && addressText_ == resolved.addressText))
        return resolved;
    DropLine();
    line_ = MakeByteLine(resolved.address, this);
    addressText_ = resolved.addressText;
    connect(line_, &ByteLine::Opened, this, &LineOpener::Opened);
    connect(line_, &ByteLine::OpenFailed, this, &LineOpener::OpenFailed);
    connect(line_, &ByteLine::Lost, this, &LineOpener::Lost);
    connect(line_, &ByteLine::BytesArrived, this, &LineOpener::BytesArrived);
    return resolved;
}

void LineOpener::OpenLine(const LineSettings& settings)
{
    settings_ = settings;
    if (line_)
        line_->Open(settings);
}

void LineOpener::Open(const LineSettings& settings)
{
    reopenTimer_.stop();
    settings_ = settings;
    if (const PortLine resolved = PrepareLine(); resolved.failure) {
        emit OpenFailed(*resolved.failure);
        return;
    }
    OpenLine(settings);
}

void LineOpener::Close()
{
    reopenTimer_.stop();
    if (line_)
        line_->Close();
}

void LineOpener::SetReopenDelay(const ReopenDelay& delay)
{
    reopenDelay_ = delay;
    nextReopen_ = delay.first;
}

void LineOpener::ReopenLater()
{
    if (reopenTimer_.isActive())
        return;
    reopenTimer_.start(nextReopen_);
    nextReopen_ = std::min(nextReopen_ * 2, reopenDelay_.longest);
}

void LineOpener::DropLine()
{
    if (!line_)
        return;
    line_->disconnect(this);
    line_->Close();
    // It may be the line whose signal is being handled.
    line_->setParent(nullptr);
    line_->deleteLater();
    line_ = nullptr;
}

}  // namespace seriallink
