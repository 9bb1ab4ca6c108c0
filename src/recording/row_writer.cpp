#include "recording/row_writer.h"

#include <cerrno>
#include <cstring>
#include <optional>
#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace recording {

std::optional<QString> FlushToDisk(QFile& file)
{
    if (!file.flush())
        return file.errorString();
    const int fd = file.handle();
#ifdef Q_OS_WIN
    // Devices and pipes cannot be flushed; that is no loss of data. Windows
    // lets no one delete a file that is open here.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (GetFileType(handle) == FILE_TYPE_DISK && !FlushFileBuffers(handle))
        return qt_error_string(static_cast<int>(GetLastError()));
    return std::nullopt;
#else
    // Devices and pipes cannot be synced; that is no loss of data.
    if (::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS)
        return QString::fromLocal8Bit(std::strerror(errno));
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 0)
        return QObject::tr("文件已被删除");
    return std::nullopt;
#endif
}

RowWriter::RowWriter(QFile* file) : file_(file)
{
    file_->setParent(this);
}

void RowWriter::Write(const QByteArray& line)
{
    if (!file_->isOpen())
        return;
    if (file_->write(line) != line.size()) {
        Fail(file_->errorString());
        return;
    }
    if (const auto problem = FlushToDisk(*file_))
        Fail(*problem);
}

void RowWriter::Close()
{
    file_->close();
}

void RowWriter::Fail(const QString& reason)
{
    file_->close();
    emit Failed(reason);
}

}  // namespace recording
