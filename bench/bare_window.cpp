// The yardstick for start-up: a Qt Widgets window of the given size and
// nothing else, or with one label of TEXT, to show what drawing the first
// Chinese text (the font database and a CJK font) costs on its own.
// Usage: pv28d4n-bare-window WIDTH HEIGHT [TEXT]

#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() != 3 && args.size() != 4)
        return 2;
    QWidget window;
    window.resize(args.at(1).toInt(), args.at(2).toInt());
    if (args.size() == 4)
        new QLabel(args.at(3), &window);
    window.show();
    return application.exec();
}
