// The command record: the escaping of every value, the ring of entries, the log files (where the
// platform says, one per run, rotated by count and size, one file capped), and the entries that
// real runs leave against the simulated Windows host: an exit code, a time-out, a program that
// cannot start, a crash, and their outputs.
#include "coro_harness.h"
#include "platform/command_entry.h"
#include "platform/command_record.h"
#include "platform/output_decoding.h"
#include "platform/output_summary.h"
#include "platform/paths.h"
#include "platform/record_text.h"
#include "platform/run.h"
#include "process_checks.h"
#include "record_fixtures.h"
#include "simhost.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

using namespace std::chrono_literals;
using platform::CommandEntry;
using platform::CommandOutcome;
using platform::CommandRecord;

namespace {

// Hands the record's pending text to the log file and waits up to five seconds for the signal that
// it is there. The wait counts only emissions that arrive after it begins, so logFlushed has to
// come through the event loop. Call this before reading the file or logFilePath(); false means the
// signal did not come in time.
bool flushed(CommandRecord &record) {
    QSignalSpy spy(&record, &CommandRecord::logFlushed);
    record.flush();
    return spy.wait(5000);
}

// One closing line feed is cut before the split, so last() is the last real line rather than an
// empty string after it: "a\nb\n" gives a and b. A file that cannot be opened gives an empty list,
// while an empty file gives a list with one empty string.
QStringList fileLines(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QString text = QString::fromUtf8(file.readAll());
    if (text.endsWith(u'\n')) {
        text.chop(1);
    }
    return text.split(u'\n');
}

// Sorting by name makes the result comparable with a list in a fixed order, which
// rotationByCountAndSize relies on. Files with another ending are not listed, so a test must look
// for them separately.
QStringList logFiles(const QString &folder) {
    return QDir(folder).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
}

// Sets up a file of exactly the given size. A failure ends the whole test program through qFatal,
// because the checks that follow would mean nothing without the file.
void writeFile(const QString &path, qint64 size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(size, 'x')) != size) {
        qFatal("cannot write %s", qPrintable(path));
    }
}

} // namespace

class CommandRecordTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before every test function and again before every data row.
    void init() { process_checks::failWhenARunningProcessIsDestroyed(); }

    void escaping_data();
    void escaping();
    void valueCannotForgeALine_data();
    void valueCannotForgeALine();
    void ringKeepsTheNewest();
    void outputKeepsHeadAndTail();
    void logFileWhereThePlatformSays();
    void rotationByCountAndSize_data();
    void rotationByCountAndSize();
    void longRunGoesOnInNewFiles();
    void unwritableFolderStopsNothing();
    void outcomesAgainstTheSimulatedHost_data();
    void outcomesAgainstTheSimulatedHost();
    void failedEntrySkipsOtherPurposes();
};

void CommandRecordTest::escaping_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("plain") << "wsl --status"
                           << "wsl --status";
    QTest::newRow("line feed, return, tab") << "a\nb\rc\td"
                                            << "a\\nb\\rc\\td";
    QTest::newRow("other C0 and DEL")
        << QStringLiteral("\x01x\x1b[2J\x7f") << "\\x01x\\x1B[2J\\x7F";
    QTest::newRow("C1 (next line)") << QStringLiteral("a\u0085b") << "a\\x85b";
    QTest::newRow("line and paragraph separators")
        << QStringLiteral("a\u2028b\u2029c") << "a\\u{2028}b\\u{2029}c";
    QTest::newRow("direction override") << QStringLiteral("x\u202Eexe.txt") << "x\\u{202E}exe.txt";
    // Half of a surrogate pair has no UTF-8 form, so it would be lost in the log file if it were
    // not escaped. The emoji in the next row is a full pair and stays as it is.
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << "\\u{D800}";
    QTest::newRow("letters beyond ASCII stay")
        << QStringLiteral("Grüße 😀 ü") << QStringLiteral("Grüße 😀 ü");
    // The backslashes stand before U, d and A. None of these begins an escape, as the escapes use
    // a small u, so the path is left alone.
    QTest::newRow("Windows path stays readable") << "C:\\Users\\demo\\AppData"
                                                 << "C:\\Users\\demo\\AppData";
    // Here n, x and u follow the backslashes, so each one is doubled; a single one before n would
    // look like an escaped line feed.
    QTest::newRow("backslash that would read as an escape") << "C:\\new\\x\\u"
                                                            << "C:\\\\new\\\\x\\\\u";
    // The backslash becomes two and the line feed becomes \n, which puts three backslashes before
    // the n. With the first one left single, the text would read as an escaped backslash followed
    // by a plain n.
    QTest::newRow("backslash before a line feed") << "a\\\nb"
                                                  << "a\\\\\\nb";
    // The first backslash is followed by another and is doubled; the second is followed by s and
    // stays single. Two therefore become three, and the one before share stays one.
    QTest::newRow("two backslashes") << "\\\\server\\share"
                                     << "\\\\\\server\\share";
    // Nothing follows the last backslash, so there is nothing it could be misread with.
    QTest::newRow("trailing backslash") << "dir\\"
                                        << "dir\\";
}

