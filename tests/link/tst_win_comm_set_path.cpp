// Where comm.set lives on Windows, run as a Windows program: beside the
// program when its folder can be written and holds no uninstaller, else in
// the user's %APPDATA%\pv28d4n.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "link/comm_set_file.h"

// Each case builds its own temporary folder, so what CommSetPathFor finds on disk is set entirely
// by that case.
class TestWinCommSetPath : public QObject {
    Q_OBJECT
private slots:
    // Runs before each case: a failing QCOMPARE returns early and would skip the unset at the end
    // of ConfiguredFolderWins, leaving the variable to steer later cases.
    void init() { qunsetenv("PV28D4N_CONFIG_DIR"); }

    void PortableCopyKeepsItBesideItself()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QCOMPARE(seriallink::CommSetPathFor(folder.path()), QDir(folder.path()).filePath("comm.set"));
    }

    void InstalledCopyKeepsItInAppData()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // Opening for writing creates the file, which stays empty: its name alone must mark the
        // folder as an installed copy.
        QFile uninstaller(QDir(folder.path()).filePath("uninstall.exe"));
        QVERIFY(uninstaller.open(QIODevice::WriteOnly));
        uninstaller.close();
        // APPDATA holds backslashes while QDir::filePath joins with "/", and the comparison is on
        // plain strings.
        const QString appData = QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA"));
        QVERIFY(!appData.isEmpty());
        QCOMPARE(seriallink::CommSetPathFor(folder.path()), QDir(appData).filePath("pv28d4n/comm.set"));
    }

    void ConfiguredFolderWins()
    {
        QTemporaryDir folder;
        qputenv("PV28D4N_CONFIG_DIR", QDir::toNativeSeparators(folder.path()).toLocal8Bit());
        // The program folder passed here need not exist, since the variable decides first.
        QCOMPARE(QDir::fromNativeSeparators(seriallink::CommSetPathFor(QStringLiteral("C:/nowhere"))),
                 QDir(folder.path()).filePath("comm.set"));
        qunsetenv("PV28D4N_CONFIG_DIR");
    }

    void WrittenFileIsReadBack()
    {
        QTemporaryDir folder;
        const QString path = QDir(folder.path()).filePath("comm.set");
        QString error;
        QVERIFY2(seriallink::WriteCommSet(path, {3, 9600}, &error), qPrintable(error));
        const auto read = seriallink::ReadCommSet(path);
        QVERIFY(read);
        QCOMPARE(read->CommNum, 3);
        QCOMPARE(read->CommRate, 9600);
        QVERIFY(!seriallink::ReadCommSet(folder.path()));  // a folder is no file
    }
};

QTEST_GUILESS_MAIN(TestWinCommSetPath)
#include "tst_win_comm_set_path.moc"
