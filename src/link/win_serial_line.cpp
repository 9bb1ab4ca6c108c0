/*
 * Drives a serial port with overlapped Win32 calls from the event loop. At most one read and one
 * write are under way, each tied to its own event in Port; a notifier on that event calls the
 * handler that takes the result and starts the next operation. Input comes from a waiting one-byte
 * read, then a read of what else the driver holds, and stays in received_ until ReadAll() takes
 * it. Output goes from queued_ through inFlight to WriteFile. A read or write that fails on an
 * open port ends in Fail(), which closes it and emits Lost.
 */
#include "link/win_serial_line.h"

#include <QMetaObject>
#include <QWinEventNotifier>
#include <windows.h>

#include "link/serial_log.h"

namespace seriallink {

namespace {

// The same bound as the Linux line's buffer: past it the bytes wait in the
// driver until the program reads.
constexpr qsizetype kReadBufferSize = 64 * 1024;
constexpr DWORD kDriverQueueSize = 4096;
constexpr DWORD kCancelWaitMs = 1000;

QString SystemText(DWORD error)
{
    return qt_error_string(static_cast<int>(error));
}

BYTE ParityOf(SerialEnums::Parity parity)
{
    switch (parity) {
    case SerialEnums::EvenParity:
        return EVENPARITY;
    case SerialEnums::OddParity:
        return ODDPARITY;
    case SerialEnums::MarkParity:
        return MARKPARITY;
    case SerialEnums::SpaceParity:
        return SPACEPARITY;
    default:
        return NOPARITY;
    }
}

BYTE StopBitsOf(SerialEnums::StopBits stopBits)
{
    switch (stopBits) {
    case SerialEnums::OneAndHalfStop:
        return ONE5STOPBITS;
    case SerialEnums::TwoStop:
        return TWOSTOPBITS;
    default:
        return ONESTOPBIT;
    }
}

QString PortName(const QString& device)
{
    const QString prefix = QStringLiteral("\\\\.\\");
    return device.startsWith(prefix) ? device.mid(prefix.size()) : device;
}

}  // namespace

// The general failure, bad command and aborted codes count as absent because drivers may answer so
// once an adapter is unplugged.
LineFailureKind KindOfWindowsError(unsigned long error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_OPERATION_ABORTED:
        return LineFailureKind::Absent;
    case ERROR_ACCESS_DENIED:  // a COM port opened by another program
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return LineFailureKind::Busy;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        return LineFailureKind::Malformed;
    default:
        return LineFailureKind::Other;
    }
}

QString WindowsDevicePath(const QString& device)
{
    if (device.startsWith(u'\\'))
        return device;
    return QStringLiteral("\\\\.\\") + device;
}

// The system holds pointers into this while an operation runs, so it lives on the heap at a fixed
// address and is freed only when both operations have ended.
struct WinSerialLine::Port {
    HANDLE handle = INVALID_HANDLE_VALUE;
    OVERLAPPED read{};
    OVERLAPPED write{};
    char firstByte = 0;        // the byte a waiting read takes
    bool reading = false;
    bool writing = false;
    bool readStopped = false;  // the buffer was full
    QByteArray inFlight;       // the bytes WriteFile works on; untouched until it ends

    Port()
    {
        // Manual-reset events, unset at first: they stay set until a handler resets them, so no
        // completion is missed. A failed creation leaves null, which Ready() reports.
        for (OVERLAPPED* overlapped : {&read, &write})
            overlapped->hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~Port()
    {
        for (OVERLAPPED* overlapped : {&read, &write}) {
            if (overlapped->hEvent)
                CloseHandle(overlapped->hEvent);
        }
    }
    bool Ready() const { return read.hEvent && write.hEvent; }
};

WinSerialLine::WinSerialLine(const QString& device, QObject* parent) : ByteLine(parent), device_(device) {}

WinSerialLine::~WinSerialLine()
{
    Close();
}

ByteLine::State WinSerialLine::CurrentState() const
{
    return port_ ? State::Open : State::Closed;
}

// Opened or OpenFailed is emitted before this returns, so receivers must be connected by then.
void WinSerialLine::Open(const LineSettings& settings)
{
    if (device_.isEmpty()) {
        emit OpenFailed({LineFailureKind::Absent, QString()});
        return;
    }
    // The share mode below is 0, so a handle this object still held would make its own reopening
    // fail.
    Close();
    const QString path = WindowsDevicePath(device_);
    HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        errorString_ = SystemText(error);
        qCWarning(lcSerial) << "open failed:" << path << error << errorString_;
        emit OpenFailed({KindOfWindowsError(error), errorString_});
        return;
    }
    port_ = std::make_unique<Port>();
    port_->handle = handle;