void CommandRecordTest::escaping() {
    QFETCH(QString, value);
    QFETCH(QString, escaped);
    QCOMPARE(platform::escapeForRecord(value), escaped);
}

// A price (or any value) holding a line break and a forged record line: written as one escaped
// value on one line in the entry's text, the record's plain text and the log file. The command is
// a real run: its argument and its output carry the value.
void CommandRecordTest::valueCannotForgeALine_data() {
    // Every forged part begins with 2025-01-01, the text that checkLines refuses at the start of a
    // line. A new row has to keep that beginning, or its forged line would go unnoticed.
    QTest::addColumn<QString>("price");
    QTest::newRow("line feed and a forged end") << "1.5\n2025-01-01 00:00:00.000 #999 end: exit 0";
    QTest::newRow("carriage return line feed") << "2\r\n2025-01-01 00:00:00.000 #998 start: rm";
    QTest::newRow("line separator") << QStringLiteral("3\u20282025-01-01 00:00:00.000 #997");
    QTest::newRow("escape sequence") << QStringLiteral("4\x1b[2K\r2025-01-01 #996");
}

void CommandRecordTest::valueCannotForgeALine() {
    QFETCH(QString, price);
    QTemporaryDir dir;
    InstalledRecord installed(dir.filePath(QStringLiteral("logs")));
    CommandRecord &record = installed.record;

    const QStringList args{QStringLiteral("-c"), QStringLiteral("printf '%s' \"$1\""),
                           QStringLiteral("sh"), price};
    const auto ran = coro_test::await(platform::run(QStringLiteral("sh"), args));
    QVERIFY2(ran.completed(), qPrintable(ran.describe()));
    QCOMPARE(ran.value->standardOutput, price);

    const QString escaped = platform::escapeForRecord(price);
    QVERIFY(!escaped.contains(u'\n') && !escaped.contains(u'\r'));
    QCOMPARE(record.entries().size(), size_t(1));
    const CommandEntry &entry = record.entries().front();
    QCOMPARE(entry.arguments.last(), price); // kept as it was in memory
    QVERIFY(entry.commandText().contains(escaped));
    QVERIFY(entry.headerLine().contains(escaped));

    const auto checkLines = [&](const QStringList &lines, const QString &where) {
        int holding = 0;
        for (const QString &line : lines) {
            QVERIFY2(!line.contains(u'\r') && !line.contains(QChar(0x2028)) &&
                         !line.contains(QChar(0x1b)),
                     qPrintable(where + QStringLiteral(": ") + line));
            QVERIFY2(!line.startsWith(QLatin1String("2025-01-01")),
                     qPrintable(where + QStringLiteral(" has a forged line: ") + line));
            holding += line.contains(escaped) ? 1 : 0;
        }
        // the command line, and the one output line (printf wrote no line feed of its own,
        // so the output's lines are the value's own, each escaped)
        QVERIFY2(holding >= 1, qPrintable(where + QStringLiteral(" lacks ") + escaped));
    };
    checkLines(record.plainText().split(u'\n'), QStringLiteral("plain text"));
    // The file is up to date while the program runs (someone may read it meanwhile, or the
    // program may be ended): the entry's end reaches it without a flush.
    QTRY_VERIFY_WITH_TIMEOUT(
        !fileLines(record.logFilePath()).filter(QStringLiteral(" #1 end: ")).isEmpty(), 5000);
    const QStringList lines = fileLines(record.logFilePath());
    QVERIFY(lines.size() >= 3);
    checkLines(lines, QStringLiteral("log file"));
    // every line of the file is a record line: time, then the entry's id (or the file's header)
    static const QRegularExpression recordLine(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} (#1 |\\S)"));
    for (const QString &line : lines) {
        QVERIFY2(recordLine.match(line).hasMatch(), qPrintable(line));
    }
    QCOMPARE(lines.filter(QStringLiteral(" #1 start: ")).size(), 1);
}

void CommandRecordTest::ringKeepsTheNewest() {
    // A new record keeps many commands (a whole set-up and more) and then drops the oldest:
    // filled until its first entry is dropped, it holds the same number ever after.
    CommandRecord record;
    int begun = 0;
    const auto beginOne = [&] {
        const quint64 id = record.begin(QStringLiteral("cmd"), {QString::number(begun++)});
        record.complete(id, CommandOutcome::Exited, begun % 2, QString());
    };
    do {
        beginOne();
    } while (record.entry(1) && begun < 100000);
    const size_t kept = record.entries().size();
    QVERIFY2(kept >= 100, qPrintable(QString::number(kept)));
    for (int i = 0; i < 10; ++i) {
        beginOne();
    }
    QCOMPARE(record.entries().size(), kept);
    QCOMPARE(record.entries().back().id, quint64(begun));
    QCOMPARE(record.entries().front().id, quint64(begun) - kept + 1);
    QVERIFY(!record.entry(quint64(begun) - kept));
    QCOMPARE(record.entries().front().arguments,
             QStringList{QString::number(begun - qsizetype(kept))});

    // a smaller ring drops the oldest; output and completion of a dropped entry change nothing
    const quint64 running = record.begin(QStringLiteral("long"), {});
    record.setCapacity(3);
    for (int i = 0; i < 3; ++i) {
        record.begin(QStringLiteral("later"), {});
    }
    QVERIFY(!record.entry(running));
    record.addOutput(running, QProcess::StandardOutput, u"late", 4);
    record.complete(running, CommandOutcome::Exited, 0, QString());
    QCOMPARE(record.entries().size(), size_t(3));
    QCOMPARE(record.nextId(), running + 4);

    // the plain text: newest first, one block each
    const QStringList headers = record.plainText().split(u'\n').filter(QStringLiteral("later"));
    QCOMPARE(headers.size(), 3);
    QVERIFY(headers.first().contains(QStringLiteral("running")));
}

void CommandRecordTest::outputKeepsHeadAndTail() {
    CommandRecord record;
    const quint64 id = record.begin(QStringLiteral("seq"), {});
    QString text;
    // The line ends are \r\n so that the carriage return must go too: the kept lines are compared
    // without it.
    for (int i = 1; i <= 30; ++i) {
        text += QStringLiteral("line %1\r\n").arg(i);
    }
    text += QString(1000, u'y'); // a last line without its line feed, too long to keep whole
    // cut anywhere: lines that span chunks come out whole
    for (qsizetype at = 0; at < text.size(); at += 7) {
        const QString piece = text.mid(at, 7);
        record.addOutput(id, QProcess::StandardOutput, piece, piece.toUtf8().size());
    }
    // The row of y has no line feed, so no chunk says that it is over; the entry must be completed
    // before its last line is checked.
    record.complete(id, CommandOutcome::Exited, 0, QString());
    const platform::OutputSummary &out = record.entry(id)->standardOutput;
    // The byte count covers the raw output, line ends and left-out lines included, not just the
    // text that is kept.
    QCOMPARE(out.bytes, text.toUtf8().size());
    QCOMPARE(out.head.size(), platform::OutputSummary::keptLines);
    QCOMPARE(out.head.first(), QStringLiteral("line 1"));
    QCOMPARE(out.head.last(), QStringLiteral("line 8"));
    QCOMPARE(out.tail.size(), platform::OutputSummary::keptLines);
    QCOMPARE(out.tail.at(out.tail.size() - 2), QStringLiteral("line 30"));
    QCOMPARE(out.tail.last(),
             QString(platform::OutputSummary::lineLimit, u'y') + QStringLiteral("..."));
    QCOMPARE(out.leftOut, 31 - 2 * platform::OutputSummary::keptLines);
    const QString plain = record.entry(id)->plainText();
    QVERIFY2(plain.contains(QStringLiteral("(15 lines left out)")), qPrintable(plain));
    QVERIFY(!plain.contains(QStringLiteral("line 9\n")));
    QVERIFY(plain.contains(QStringLiteral("standard error: nothing")));
}

// The application's record logs where the platform says: under the local application data
// folder, which the simulated host sets to its user's; one file per run.
void CommandRecordTest::logFileWhereThePlatformSays() {
    // Has to exist before defaultLogFolder() is asked, because it sets the user's local
    // application data folder. drivePath turns the Windows path into the place on this machine
    // where the files really lie.
    SimHost host;
    const QString folder = host.drivePath(
        QStringLiteral("C:\\Users\\demo\\AppData\\Local\\Orvane Gridloom Setup\\logs"));
    QCOMPARE(platform::localPath(CommandRecord::defaultLogFolder()), folder);

    QString firstPath;
    {
        // The inner block ends the first record before the second begins, as one run of the
        // application follows another.
        CommandRecord first(CommandRecord::defaultLogFolder());
        first.begin(QStringLiteral("first-run"), {});
        QVERIFY(flushed(first));
        firstPath = first.logFilePath();
    }
    CommandRecord second(CommandRecord::defaultLogFolder());
    second.begin(QStringLiteral("second-run"), {});
    QVERIFY(flushed(second));
    QCOMPARE(logFiles(folder).size(), 2);
    QVERIFY(firstPath.startsWith(folder + u'/'));
    QVERIFY(second.logFilePath().startsWith(folder + u'/'));
    // Both records live in the same process and may start within a moment of each other, so the
    // process number alone cannot keep their file names apart.
    QVERIFY(firstPath != second.logFilePath());
    // each run's file holds its own commands only, after a header naming the process
    const QStringList firstLines = fileLines(firstPath);
    QVERIFY(firstLines.first().contains(
        QStringLiteral("process %1").arg(QCoreApplication::applicationPid())));
    QVERIFY(firstLines.join(u'\n').contains(QStringLiteral("first-run")));
    QVERIFY(!firstLines.join(u'\n').contains(QStringLiteral("second-run")));
    QVERIFY(fileLines(second.logFilePath()).join(u'\n').contains(QStringLiteral("second-run")));
}

void CommandRecordTest::rotationByCountAndSize_data() {
    QTest::addColumn<int>("oldFiles");
    QTest::addColumn<qint64>("oldSize");
    QTest::addColumn<int>("maxFiles");
    QTest::addColumn<qint64>("totalBytes");
    QTest::addColumn<int>("keptOld"); // the newest old files that stay
    // a file is 1000 bytes at most here
    QTest::newRow("under both limits") << 3 << qint64(100) << 10 << qint64(100000) << 3;
    // The new file counts towards the limit: three old files and the record's own make four.
    QTest::newRow("by count") << 12 << qint64(100) << 4 << qint64(100000) << 3;
    // Three old files of 2000 bytes and the new one at its full 1000 make 7000, within 7500. A
    // fourth old file would bring the old ones alone to 8000.
    QTest::newRow("by size") << 8 << qint64(2000) << 10 << qint64(7500) << 3;
    QTest::newRow("one file alone") << 5 << qint64(100) << 1 << qint64(100000) << 0;
}

void CommandRecordTest::rotationByCountAndSize() {
    QFETCH(int, oldFiles);
    QFETCH(qint64, oldSize);
    QFETCH(int, maxFiles);
    QFETCH(qint64, totalBytes);
    QFETCH(int, keptOld);
    QTemporaryDir dir;
    QStringList old;
    for (int i = 0; i < oldFiles; ++i) {
        // The day digit and the two-digit counter make the names rise with i: 9 gives
        // 20200101-000009 and 10 gives 20200102-000000. The files are also written in that order,
        // so the end of the list is the newest by name and by time.
        old << QStringLiteral("orvane-gridloom-setup-2020010%1-0000%2-000-pid1.log")
                   .arg(1 + i / 10)
                   .arg(i % 10, 2, 10, QLatin1Char('0'));
        writeFile(dir.filePath(old.last()), oldSize);
    }
    writeFile(dir.filePath(QStringLiteral("notes.txt")), 10); // not ours: stays
    CommandRecord record(dir.path(), CommandRecord::LogLimits{maxFiles, totalBytes, 1000});
    // No command has begun, yet the flush is enough to create the run's file and to have the old
    // ones cleared.
    QVERIFY(flushed(record));
    // The record's own file comes last because logFiles sorts by name and its name carries a later
    // date than the old ones.
    const QStringList expected =
        old.mid(old.size() - keptOld) + QStringList{QFileInfo(record.logFilePath()).fileName()};
    QCOMPARE(logFiles(dir.path()), expected);
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("notes.txt"))));
}

