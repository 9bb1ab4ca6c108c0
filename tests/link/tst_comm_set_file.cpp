/*
 * Checks how the port number and rate are saved to and loaded from comm.set, and where that file
 * is looked for. Most tests write a file in a fresh temporary folder, either through WriteCommSet
 * or byte by byte, and compare what ReadCommSet or a plain read returns. Others put a directory,
 * FIFO or symlink in its place, make the write fail midway, or kill a saving process. Environment
 * variables and resource limits belong to the whole process, so the tests that change them put
 * them back for those that follow.
 */
#include <QDir>
#include <QRandomGenerator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <memory>
#include <sys/resource.h>

#include "link/comm_set_file.h"

using seriallink::CommSet;

// Lets the optional serve as a column of the read table.
Q_DECLARE_METATYPE(std::optional<CommSet>)

namespace {

// A file that cannot be opened gives the same empty result as an empty one. Compared with a full
// line, both count as a failure.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces whatever the file held. The checks return only from this helper: a failure is recorded,
// but the calling test goes on. The file is closed on return, so the bytes are there for the next
// reader.
void WriteRaw(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Writes beyond `limit` bytes fail with EFBIG while this lives, even for root.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // Must come before the limit is lowered: by default this signal ends the process, while
        // ignoring it turns the oversized write into an ordinary error.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit reduced = saved_;
        // Only the soft limit is lowered. The hard one stays, so the destructor may raise the soft
        // limit again without privileges.
        reduced.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &reduced);
    }
    ~FileSizeLimit()
    {
        // The limit goes back first, so the signal is still ignored for as long as a write could
        // exceed it.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit saved_{};
    void (*oldHandler_)(int) = SIG_DFL;
};

}  // namespace

class TestCommSetFile : public QObject {
    Q_OBJECT

private slots:
    void init();

    void writtenBytes_data();
    void writtenBytes();
    void rewriteReplacesTheWholeFile();
    void read_data();
    void read();
    void readMissingFile();
    void failedWriteKeepsTheOldFile();
    void folderThatCannotExist();
    void createsMissingFolder();
    void pathFromConfigDir();
    void pathBesideTheProgram();
    void pathOfAnInstalledProgram_data();
    void pathOfAnInstalledProgram();
    void fifoReadsAsMissing();
    void otherNonRegularFilesReadAsMissing();
    void symlinkToRegularFileIsRead();
    void saveReplacesFifoWithRegularFile();
    void saveKilledAtRandomMomentsLeavesAWholeLine();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    // Names comm.set inside the folder of the current test. init() sets the path but creates no
    // file.
    QString path_;
};

void TestCommSetFile::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    path_ = dir_->filePath("comm.set");
}

void TestCommSetFile::writtenBytes_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QByteArray>("hex");
    // The bytes are the characters "3,9600" and then CR LF: 33 is the digit 3 and 2C the comma.
    QTest::newRow("COM3 at 9600") << 3 << 9600 << QByteArray("33 2C 39 36 30 30 0D 0A");
    QTest::newRow("COM2 at 19200") << 2 << 19200 << QByteArray("32 2C 31 39 32 30 30 0D 0A");
    QTest::newRow("zeros") << 0 << 0 << QByteArray("30 2C 30 0D 0A");
    QTest::newRow("negative") << -1 << -9600 << QByteArray("2D 31 2C 2D 39 36 30 30 0D 0A");
    QTest::newRow("16-bit limits") << 32767 << -32768
                                   << QByteArray("33 32 37 36 37 2C 2D 33 32 37 36 38 0D 0A");
}

// Every line written reads back to the same two values.
void TestCommSetFile::writtenBytes()
{
    QFETCH(int, port);
    QFETCH(int, rate);
    QFETCH(QByteArray, hex);
    // The columns are int because the table is easier to write that way; the rows stay within 16
    // bits, so the casts keep their values.
    const CommSet set{static_cast<std::int16_t>(port), static_cast<std::int16_t>(rate)};
    QString error;
    QVERIFY(seriallink::WriteCommSet(path_, set, &error));
    QCOMPARE(ReadAll(path_).toHex(' ').toUpper(), hex);
    const auto back = seriallink::ReadCommSet(path_);
    QVERIFY(back.has_value());
    QCOMPARE(back->CommNum, set.CommNum);
    QCOMPARE(back->CommRate, set.CommRate);
}

void TestCommSetFile::rewriteReplacesTheWholeFile()
{
    // The old content is longer than the new line, so writing over it without cutting it off would
    // leave a tail.
    WriteRaw(path_, "12,19200\r\nsomething else that was here\r\n");
    QVERIFY(seriallink::WriteCommSet(path_, {1, 4800}, nullptr));
    QCOMPARE(ReadAll(path_), QByteArray("1,4800\r\n"));
}

