// Saves comm.set where a program kept in this program's folder saves it, the
// way the window's Save does. The check of the zip and of the installer copies
// it beside the real programs and looks for the file where it must appear.

#include <QCoreApplication>
#include <cstdio>

#include "link/comm_set_file.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString path = seriallink::CommSetPath();
    QString error;
    if (!seriallink::WriteCommSet(path, {3, 9600}, &error)) {
        std::fprintf(stderr, "comm.set not saved in %s: %s\n", qPrintable(path), qPrintable(error));
        return 1;
    }
    std::printf("%s\n", qPrintable(path));
    return 0;
}