void CommandRecordTest::longRunGoesOnInNewFiles() {
    // A run that logs for days: each file ends where it would pass the size of one file and the
    // run goes on in the next; the oldest files go (this run's first ones too), so the folder
    // stays within its bounds and the newest lines are always on the disk.
    QTemporaryDir dir;
    const qint64 fileBytes = 2000;
    const qint64 totalBytes = 7000;
    CommandRecord record(dir.path(), CommandRecord::LogLimits{4, totalBytes, fileBytes});
    QSignalSpy changed(&record, &CommandRecord::logFilePathChanged);
    QStringList paths; // every file this run wrote, in order
    connect(&record, &CommandRecord::logFilePathChanged, [&] { paths << record.logFilePath(); });
    for (int i = 0; i < 100; ++i) {
        const quint64 id =
            record.begin(QStringLiteral("cmd"), {QStringLiteral("argument %1").arg(i)});
        record.complete(id, CommandOutcome::Exited, 0, QString());
    }
    QVERIFY(flushed(record));
    QVERIFY2(paths.size() > 4, qPrintable(QString::number(paths.size())));
    QCOMPARE(paths.size(), changed.size());
    QCOMPARE(paths.last(), record.logFilePath());

    // the folder keeps the newest files of the run, within both bounds
    const QStringList kept = logFiles(dir.path());
    QVERIFY2(kept.size() <= 4, qPrintable(kept.join(u' ')));
    qint64 keptBytes = 0;
    QString all;
    for (const QString &name : kept) {
        keptBytes += QFileInfo(dir.filePath(name)).size();
        all += fileLines(dir.filePath(name)).join(u'\n');
    }
    QVERIFY2(keptBytes <= totalBytes, qPrintable(QString::number(keptBytes)));
    QStringList newest;
    for (const QString &path : paths.mid(paths.size() - kept.size())) {
        newest << QFileInfo(path).fileName();
    }
    QCOMPARE(kept, newest);
    QVERIFY(all.contains(QStringLiteral("argument 99")));
    QVERIFY(!all.contains(QStringLiteral("argument 0\n")));

    // each full file names where the run goes on; each later one, where it came from
    for (int i = paths.size() - kept.size(); i < paths.size(); ++i) {
        const QStringList lines = fileLines(paths[i]);
        QVERIFY2(QFileInfo(paths[i]).size() <= fileBytes + 200, qPrintable(paths[i]));
        QVERIFY(lines.first().contains(
            QStringLiteral("process %1").arg(QCoreApplication::applicationPid())));
        QVERIFY2(lines.first().endsWith(QStringLiteral("(part %1, continued from %2)")
                                            .arg(i + 1)
                                            .arg(QFileInfo(paths[i - 1]).fileName())),
                 qPrintable(lines.first()));
        if (i + 1 < paths.size()) {
            QVERIFY2(lines.last().endsWith(QStringLiteral("this run goes on in a new file")),
                     qPrintable(lines.last()));
        }
    }
}

