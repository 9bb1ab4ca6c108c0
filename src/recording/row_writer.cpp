#include "recording/row_writer.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace recording {

std::optional<QString> FlushToDisk(QFile& file)
{
    if (!file.flush())
        return file.errorString();
    const int fd = file.handle();
    // Devices and pipes cannot be synced; that is no loss of data.
    if (::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS)
        return QString::fromLocal8Bit(std::strerror(errno));
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 0)
        return QObject::tr("文件已被删除");
    return std::nullopt;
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
