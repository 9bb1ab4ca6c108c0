#include "link/comm_set_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <limits>
#include <string_view>
#ifdef Q_OS_WIN
#include <QTemporaryFile>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "protocol/numeric_text.h"

namespace seriallink {

namespace {

const QString kFileName = QStringLiteral("comm.set");

// Enough for any two numbers with the blanks around them; the rest is never read.
constexpr qint64 kReadLimit = 4096;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// Reads the number at `pos` and moves past the blanks and the one comma that end it.
std::optional<std::int16_t> ReadNumber(const QByteArray& text, qsizetype& pos)
{
    while (pos < text.size() && (IsBlank(text[pos]) || IsLineEnd(text[pos])))
        ++pos;
    const qsizetype start = pos;
    while (pos < text.size() && text[pos] != ',' && !IsBlank(text[pos]) && !IsLineEnd(text[pos]))
        ++pos;
    const std::string_view field(text.constData() + start, static_cast<std::size_t>(pos - start));
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
    if (pos < text.size() && text[pos] == ',')
        ++pos;

    const auto number = protocol::ParseNumber(field);
    if (!number)
        return std::nullopt;
    const double whole = protocol::RoundHalfEven(*number);
    if (whole < std::numeric_limits<std::int16_t>::min() || whole > std::numeric_limits<std::int16_t>::max())
        return std::nullopt;
    return static_cast<std::int16_t>(whole);
}

void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

#ifdef Q_OS_WIN
// A per-user installation can write its own folder: the uninstaller beside
// the program tells it from the portable copy.
bool IsInstalled(const QString& programFolder)
{
    return QFileInfo::exists(QDir(programFolder).filePath(QStringLiteral("uninstall.exe")));
}

// Windows' folder rights are lists that QFileInfo does not read: try it.
bool CanWriteIn(const QString& folder)
{
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral("comm.set.probe.XXXXXX")));
    return probe.open();
}

QString UserConfigFolder()
{
    return QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA"));
}

// A file name here cannot be a FIFO or a device that blocks a read.
std::optional<QByteArray> ReadRegularFileStart(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.read(kReadLimit);
}
#else
// Even when its folder can be written (root, or a package unpacked by hand),
// an installed program leaves its folder alone.
bool IsInstalled(const QString& programFolder)
{
    return QFileInfo::exists(QDir(programFolder).filePath(QStringLiteral(PV28D4N_DESKTOP_ENTRY_FROM_BINDIR)));
}

bool CanWriteIn(const QString& folder)
{
    return QFileInfo(folder).isWritable();
}

QString UserConfigFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QByteArray ReadUpTo(int fd, qsizetype limit)
{
    QByteArray text(limit, '\0');
    qsizetype filled = 0;
    while (filled < limit) {
        const ssize_t got = ::read(fd, text.data() + filled, static_cast<size_t>(limit - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += got;
    }
    text.truncate(filled);
    return text;
}

// The start of the file, when it is a regular file. Anything else (a FIFO
// would block the open until a writer came, a device could answer forever) is
// read as a missing file: the check comes first, the open never blocks, and
// the descriptor is checked again in case the name was replaced in between.
std::optional<QByteArray> ReadRegularFileStart(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    std::optional<QByteArray> text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        text = ReadUpTo(fd, kReadLimit);
    ::close(fd);
    return text;
}
#endif

}  // namespace

std::optional<CommSet> ReadCommSet(const QString& path)
{
    const auto start = ReadRegularFileStart(path);
    return start ? ParseCommSet(*start) : std::nullopt;
}

std::optional<CommSet> ParseCommSet(const QByteArray& text)
{
    qsizetype pos = 0;
    const auto port = ReadNumber(text, pos);
    if (!port)
        return std::nullopt;
    const auto rate = ReadNumber(text, pos);
    if (!rate)
        return std::nullopt;
    return CommSet{*port, *rate};
}

bool WriteCommSet(const QString& path, CommSet set, QString* error)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        SetError(error, QCoreApplication::translate("CommSet", "无法创建文件夹 %1").arg(folder));
        return false;
    }
    const QByteArray line = QByteArray::number(set.CommNum) + ',' + QByteArray::number(set.CommRate) + "\r\n";
    QSaveFile file(path);
    // Unbuffered, so that a short write shows here: Qt's commit() does not
    // notice a failed flush of its buffer and would put half a line in place.
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write(line) == line.size()
                         && file.error() == QFileDevice::NoError;
    if (!written) {
        const QString reason = file.errorString();
        file.cancelWriting();
        SetError(error, QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), reason));
        return false;
    }
    if (!file.commit()) {
        SetError(error, QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
        return false;
    }
    return true;
}

QString CommSetPath()
{
    return CommSetPathFor(QCoreApplication::applicationDirPath());
}

QString CommSetPathFor(const QString& programFolder)
{
    const QString configured = qEnvironmentVariable("PV28D4N_CONFIG_DIR");
    if (!configured.isEmpty())
        return QDir(configured).filePath(kFileName);
    if (!programFolder.isEmpty() && !IsInstalled(programFolder)) {
        const QString beside = QDir(programFolder).filePath(kFileName);
        if (QFileInfo::exists(beside) || CanWriteIn(programFolder))
            return beside;
    }
    return QDir(UserConfigFolder()).filePath(QStringLiteral("pv28d4n/") + kFileName);
}

}  // namespace seriallink