void CommandRecordTest::unwritableFolderStopsNothing() {
    QTemporaryDir dir;
    const QString blocked = dir.filePath(QStringLiteral("file"));
    writeFile(blocked, 1); // a file where the folder would be
    // Must stand before the record is made, since the warning may come at any point from then on.
    // Qt Test also fails the test if the announced message never appears, so this line checks that
    // the user is warned.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("The command log is not written")));
    InstalledRecord installed(blocked + QStringLiteral("/logs"));
    const auto ran = coro_test::await(platform::run(QStringLiteral("true"), {}));
    QVERIFY2(ran.completed(), qPrintable(ran.describe()));
    // The flush has to report its end even when nothing can be written, or whoever waits for it
    // would wait in vain. The empty path then tells that there is no log file.
    QVERIFY(flushed(installed.record));
    QVERIFY(installed.record.logFilePath().isEmpty());
    QCOMPARE(installed.record.entries().back().outcome, CommandOutcome::Exited);
}

void CommandRecordTest::outcomesAgainstTheSimulatedHost_data() {
    QTest::addColumn<SimHost::Fault>("fault");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason");  // a part of it
    QTest::addColumn<QString>("outLine"); // the first line of standard output
    QTest::addColumn<int>("atLeastMs");   // the least duration the entry can have

    const QStringList status{QStringLiteral("--status")};
    QTest::newRow("exit code, UTF-16 output, slow")
        << SimHost::Fault(QStringLiteral("wsl"))
               .args(status)
               .delayMs(250)
               .exitCode(-1)
               .standardOutput(QStringLiteral("Virtualization is off.\r\nSecond line\r\n"),
                               SimHost::Fault::Encoding::Utf16le)
        << int(CommandOutcome::Exited) << -1 << QString() << "Virtualization is off." << 250;
    QTest::newRow("time limit") << SimHost::Fault(QStringLiteral("wsl")).args(status).hang()
                                << int(CommandOutcome::TimedOut) << 0
                                << "did not finish within 0.3 seconds" << QString() << 300;
    QTest::newRow("could not start")
        << SimHost::Fault(QStringLiteral("wsl")).missing() << int(CommandOutcome::CouldNotStart)
        << 0 << QString() << QString() << 0;
    QTest::newRow("crash") << SimHost::Fault(QStringLiteral("wsl")).args(status).crash()
                           << int(CommandOutcome::Crashed) << 0 << "crashed" << QString() << 0;
}