void TestCommSetFile::read_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<std::optional<CommSet>>("expected");
    const std::optional<CommSet> none;
    QTest::newRow("plain line") << QByteArray("3,9600\r\n") << std::optional(CommSet{3, 9600});
    QTest::newRow("no line end") << QByteArray("5,1200") << std::optional(CommSet{5, 1200});
    QTest::newRow("leading blanks") << QByteArray("   3,\t 9600\r\n") << std::optional(CommSet{3, 9600});
    QTest::newRow("blank between") << QByteArray("3 9600") << std::optional(CommSet{3, 9600});
    QTest::newRow("blank before the comma") << QByteArray("3 ,9600") << std::optional(CommSet{3, 9600});
    // A line end separates the numbers just as a blank or a comma does.
    QTest::newRow("one number a line") << QByteArray("3\r\n9600\r\n") << std::optional(CommSet{3, 9600});
    QTest::newRow("junk after the second number") << QByteArray("3,9600,junk\r\nmore junk")
                                                  << std::optional(CommSet{3, 9600});
    QTest::newRow("junk after a blank") << QByteArray("3,9600 x") << std::optional(CommSet{3, 9600});
    // A tie goes to the even neighbour: 2.5 becomes 2 and 9600.5 becomes 9600, while 3.5 in the
    // next row becomes 4.
    QTest::newRow("fractions round half to even") << QByteArray("2.5,9600.5") << std::optional(CommSet{2, 9600});
    QTest::newRow("3.5 rounds up") << QByteArray("3.5,0") << std::optional(CommSet{4, 0});
    QTest::newRow("signs") << QByteArray("-1,+9600") << std::optional(CommSet{-1, 9600});
    QTest::newRow("16-bit limits") << QByteArray("32767,-32768") << std::optional(CommSet{32767, -32768});
    QTest::newRow("empty") << QByteArray() << none;
    QTest::newRow("only blanks") << QByteArray("   \r\n  ") << none;
    QTest::newRow("one number") << QByteArray("3\r\n") << none;
    QTest::newRow("one number and a comma") << QByteArray("3,") << none;
    QTest::newRow("port not a number") << QByteArray("abc,9600") << none;
    QTest::newRow("rate not a number") << QByteArray("3,fast") << none;
    // Text directly after the digits spoils the number, whereas the same kind of text after a
    // comma or blank is ignored.
    QTest::newRow("letters after the digits") << QByteArray("3,9600abc") << none;
    QTest::newRow("empty first field") << QByteArray(",9600") << none;
    // Two commas enclose an empty field and are not merged into one separator, unlike a comma with
    // blanks around it.
    QTest::newRow("empty second field") << QByteArray("3,,9600") << none;
    QTest::newRow("40000 is beyond 16 bits") << QByteArray("40000,9600") << none;
    QTest::newRow("rate below 16 bits") << QByteArray("3,-32769") << none;
    // The range counts after rounding: 32767.5 lies between 32767 and 32768, goes to the even
    // 32768, and that is one too many for 16 bits.
    QTest::newRow("rounds beyond 16 bits") << QByteArray("32767.5,9600") << none;
}

void TestCommSetFile::read()
{
    QFETCH(QByteArray, content);
    QFETCH(std::optional<CommSet>, expected);
    WriteRaw(path_, content);
    const auto actual = seriallink::ReadCommSet(path_);
    // Comes first, so that `actual` is known to hold a value whenever `expected` does and can be
    // dereferenced below.
    QCOMPARE(actual.has_value(), expected.has_value());
    if (expected) {
        QCOMPARE(actual->CommNum, expected->CommNum);
        QCOMPARE(actual->CommRate, expected->CommRate);
    }
}

void TestCommSetFile::readMissingFile()
{
    QVERIFY(!seriallink::ReadCommSet(path_).has_value());
    // A folder given as the path must read as missing too.
    QVERIFY(!seriallink::ReadCommSet(dir_->path()).has_value());
}

void TestCommSetFile::failedWriteKeepsTheOldFile()
{
    QVERIFY(seriallink::WriteCommSet(path_, {3, 9600}, nullptr));
    QString error;
    {
        // The new line has 10 bytes, so the write breaks off after 4. The block ends the limit
        // before the checks, since it would also hit other files this process writes, such as a
        // test log.
        const FileSizeLimit limit(4);
        QVERIFY(!seriallink::WriteCommSet(path_, {12, 19200}, &error));
    }
    QVERIFY(!error.isEmpty());
    QCOMPARE(ReadAll(path_), QByteArray("3,9600\r\n"));
    // Hidden files are listed as well, so a temporary file with a leading dot would not go
    // unnoticed.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"comm.set"});
}

