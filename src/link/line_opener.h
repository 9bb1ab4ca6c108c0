#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <optional>

#include "link/byte_line.h"
#include "link/line_settings.h"

namespace seriallink {

// A port as its user names it: COMn, looked up afresh at each opening as the
// window's port list resolves it, or a line's address as it is written.
struct PortName {
    std::optional<int> comNumber;
    QString address;
};

// "COMn" (in any case) names the port list's entry; anything else is an address.
PortName ParsePortName(const QString& text);

// The line a port names now, or why it names none: NoSuchPort for an empty
// address (a COMn that stands for no device), Unreadable for an address that
// cannot be read.
struct PortLine {
    QString addressText;  // as it resolved, even when it cannot be read
    LineAddress address;
    std::optional<LineFailure> failure;
};
PortLine ResolvePort(const PortName& port);

// How long a line that is down waits before it is opened again: the first
// wait, doubled after each attempt up to the longest.
struct ReopenDelay {
    std::chrono::milliseconds first{1000};
    std::chrono::milliseconds longest{30'000};
};

// A port's line: resolved and made at each opening (the line made before is
// kept while the port names the same address, so that it can tell whether
// its device came back), opened, and opened again after a wait when its user
// asks. Reports what the line reports: Opened, OpenFailed (also at once, for
// a port that names no line) and Lost. The line closes itself when it is
// lost; it is never opened again unless asked.
class LineOpener : public QObject {
    Q_OBJECT
public:
    explicit LineOpener(PortName port, QObject* parent = nullptr);
    ~LineOpener() override;

    const PortName& Port() const { return port_; }
    // Takes effect at the next opening.
    void SetPort(PortName port) { port_ = std::move(port); }
    // The line of the last opening, open or not; null before one was made.
    ByteLine* Line() const { return line_; }
    // The address the line was made for.
    const QString& AddressText() const { return addressText_; }

    // Resolves the port and makes its line, or keeps the one made for the
    // same address. A port that names no line leaves the line as it was.
    PortLine PrepareLine();
    // Opens the line PrepareLine made.
    void OpenLine(const LineSettings& settings);
    // Both, after a stop to any reopening under way.
    void Open(const LineSettings& settings);
    // Closes the line and stops any reopening under way.
    void Close();

    void SetReopenDelay(const ReopenDelay& delay);
    // Opens the line again, with the settings of the last opening, after the
    // current wait, which then doubles. Nothing while a reopening is waiting.
    void ReopenLater();
    bool ReopenPending() const { return reopenTimer_.isActive(); }
    // The wait the next ReopenLater() starts.
    std::chrono::milliseconds NextReopenWait() const { return nextReopen_; }
    // The line works again: the next wait is the first.
    void ResetReopenDelay() { nextReopen_ = reopenDelay_.first; }

signals:
    void Opened();
    void OpenFailed(const seriallink::LineFailure& failure);
    void Lost(const seriallink::LineFailure& failure);
    void BytesArrived();

private:
    void DropLine();

    PortName port_;
    ByteLine* line_ = nullptr;
    QString addressText_;
    LineSettings settings_;
    ReopenDelay reopenDelay_;
    std::chrono::milliseconds nextReopen_;
    QTimer reopenTimer_;
};

}  // namespace seriallink