void CommandRecordTest::outcomesAgainstTheSimulatedHost() {
    QFETCH(SimHost::Fault, fault);
    QFETCH(int, outcome);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);
    QFETCH(QString, outLine);
    QFETCH(int, atLeastMs);
    SimHost host(SimHost::Preset::Wsl);
    host.addFault(fault);
    InstalledRecord installed;
    QSignalSpy added(&installed.record, &CommandRecord::entryAdded);
    QSignalSpy completed(&installed.record, &CommandRecord::entryCompleted);

    const QStringList args{QStringLiteral("--status")};
    // a time limit that only the hung command meets
    const auto limit = outcome == int(CommandOutcome::TimedOut) ? 300ms : 20000ms;
    QElapsedTimer clock;
    clock.start();
    coro_test::await(
        platform::run(QStringLiteral("wsl"), args, limit, platform::Decoding::WslMessageTolerant),
        30s);
    const qint64 elapsedMs = clock.elapsed();
    QCOMPARE(installed.record.entries().size(), size_t(1));
    const CommandEntry &entry = installed.record.entries().front();
    QCOMPARE(entry.program, QStringLiteral("wsl"));
    QCOMPARE(entry.arguments, args);
    QCOMPARE(int(entry.outcome), outcome);
    QCOMPARE(entry.exitCode, exitCode);
    QVERIFY2(entry.reason.contains(reason), qPrintable(entry.reason));
    QVERIFY(outcome == int(CommandOutcome::Exited) || !entry.reason.isEmpty());
    QCOMPARE(entry.standardOutput.head.value(0), outLine);
    QVERIFY(entry.failed());
    // the duration is the command's own: within the time the test waited for it
    // (the two clocks count whole milliseconds: one may read one more)
    QVERIFY2(entry.durationMs >= atLeastMs && entry.durationMs <= elapsedMs + 1,
             qPrintable(QStringLiteral("%1 ms of %2 ms").arg(entry.durationMs).arg(elapsedMs)));
    // the signals come from the event loop, once each
    QVERIFY(completed.count() == 1 || completed.wait(2000));
    QCOMPARE(added.count(), 1);
    QCOMPARE(added.first().first().toULongLong(), entry.id);
    QCOMPARE(completed.first().first().toULongLong(), entry.id);
}