void TestCommSetFile::folderThatCannotExist()
{
    const QString notAFolder = dir_->filePath("plain-file");
    WriteRaw(notAFolder, "x");
    QString error;
    QVERIFY(!seriallink::WriteCommSet(notAFolder + "/comm.set", {3, 9600}, &error));
    QVERIFY(!error.isEmpty());
    // The failed save must not have touched the plain file that stood where a folder was needed.
    QCOMPARE(ReadAll(notAFolder), QByteArray("x"));
}

void TestCommSetFile::createsMissingFolder()
{
    // Two folder levels are missing here, and both have to be made.
    const QString nested = dir_->filePath("config/pv28d4n/comm.set");
    QVERIFY(seriallink::WriteCommSet(nested, {4, 14400}, nullptr));
    QCOMPARE(ReadAll(nested), QByteArray("4,14400\r\n"));
}

void TestCommSetFile::pathFromConfigDir()
{
    qputenv("PV28D4N_CONFIG_DIR", dir_->path().toLocal8Bit());
    QCOMPARE(seriallink::CommSetPath(), path_);
    qunsetenv("PV28D4N_CONFIG_DIR");
}

void TestCommSetFile::pathBesideTheProgram()
{
    // Cleared here as well, because the variable may be set in the environment the tests are
    // started from.
    qunsetenv("PV28D4N_CONFIG_DIR");
    // The path beside the program is expected only where that folder can be written, so elsewhere
    // there is nothing to compare.
    if (!QFileInfo(QCoreApplication::applicationDirPath()).isWritable())
        QSKIP("the test program's folder cannot be written");
    QCOMPARE(seriallink::CommSetPath(), QDir(QCoreApplication::applicationDirPath()).filePath("comm.set"));
}

// A prefix with the program's folder in it, writable as a hand-unpacked
// package is; the desktop entry beside it is what makes it installed.
void TestCommSetFile::pathOfAnInstalledProgram_data()
{
    // In all four rows the desktop entry alone decides: with it the path is in the configuration
    // folder, without it beside the program. A comm.set already lying there changes neither.
    QTest::addColumn<bool>("desktopEntry");
    QTest::addColumn<bool>("commSetBeside");
    QTest::addColumn<bool>("expectBeside");
    QTest::newRow("installed") << true << false << false;
    QTest::newRow("installed, old comm.set beside it") << true << true << false;
    QTest::newRow("build folder") << false << false << true;
    QTest::newRow("build folder with comm.set") << false << true << true;
}

void TestCommSetFile::pathOfAnInstalledProgram()
{
    QFETCH(bool, desktopEntry);
    QFETCH(bool, commSetBeside);
    QFETCH(bool, expectBeside);
    qunsetenv("PV28D4N_CONFIG_DIR");
    const QString programFolder = dir_->filePath("prefix/bin");
    QVERIFY(QDir().mkpath(programFolder));
    if (desktopEntry) {
        // The macro is the way from the program's folder to the entry, so the entry lands in the
        // temporary prefix and its parent folder has to be made first.
        const QString entry = QDir(programFolder).filePath(PV28D4N_DESKTOP_ENTRY_FROM_BINDIR);
        QVERIFY(QDir().mkpath(QFileInfo(entry).absolutePath()));
        WriteRaw(entry, "[Desktop Entry]\n");
    }
    if (commSetBeside)
        WriteRaw(QDir(programFolder).filePath("comm.set"), "1,9600\r\n");
    const QByteArray oldConfigHome = qgetenv("XDG_CONFIG_HOME");
    // Points the configuration folder into the temporary one, so the result does not depend on the
    // user's own settings.
    qputenv("XDG_CONFIG_HOME", dir_->filePath("config").toLocal8Bit());

    const QString path = seriallink::CommSetPathFor(programFolder);

    // Restored before the comparison, which returns from the test when it fails.
    qputenv("XDG_CONFIG_HOME", oldConfigHome);
    const QString expected = expectBeside ? QDir(programFolder).filePath("comm.set")
                                          : dir_->filePath("config/pv28d4n/comm.set");
    QCOMPARE(path, expected);
}

