// The yardstick for start-up: a Qt Widgets window of the given size and
// nothing else.
// Usage: pv28d4n-bare-window WIDTH HEIGHT

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() != 3)
        return 2;
    QWidget window;
    window.resize(args.at(1).toInt(), args.at(2).toInt());
    window.show();
    return application.exec();
}