// The failed command of an action is found among the commands since it started, past the
// commands that served another purpose (clock monitoring) even when they failed later.
void CommandRecordTest::failedEntrySkipsOtherPurposes() {
    CommandRecord record;
    const quint64 before = record.begin(QStringLiteral("earlier"), {});
    record.complete(before, CommandOutcome::Exited, 1, QString());
    // Taken before the action's first command, this id marks where the action begins. It is
    // inclusive: the next command gets exactly this id, and the failure before it must not be
    // found.
    const quint64 since = record.nextId();
    QVERIFY(!record.lastFailedSince(since));
    const quint64 ok = record.begin(QStringLiteral("ok"), {});
    record.complete(ok, CommandOutcome::Exited, 0, QString());
    QCOMPARE(record.lastFailedSince(since)->id, ok); // no failure: the newest of the action
    const quint64 failed = record.begin(QStringLiteral("failing"), {});
    quint64 monitoring = 0;
    {
        // Commands begun while this object lives carry its text. It is read at the start of a
        // command, so the monitoring entry keeps it although it is completed after the block, and
        // the command begun after the block has none.
        CommandRecord::Context context(QStringLiteral("clock monitoring"));
        monitoring = record.begin(QStringLiteral("wsl"), {QStringLiteral("--list")});
    }
    const quint64 after = record.begin(QStringLiteral("after"), {});
    // The completions are ordered to mislead a simple search: the monitoring command fails after
    // the action's own, and the newest command succeeds. Of ids 3, 4 and 5 the answer must be 3,
    // neither the latest failure nor the newest entry.
    record.complete(failed, CommandOutcome::TimedOut, 0, QStringLiteral("limit"));
    record.complete(monitoring, CommandOutcome::Exited, -1, QString());
    record.complete(after, CommandOutcome::Exited, 0, QString());
    QCOMPARE(record.entry(monitoring)->context, QStringLiteral("clock monitoring"));
    QVERIFY(record.entry(after)->context.isEmpty());
    QCOMPARE(record.lastFailedSince(since)->id, failed);
    QVERIFY(record.entry(monitoring)->headerLine().endsWith(QStringLiteral("[clock monitoring]")));
}

// Runs the tests with a QCoreApplication and no display; its event loop delivers the signals and
// process results that the tests wait for.
QTEST_GUILESS_MAIN(CommandRecordTest)
#include "tst_command_record.moc"