// A FIFO without a writer would block an ordinary open for ever: the read runs
// on a thread of its own so that a hang fails the test instead of stalling it.
void TestCommSetFile::fifoReadsAsMissing()
{
    QCOMPARE(::mkfifo(QFile::encodeName(path_).constData(), 0600), 0);
    // The path is copied into the lambda, so the thread does not reach into the test object.
    auto read = std::async(std::launch::async, [path = path_] { return seriallink::ReadCommSet(path); });
    // A future from std::async waits for its thread when destroyed. Merely returning from here
    // would therefore hang as well, and the blocked reader has to be released first.
    if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Let the stuck open go, so that the thread can end.
        const int writer = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_NONBLOCK);
        read.wait();
        if (writer >= 0)
            ::close(writer);
        QFAIL("reading a FIFO named comm.set blocked");
    }
    QVERIFY(!read.get().has_value());
}

void TestCommSetFile::otherNonRegularFilesReadAsMissing()
{
    QVERIFY(!seriallink::ReadCommSet("/dev/null").has_value());
    // This device has no end, so trying to read it whole would not finish.
    QVERIFY(!seriallink::ReadCommSet("/dev/zero").has_value());
    QVERIFY(QDir(dir_->path()).mkdir("comm.set"));
    QVERIFY(!seriallink::ReadCommSet(path_).has_value());
}

void TestCommSetFile::symlinkToRegularFileIsRead()
{
    const QString target = dir_->filePath("stored");
    WriteRaw(target, "3,9600\r\n");
    // The link carries the name comm.set and points to the stored file: what counts is the file it
    // leads to, not the link.
    QVERIFY(QFile::link(target, path_));
    const auto read = seriallink::ReadCommSet(path_);
    QVERIFY(read.has_value());
    QCOMPARE(read->CommNum, std::int16_t{3});
    QCOMPARE(read->CommRate, std::int16_t{9600});
}

void TestCommSetFile::saveReplacesFifoWithRegularFile()
{
    QCOMPARE(::mkfifo(QFile::encodeName(path_).constData(), 0600), 0);
    QString error;
    // An ordinary open of the FIFO for writing would wait for a reader. The save has to put a new
    // file in its place instead.
    QVERIFY2(seriallink::WriteCommSet(path_, {2, 19200}, &error), qPrintable(error));
    QVERIFY(QFileInfo(path_).isFile());
    QCOMPARE(ReadAll(path_), QByteArray("2,19200\r\n"));
}

// A child process saves over and over, alternating two lines, and is killed
// at a random moment: the file must hold one of the two lines, whole.
void TestCommSetFile::saveKilledAtRandomMomentsLeavesAWholeLine()
{
    const QByteArray oldLine("3,9600\r\n");
    const QByteArray newLine("12,19200\r\n");
    // Puts a whole line in place first, so that a child killed before its first save still leaves
    // a valid file.
    QVERIFY(seriallink::WriteCommSet(path_, {3, 9600}, nullptr));
    // The fixed seed gives the same delays in each run, from 0 to 2999 microseconds, though where
    // in a save the kill lands still depends on scheduling.
    QRandomGenerator random(20261215);
    constexpr int kRounds = 1000;
    int killed = 0;
    for (int round = 0; round < kRounds; ++round) {
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // Has no end on purpose: a child that left the loop would go on to run the rest of the
            // tests. The first save writes 12,19200, which differs from the line already there.
            for (long i = 0;; ++i)
                seriallink::WriteCommSet(path_, i % 2 ? seriallink::CommSet{3, 9600} : seriallink::CommSet{12, 19200},
                                         nullptr);
        }
        ::usleep(random.bounded(3000u));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is gone, so that nobody is writing any more when the file is read.
        QCOMPARE(::waitpid(child, &status, 0), child);
        killed += WIFSIGNALED(status) ? 1 : 0;
        // A missing file reads as empty and matches neither line, so losing the file fails the
        // round too.
        const QByteArray stored = ReadAll(path_);
        QVERIFY2(stored == oldLine || stored == newLine,
                 qPrintable(QString("round %1: %2").arg(round).arg(QString::fromLatin1(stored.toHex(' ')))));
    }
    // Each child must have ended by a signal; one that had exited on its own would not have been
    // saving when the kill came.
    QCOMPARE(killed, kRounds);
    // What a killed save leaves is its temporary file, never a part of the line.
    const QStringList left = QDir(dir_->path()).entryList(QDir::Files);
    // One is taken off for comm.set itself. The number is only reported, since it depends on when
    // the kills landed.
    qInfo("%d saves killed; %d temporary files left beside comm.set", kRounds, int(left.size()) - 1);
}

// No window is needed, but the application object is: the folder of the program is asked from it.
QTEST_GUILESS_MAIN(TestCommSetFile)
#include "tst_comm_set_file.moc"
