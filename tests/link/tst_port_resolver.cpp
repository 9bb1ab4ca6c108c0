/*
 * Checks how a device path is turned into its by-id name and into the tooltip of a port entry.
 * Pseudo-terminals serve as the ttys and a temporary folder holds the links; its path is passed to
 * the resolver, so the result does not depend on the adapters plugged in.
 */
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "link/port_resolver.h"
#include "pty_pair.h"

// The by-id names of serial devices, as udev lays them out: symbolic links in
// one folder, each leading to a tty.
class TestPortResolver : public QObject {
    Q_OBJECT

private slots:
    void byIdNameOfADevice();
    void toolTipShowsTheByIdForm_data();
    void toolTipShowsTheByIdForm();
};

void TestPortResolver::byIdNameOfADevice()
{
    PtyPair adapter;
    PtyPair other;
    QTemporaryDir byId;
    const QString name = byId.filePath("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    // A second link to another tty, so that returning just some link from the folder would fail.
    QVERIFY(QFile::link(other.SlavePath(), byId.filePath("usb-Prolific_PL2303-if00-port0")));
    QVERIFY(QFile::link(adapter.SlavePath(), name));

    QCOMPARE(seriallink::ByIdPathFor(adapter.SlavePath(), byId.path()), name);
    // A path that is already a by-id name comes back unchanged.
    QCOMPARE(seriallink::ByIdPathFor(name, byId.path()), name);
    QCOMPARE(seriallink::ByIdPathFor("/dev/null", byId.path()), QString());
    QCOMPARE(seriallink::ByIdPathFor("/dev/pts/does-not-exist", byId.path()), QString());
    // A missing folder gives an empty result, like a device without a link.
    QCOMPARE(seriallink::ByIdPathFor(adapter.SlavePath(), byId.filePath("missing-folder")), QString());
    QCOMPARE(seriallink::ByIdPathFor(QString(), byId.path()), QString());
}

void TestPortResolver::toolTipShowsTheByIdForm_data()
{
    QTest::addColumn<bool>("linked");
    QTest::addColumn<bool>("entryIsTheLink");
    QTest::newRow("device with a by-id name") << true << false;
    QTest::newRow("device without one") << false << false;
    QTest::newRow("entry mapped to the by-id name") << true << true;
}

void TestPortResolver::toolTipShowsTheByIdForm()
{
    QFETCH(bool, linked);
    QFETCH(bool, entryIsTheLink);
    PtyPair adapter;
    QTemporaryDir byId;
    const QString name = byId.filePath("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    if (linked)
        QVERIFY(QFile::link(adapter.SlavePath(), name));
    const QString device = entryIsTheLink ? name : adapter.SlavePath();

    const QString tip = seriallink::DeviceToolTip(device, byId.path());
    // One line when there is no by-id name or the entry already shows it, so no path appears
    // twice.
    if (!linked || entryIsTheLink)
        QCOMPARE(tip, device);
    else
        QCOMPARE(tip, device + "\n" + name);
    QCOMPARE(seriallink::DeviceToolTip(QString(), byId.path()), QString());
}

QTEST_GUILESS_MAIN(TestPortResolver)
#include "tst_port_resolver.moc"