    // No time-outs: a read waits until its bytes have come. One read of one
    // byte always waits; what follows that byte is then taken as it is.
    COMMTIMEOUTS timeouts{};
    // The steps stop at the first that fails, so that GetLastError() tells of that one.
    // SetPortSettings() uses port_->handle, which must be set by now; the purge comes last and
    // drops what came in under the old settings.
    const bool prepared = port_->Ready() && SetupComm(handle, kDriverQueueSize, kDriverQueueSize)
                          && SetPortSettings(settings) && SetCommTimeouts(handle, &timeouts)
                          && PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    if (!prepared) {
        const DWORD error = GetLastError();
        errorString_ = SystemText(error);
        qCWarning(lcSerial) << "port set-up failed:" << path << error << errorString_;
        Close();
        emit OpenFailed({KindOfWindowsError(error), errorString_});
        return;
    }
    readNotifier_ = new QWinEventNotifier(port_->read.hEvent, this);
    connect(readNotifier_, &QWinEventNotifier::activated, this, &WinSerialLine::OnReadDone);
    writeNotifier_ = new QWinEventNotifier(port_->write.hEvent, this);
    connect(writeNotifier_, &QWinEventNotifier::activated, this, &WinSerialLine::OnWriteDone);
    errorString_.clear();
    if (const DWORD error = StartReading()) {
        errorString_ = SystemText(error);
        Close();
        emit OpenFailed({KindOfWindowsError(error), errorString_});
        return;
    }
    emit Opened();
}

void WinSerialLine::Close()
{
    for (QWinEventNotifier** notifier : {&readNotifier_, &writeNotifier_}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            // It may be the notifier whose signal we are handling.
            (*notifier)->deleteLater();
            *notifier = nullptr;
        }
    }
    if (!port_)
        return;
    // The system writes into the OVERLAPPED structures and the read's byte
    // until the cancelled operations have ended: wait for that before they
    // go, but never hang on a driver that does not end them; then they are
    // left to it.
    CancelIoEx(port_->handle, nullptr);
    bool ended = true;
    if (port_->reading)
        ended = WaitForSingleObject(port_->read.hEvent, kCancelWaitMs) == WAIT_OBJECT_0;
    // The wait stands left of ended, so it is made even when the read's wait has timed out;
    // together they block for at most about two seconds.
    if (port_->writing)
        ended = WaitForSingleObject(port_->write.hEvent, kCancelWaitMs) == WAIT_OBJECT_0 && ended;
    CloseHandle(port_->handle);
    if (ended) {
        port_.reset();
    } else {
        qCWarning(lcSerial) << "the driver did not end its operations:" << device_;
        port_.release();
    }
    queued_.clear();
    writing_.clear();
}

bool WinSerialLine::ApplySettings(const LineSettings& settings)
{
    return port_ && SetPortSettings(settings);
}

bool WinSerialLine::SetPortSettings(const LineSettings& settings)
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Starts from the driver's present settings, so that the fields not set below keep their
    // values.
    if (!GetCommState(port_->handle, &dcb))
        return false;
    dcb.BaudRate = static_cast<DWORD>(settings.baudRate);
    dcb.fBinary = TRUE;
    dcb.fParity = settings.parity != SerialEnums::NoParity;
    dcb.Parity = ParityOf(settings.parity);
    dcb.ByteSize = static_cast<BYTE>(settings.dataBits);
    dcb.StopBits = StopBitsOf(settings.stopBits);
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    // A framing or parity error must not stop every read until it is cleared.
    dcb.fAbortOnError = FALSE;
    return SetCommState(port_->handle, &dcb);
}

unsigned long WinSerialLine::StartReading()
{
    // With 65536 bytes unread no read is started, and this still counts as success; readStopped
    // tells ReadAll() to start again.
    if (received_.size() >= kReadBufferSize) {
        port_->readStopped = true;
        return ERROR_SUCCESS;
    }
    if (!ReadFile(port_->handle, &port_->firstByte, 1, nullptr, &port_->read) && GetLastError() != ERROR_IO_PENDING)
        return GetLastError();
    // Done at once or later, the read's event tells.
    port_->reading = true;
    return ERROR_SUCCESS;
}

void WinSerialLine::OnReadDone()
{
    if (!port_ || !port_->reading)
        return;
    DWORD got = 0;
    if (!GetOverlappedResult(port_->handle, &port_->read, &got, FALSE)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_INCOMPLETE)
            Fail(error);
        return;
    }
    ResetEvent(port_->read.hEvent);
    port_->reading = false;
    const qsizetype before = received_.size();
    if (got == 1)
        received_.append(port_->firstByte);
    // This uses the same OVERLAPPED as the waiting read, so it must run after that one has ended
    // and before StartReading(). When it returns false, Fail() has already closed the port.
    if (!ReadWhatCame())
        return;
    if (const DWORD error = StartReading()) {
        Fail(error);
        return;
    }
    // Emitted last, once the next read has been dealt with, so that a receiver may call ReadAll()
    // or Close() from its slot.
    if (received_.size() > before)
        emit BytesArrived();
}

// What the driver holds now, up to the buffer's bound: a read of bytes that
// are there ends at once.
bool WinSerialLine::ReadWhatCame()
{
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(port_->handle, &errors, &status)) {
        Fail(GetLastError());
        return false;
    }
    if (errors)
        qCWarning(lcSerial) << "line errors" << Qt::hex << errors;
    // With 65000 bytes unread and 1000 in the driver, 536 are taken; the other 464 stay there, and
    // StartReading() then finds the buffer full and stops.
    const DWORD wanted = static_cast<DWORD>(qBound<qsizetype>(0, kReadBufferSize - received_.size(), status.cbInQue));
    if (wanted == 0)
        return true;
    const qsizetype start = received_.size();
    received_.resize(start + wanted);
    DWORD got = 0;
    const bool done = ReadFile(port_->handle, received_.data() + start, wanted, nullptr, &port_->read)
                      || GetLastError() == ERROR_IO_PENDING;
    if (!done || !GetOverlappedResult(port_->handle, &port_->read, &got, TRUE)) {
        received_.resize(start);
        Fail(GetLastError());
        return false;
    }
    // Without this the event would stay set when the buffer is full and no new read clears it, and
    // the notifier would keep firing.
    ResetEvent(port_->read.hEvent);
    received_.resize(start + got);
    return true;
}

QByteArray WinSerialLine::ReadAll()
{
    QByteArray bytes;
    bytes.swap(received_);
    if (port_ && port_->readStopped) {
        port_->readStopped = false;
        // Reading goes on once this call has returned.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The port may have been closed or reopened before this runs. A reopened one can
                // have its own read under way, and two reads must not share an OVERLAPPED.
                if (!port_ || port_->reading)
                    return;
                if (const DWORD error = StartReading())
                    Fail(error);
            },
            Qt::QueuedConnection);
    }
    return bytes;
}

void WinSerialLine::DiscardInput()
{
    received_.clear();
    if (port_)
        PurgeComm(port_->handle, PURGE_RXCLEAR);
}

// True means taken, not sent. While a write is under way the bytes only join queued_, so three
// writes of 8 bytes then go out as one of 24. When WriteFile fails at once, Lost is emitted before
// false is returned.
bool WinSerialLine::Write(const QByteArray& bytes)
{
    if (!port_) {
        errorString_ = QStringLiteral("the port is not open");
        return false;
    }
    queued_ += bytes;
    return port_->writing || StartWrite();
}

bool WinSerialLine::StartWrite()
{
    // WriteFile works on this array's memory, so the bytes move into inFlight, which is left
    // unchanged until OnWriteDone(). writing_ stands for the same bytes in BytesToWrite(), and
    // DiscardOutput() can clear it meanwhile.
    port_->inFlight.swap(queued_);
    queued_.clear();
    writing_ = port_->inFlight;
    const bool started = WriteFile(port_->handle, port_->inFlight.constData(), static_cast<DWORD>(port_->inFlight.size()),
                                   nullptr, &port_->write)
                         || GetLastError() == ERROR_IO_PENDING;
    if (!started) {
        Fail(GetLastError());
        return false;
    }
    // Done at once or later, the write's event tells.
    port_->writing = true;
    return true;
}

void WinSerialLine::OnWriteDone()
{
    if (!port_ || !port_->writing)
        return;
    DWORD written = 0;
    if (!GetOverlappedResult(port_->handle, &port_->write, &written, FALSE)) {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_INCOMPLETE)
            return;
        // An aborted write is finished like a complete one below, so bytes queued since the
        // discard are sent next.
        if (error != ERROR_OPERATION_ABORTED) {  // discarded output
            Fail(error);
            return;
        }
    }
    ResetEvent(port_->write.hEvent);
    port_->writing = false;
    port_->inFlight.clear();
    writing_.clear();
    if (!queued_.isEmpty())
        StartWrite();
}

// inFlight is left alone because the driver may still be reading it; the aborted write signals its
// event, and OnWriteDone() clears it then. BytesToWrite() is 0 at once.
void WinSerialLine::DiscardOutput()
{
    queued_.clear();
    writing_.clear();
    if (port_)
        PurgeComm(port_->handle, PURGE_TXABORT | PURGE_TXCLEAR);
}

// A USB adapter that comes back gets its old COM name again.
bool WinSerialLine::Returned()
{
    if (port_ || device_.isEmpty())
        return false;
    const QString name = PortName(device_);
    wchar_t target[512];
    return QueryDosDeviceW(reinterpret_cast<const wchar_t*>(name.utf16()), target, std::size(target)) != 0;
}

// Close() takes port_ away, so callers must return without touching it. Lost is emitted last, when
// the line is already closed, so that a receiver can open it again from its slot.
void WinSerialLine::Fail(unsigned long error)
{
    errorString_ = SystemText(error);
    qCWarning(lcSerial) << "port lost:" << device_ << error << errorString_;
    const bool wasOpen = port_ != nullptr;
    Close();
    if (wasOpen)
        emit Lost({LineFailureKind::Absent, errorString_});
}

}  // namespace seriallink
