// Tests of the simulated Windows host: the command-line rules, the simulated wsl, the node client,
// the simulated PowerShell and the injected faults.

#include "simhost.h"
#include "wincmdline.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <csignal>

namespace {

// What one child process left behind, filled by run() and compared by the tests. The defaults
// describe a program that never started: exitCode is -1, a value that no finished Linux process
// can have, so a comparison with an expected 0, 1 or 255 fails instead of passing by chance.
struct Run {
    bool started = false;
    QProcess::ExitStatus status = QProcess::NormalExit;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    // Wall time from just before the start until the output has been read. It includes the start
    // of the process itself, so tests that set bounds on it must leave room for that.
    qint64 elapsedMs = 0;
};

// Runs a program to its end (at most 20 s); with an environment, in that one instead of this
// process's.
Run run(const QString &program, const QStringList &args,
        const QProcessEnvironment &environment = QProcessEnvironment()) {
    Run r;
    QProcess process;
    // An empty environment means that the child inherits this process's own, including the
    // variables of the live SimHost. A caller that passes one must therefore build it from
    // systemEnvironment() and change that copy, as displayLanguage does.
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    QElapsedTimer timer;
    timer.start();
    process.start(program, args);
    // Fails when the program cannot be found or executed. The result then keeps its defaults, with
    // started false, and nothing is read from the process.
    r.started = process.waitForStarted(5000);
    if (!r.started)
        return r;
    // Ends the child's standard input. A program that reads it sees the end of the file at once
    // instead of waiting for text until the time limit.
    process.closeWriteChannel();
    // While it waits, QProcess keeps reading both pipes into its buffers, so a child that writes
    // more than a pipe holds can still end. A child that outlives the limit is killed and then
    // reported with status CrashExit.
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
    }
    r.status = process.exitStatus();
    r.exitCode = process.exitCode();
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    r.elapsedMs = timer.elapsed();
    return r;
}

// Finds wsl by name through PATH, so a SimHost must be alive when this is called. The arguments go
// as a list; quoting them into a Windows command line is the simulator's work and is itself under
// test.
Run wsl(const QStringList &args) {
    return run(QStringLiteral("wsl"), args);
}

// Hands over the whole command as one argument after -Command. Tests that need other switches, a
// "-Command " with its trailing blank or an environment of their own call run() directly.
Run powershell(const QString &command) {
    return run(QStringLiteral("powershell"), {QStringLiteral("-Command"), command});
}

// Encodes text as wsl writes its own messages: low byte first and no byte order mark. For example
// 'A' (U+0041) becomes 41 00 and '不' (U+4E0D) becomes 0D 4E. Characters outside the basic plane go
// as the two surrogates that QString already holds.
QByteArray utf16le(const QString &text) {
    QByteArray bytes;
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

// The reverse of utf16le(), used where a failed comparison should show readable text instead of
// bytes.
QString fromUtf16le(const QByteArray &bytes) {
    QString text;
    // The bound i + 1 keeps the read inside the array when the length is odd. The casts to uchar
    // matter where char is signed: a byte of 0x80 or more would otherwise be widened with ones and
    // overwrite the other half of the character.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text += QChar(char16_t(uchar(bytes.at(i)) | (uchar(bytes.at(i + 1)) << 8)));
    return text;
}

// Reads the list from the current state on each call, so it shows what the tools have changed
// meanwhile. Without such an entry the result is an empty array.
QJsonArray distros(const SimHost &host) {
    return host.state().value(QStringLiteral("distros")).toArray();
}

// Adds a distribution that is not the default, so the default of the preset stays the one that wsl
// uses without -d. The state is taken as given; no process is started for "Running".
void addDistro(SimHost &host, const QString &name, const QString &state) {
    host.editState([&](QJsonObject &s) {
        QJsonArray list = s.value(QStringLiteral("distros")).toArray();
        list.append(QJsonObject{{QStringLiteral("name"), name},
                                {QStringLiteral("version"), 2},
                                {QStringLiteral("state"), state},
                                {QStringLiteral("default"), false},
                                {QStringLiteral("versionId"), QStringLiteral("12")}});
        // A QJsonArray is a value: the list above is a copy, and without this assignment the
        // appended entry would be lost.
        s[QStringLiteral("distros")] = list;
    });
}

// Appends an entry to state.json's faults, in the file's own form (the tests of the services
// build theirs with SimHost::Fault).
void addFaultEntry(SimHost &host, const QJsonObject &fault) {
    host.editState([&](QJsonObject &s) {
        QJsonArray faults = s.value(QStringLiteral("faults")).toArray();
        faults.append(fault);
        // Writes the extended copy back. Faults add up, because the entries that were there before
        // are kept; a state without the key starts from an empty array.
        s[QStringLiteral("faults")] = faults;
    });
}

// The command that opens a window to start the node. -PassThru hands the window's process to
// Wait-Process, which waits for that process alone, so the command ends although the node runs on.
// The text between the single quotes is what the window executes and also what its title line in
// the console log shows.
const QString kStartWindow = QStringLiteral(
    "Start-Process powershell -ArgumentList 'wsl -u root gridloom start; sleep 10' -PassThru "
    "-WindowStyle Normal | Wait-Process");

// Whether the program with this process id runs (a zombie not reaped yet has ended).
bool isRunning(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // A pid of 0 comes from nodeProcess() when the state names no process, and counts as not
    // running. A file that cannot be opened means that the process is gone.
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The program's name stands in parentheses and may itself contain blanks or ')', so the search
    // goes from the end. In "123 (wsl) S 1 ..." the last ')' is at index 8 and the state letter
    // two further, at index 10.
    const qsizetype end = line.lastIndexOf(')');
    return end > 0 && end + 2 < line.size() && line.at(end + 2) != 'Z';
}

// The running programs of a process group (a simulated window's job).
QList<qint64> groupMembers(qint64 group) {
    QList<qint64> members;
    // The listing of /proc also holds names such as "self"; the conversion to a number below sorts
    // them out.
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        // A process may end between the listing and this open, so a missing file is skipped and is
        // no error.
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // after "(name) ": state, parent, process group
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // For "77 (sleep) S 1 42 42 ..." the fields are "S", "1", "42", so process 77 counts for
        // group 42. Zombies are left out, as in isRunning(); otherwise a process that has ended
        // but is not reaped would still seem to hold the window's job.
        if (fields.size() > 2 && fields.at(0) != "Z" && fields.at(2).toLongLong() == group)
            members << pid;
    }
    return members;
}

// The process id that the state records for the node. It is 0 when there is none, which
// isRunning() answers with false.
qint64 nodeProcess(const SimHost &host) {
    return qint64(host.state().value(u"node").toObject().value(u"processId").toDouble());
}
// The command of an elevated install: remove the package, update WSL, then install it without
// opening the distribution. It calls wsl twice, which elevatedInstall counts in the log. All three
// statements are one single-quoted text, so the elevated window runs them and not the calling
// PowerShell.
const QString kInstallWindow = QStringLiteral(
    "Start-Process powershell -Verb RunAs -ArgumentList 'Get-AppxPackage "
    "MicrosoftCorporationII.WindowsSubsystemforLinux -AllUsers | Remove-AppxPackage; wsl --update "
    "--web-download; wsl --install --pre-release --no-launch' -Wait -WindowStyle Normal");

} // namespace

// Qt Test runs the private slots in the order of their declaration and takes the rows of a test
// from the slot of the same name with _data appended; a function that is not declared here never
// runs. There is no shared fixture: the tests that run tools build a SimHost of their own, so no
// state passes from one to the next, or from row to row.
class TestWinsim : public QObject {
    Q_OBJECT

private slots:
    void windowsCommandLine_data();
    void windowsCommandLine();
    void splitCommandLine_data();
    void splitCommandLine();

    void statusAndNodeProbe_data();
    void statusAndNodeProbe();
    void listingsAreUtf16();
    void commandLineReachesShell_data();
    void commandLineReachesShell();
    void distributionFilesArePrivate();

    void nodeClient_data();
    void nodeClient();
    void nodeStartsAndStopsWithDistribution();
    void packageStubsInstallNodeClient();

    void windowStartsNode();
    void waitCoversTheWindowsJob_data();
    void waitCoversTheWindowsJob();
    void waitProcess_data();
    void waitProcess();
    void elevationRunsAsTheAdministrator_data();
    void elevationRunsAsTheAdministrator();
    void elevatedInstall_data();
    void elevatedInstall();
    void powershellText_data();
    void powershellText();
    void powershellNativeArguments_data();
    void powershellNativeArguments();
    void powershellRejects_data();
    void powershellRejects();

    void wslErrorsOnStandardOutput_data();
    void wslErrorsOnStandardOutput();
    void wslStatusNotes_data();
    void wslStatusNotes();
    void listingsWithoutDistributions_data();
    void listingsWithoutDistributions();
    void displayLanguage_data();
    void displayLanguage();
    void wslUtf8_data();
    void wslUtf8();
    void coldStart();
    void commandsThatBootNothing_data();
    void commandsThatBootNothing();
    void wslHangs_data();
    void wslHangs();

    void elevatedWindowFolderAndEnvironment_data();
    void elevatedWindowFolderAndEnvironment();
    void powershellPaths_data();
    void powershellPaths();
    void cimOptionalFeatures_data();
    void cimOptionalFeatures();
    void rebootPendingKey_data();
    void rebootPendingKey();
    void encodedCommand_data();
    void encodedCommand();
    void filesRewrittenWhileTheElevationPromptIsOpen();
    void featuresLaunchFromAnyFolder_data();
    void featuresLaunchFromAnyFolder();
    void oldFeaturesLaunch_data();
    void oldFeaturesLaunch();

    void faults_data();
    void faults();
    void faultUsedUp();
    void hangIsKilled();
    void missingTool();
    void logRecordsEveryInvocation();
    void envCommandMatchesSimHost();
    void drivesMountedAsTheDistributionStarts_data();
    void drivesMountedAsTheDistributionStarts();
    void icaclsAccounts_data();
    void icaclsAccounts();
    void copyBreaksOff();
};

// Every row is checked in both directions, so its line must be exactly the spelling that
// winJoinCommandLine writes. Lines that merely have to be understood belong in
// splitCommandLine_data.
void TestWinsim::windowsCommandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("line");
    QTest::newRow("plain") << QStringList{"-u", "root", "which", "gridloom"}
                           << "-u root which gridloom";
    QTest::newRow("blank") << QStringList{"a b"} << "\"a b\"";
    // An empty argument needs the pair of quotes, or it would vanish when the line is split again.
    QTest::newRow("empty") << QStringList{"x", ""} << "x \"\"";
    QTest::newRow("tab") << QStringList{"a\tb"} << "\"a\tb\"";
    // A quote alone does not cause quotes around the argument; it only gets a backslash: a"b
    // becomes a\"b.
    QTest::newRow("quote") << QStringList{"a\"b"} << "a\\\"b";
    // Backslashes directly before a quote are doubled, and one more is added for the quote itself.
    // The single backslash of a\"b thus becomes three: a\\\"b.
    QTest::newRow("backslash before quote") << QStringList{"a\\\"b"} << "a\\\\\\\"b";
    QTest::newRow("quotes and blanks") << QStringList{"say \"hi\" now"} << "\"say \\\"hi\\\" now\"";
    QTest::newRow("trailing backslash, blank") << QStringList{"foo bar\\"} << "\"foo bar\"\\";
    QTest::newRow("trailing backslashes, no blank") << QStringList{"C:\\dir\\\\"} << "C:\\dir\\\\";
    // Backslashes that no quote follows are plain characters, even inside quotes, so the two at
    // the start of a server path stay two.
    QTest::newRow("backslashes inside")
        << QStringList{"\\\\server\\share x"} << "\"\\\\server\\share x\"";
    // The blank belongs to the argument and must survive. featuresLaunchFromAnyFolder and
    // oldFeaturesLaunch start PowerShell with exactly this switch.
    QTest::newRow("switch with trailing blank")
        << QStringList{"-Command ", "x"} << "\"-Command \" x";
    // Only double quotes mean anything to the Windows rules. The single quotes reach PowerShell
    // unchanged, and the blanks inside them are protected by the double quotes around the whole
    // argument.
    QTest::newRow("single quotes untouched")
        << QStringList{"-Command", "Start-Process powershell -ArgumentList 'a b'"}
        << "-Command \"Start-Process powershell -ArgumentList 'a b'\"";
}

void TestWinsim::windowsCommandLine() {
    QFETCH(QStringList, args);
    QFETCH(QString, line);
    QCOMPARE(winJoinCommandLine(args), line);
    // The way back must restore the list exactly, including empty arguments and trailing
    // backslashes.
    QCOMPARE(winSplitCommandLine(line), args);
}

// Rows for the splitter alone. The spelling need not be the one that winJoinCommandLine would
// choose, because other programs build command lines too.
void TestWinsim::splitCommandLine_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("args");
    // Inside quotes, two quotes in a row stand for one literal quote: "a""b" gives a"b.
    QTest::newRow("doubled quote inside quotes") << "\"a\"\"b\"" << QStringList{"a\"b"};
    // An even number of backslashes before a quote is halved, and the quote keeps its meaning:
    // four become two, then the quote opens a quoted part in which the blank does not separate.
    QTest::newRow("2n backslashes, quote toggles") << "a\\\\\\\\\"b c\"" << QStringList{"a\\\\b c"};
    // An odd number gives half of it, rounded down, and a literal quote: three backslashes become
    // one, followed by the quote character.
    QTest::newRow("2n+1 backslashes, literal quote") << "a\\\\\\\"b" << QStringList{"a\\\"b"};
    QTest::newRow("backslash without quote") << "a\\b c\\" << QStringList{"a\\b", "c\\"};
    // Runs of blanks and tabs separate just once, and those at both ends of the line give no empty
    // arguments.
    QTest::newRow("blanks and tabs") << "  one \t two  " << QStringList{"one", "two"};
    // Quotes may open and close in the middle of a word. They vanish, and the pieces join to one
    // argument.
    QTest::newRow("quotes inside a word") << "a\"b c\"d" << QStringList{"ab cd"};
    // A quote that is never closed reaches to the end of the line and is no error.
    QTest::newRow("unterminated quote") << "\"open end" << QStringList{"open end"};
    // A pair of quotes with nothing inside is one empty argument, not an empty list.
    QTest::newRow("empty quoted") << "\"\"" << QStringList{""};
}

void TestWinsim::splitCommandLine() {
    QFETCH(QString, line);
    QFETCH(QStringList, args);
    QCOMPARE(winSplitCommandLine(line), args);
}

void TestWinsim::statusAndNodeProbe_data() {
    QTest::addColumn<SimHost::Preset>("preset");
    QTest::addColumn<int>("statusExit");
    QTest::addColumn<int>("whichExit");
    // Bytes and not text, because the encoding differs by row: wsl's own help is UTF-16LE, while
    // the output of which comes from a Linux program and passes unchanged.
    QTest::addColumn<QByteArray>("whichOut");
    // the inbox wsl.exe of a PC without WSL prints its install help on standard output
    QTest::newRow("fresh") << SimHost::Preset::Fresh << 1 << 1
                           << utf16le("Windows Subsystem for Linux is not installed. You can "
                                      "install by running 'wsl.exe --install'.\r\n");
    // WSL works here but the node client is missing: which fails with 1 and prints nothing. The
    // exit code alone would not tell this row from a PC without WSL.
    QTest::newRow("wsl") << SimHost::Preset::Wsl << 0 << 1 << QByteArray();
    QTest::newRow("installed") << SimHost::Preset::Installed << 0 << 0
                               << QByteArray("/usr/local/bin/gridloom\n");
}

void TestWinsim::statusAndNodeProbe() {
    QFETCH(SimHost::Preset, preset);
    QFETCH(int, statusExit);
    QFETCH(int, whichExit);
    QFETCH(QByteArray, whichOut);
    SimHost host(preset);

    const Run status = wsl({"--status"});
    QCOMPARE(status.exitCode, statusExit);
    QVERIFY(status.err.isEmpty());
    if (statusExit == 0) {
        QCOMPARE(fromUtf16le(status.out),
                 "Default Distribution: Ubuntu-24.04\r\nDefault Version: 2\r\n");
    } else {
        // Without WSL both commands get the same help text, so the expected output of which serves
        // for the status as well.
        QCOMPARE(status.out, whichOut);
    }
    const Run which = wsl({"-u", "root", "which", "gridloom"});
    QCOMPARE(which.exitCode, whichExit);
    QCOMPARE(which.out, whichOut);
}

// The steps build on each other: Debian starts out running, the shutdown stops it, a command then
// starts the default distribution, and --set-default moves the star. A step put in between changes
// what the later ones see.
void TestWinsim::listingsAreUtf16() {
    SimHost host(SimHost::Preset::Wsl);
    // Running but not the default, while Ubuntu is the default but stopped. The listings below can
    // so be seen to keep the star and the state apart.
    addDistro(host, "Debian", "Running");

    Run r = wsl({"--list", "--quiet"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, utf16le("Ubuntu-24.04\r\nDebian\r\n"));

    r = wsl({"--list", "--verbose"});
    QCOMPARE(r.exitCode, 0);
    // The name column takes 16 characters here: the 12 of "Ubuntu-24.04" and four more. The star
    // stands in the two characters before it.
    QCOMPARE(r.out, utf16le("  NAME            STATE           VERSION\r\n"
                            "* Ubuntu-24.04    Stopped         2\r\n"
                            "  Debian          Running         2\r\n"));

    r = wsl({"--list", "--running", "--quiet"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, utf16le("Debian\r\n"));

    QCOMPARE(wsl({"--shutdown"}).exitCode, 0);
    r = wsl({"--list", "--running", "--quiet"});
    QCOMPARE(r.exitCode, 255); // wsl.exe's -1
    QVERIFY(r.out.isEmpty());
    QVERIFY(r.err.isEmpty());

    QCOMPARE(wsl({"-u", "root", "true"}).exitCode, 0); // running a command starts the default
    QCOMPARE(wsl({"--list", "--running", "--quiet"}).out, utf16le("Ubuntu-24.04\r\n"));

    QCOMPARE(wsl({"--set-default", "Debian"}).exitCode, 0);
    // The line end in front of the star ties it to the start of a row, so the match cannot come
    // from the middle of another one.
    QVERIFY(fromUtf16le(wsl({"--list", "--verbose"}).out).contains("\r\n* Debian  "));
    r = wsl({"--set-default", "Nowhere"});
    QCOMPARE(r.exitCode, 255); // wsl.exe's -1, the reason on standard output
    QVERIFY(r.err.isEmpty());
    // Only the beginning is compared, since a line with the error code follows.
    // wslErrorsOnStandardOutput checks the whole text.
    QVERIFY(fromUtf16le(r.out).startsWith("There is no distribution with the supplied name."));
}

void TestWinsim::commandLineReachesShell_data() {
    QTest::addColumn<QStringList>("args");
    // The code as this process sees it: Linux keeps eight bits of an exit status, so the -1 of
    // wsl.exe arrives as 255. Codes of Linux programs, such as bash's 2, pass unchanged.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    // Only a shell turns $((1+2)) into 3, so the output shows that the words went through bash.
    // The next row sends the same words with --exec and gets them back as they are.
    QTest::newRow("tail runs in bash")
        << QStringList{"-u", "root", "echo", "$((1+2))"} << 0 << QByteArray("3\n");
    QTest::newRow("--exec runs without a shell")
        << QStringList{"--exec", "echo", "$((1+2))"} << 0 << QByteArray("$((1+2))\n");
    // printf repeats its format for each further argument, so a split "a b" would print [a][b]
    // instead of [a b].
    QTest::newRow("quoted blank stays one word")
        << QStringList{"-u", "root", "printf", "[%s]", "a b"} << 0 << QByteArray("[a b]");
    // The argument holds both blanks and quotes. It must come out of the command line in one piece
    // with its quotes, and no shell takes part that could remove them.
    QTest::newRow("--exec splits by the Windows rules")
        << QStringList{"--exec", "printf", "[%s]", "a \"b\" c"} << 0 << QByteArray("[a \"b\" c]");
    // The semicolon reaches bash as syntax because nothing quotes it, so two echo commands run and
    // print one line each.
    QTest::newRow("unquoted semicolon runs a second command")
        << QStringList{"-u", "root", "echo", "a;", "echo", "b"} << 0 << QByteArray("a\nb\n");
    // The apostrophe opens a quoted text that never ends. bash reports a syntax error with code 2
    // and runs nothing, so standard output stays empty.
    QTest::newRow("lone single quote breaks the shell")
        << QStringList{"-u", "root", "echo", "it's"} << 2 << QByteArray();
    QTest::newRow("-- ends the options")
        << QStringList{"-u", "root", "--", "echo", "-u"} << 0 << QByteArray("-u\n");
    // A blank inside the argument does not make whoami a command. wsl finds no such user and
    // answers with a message of its own, in UTF-16LE and with 255.
    QTest::newRow("option value ends at the first blank")
        << QStringList{"-u", "root whoami"} << 255 << utf16le("User not found.\r\n");
    QTest::newRow("unknown option")
        << QStringList{"--bogus"} << 255
        << utf16le("Invalid command line argument: --bogus\r\nPlease use 'wsl.exe --help' to get "
                   "a list of supported arguments.\r\n");
    QTest::newRow("root user") << QStringList{"-u", "root", "whoami"} << 0 << QByteArray("root\n");
    // The dot, the && and the variable are all work of the shell. The value comes from the
    // os-release file in the distribution's tree, not from the Linux that runs the test.
    QTest::newRow("distribution's os-release")
        << QStringList{"-u", "root", ".", "/etc/os-release", "&&", "echo", "$VERSION_ID"} << 0
        << QByteArray("24.04\n");
}

void TestWinsim::commandLineReachesShell() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    SimHost host(SimHost::Preset::Wsl);
    const Run r = wsl(args);
    QCOMPARE(r.exitCode, exitCode);
    // Standard error is not compared here, since the row with the lone quote leaves bash's own
    // message there.
    QCOMPARE(r.out, out);
}

void TestWinsim::distributionFilesArePrivate() {
    SimHost host(SimHost::Preset::Installed);
    // test -d answers through its exit code alone: 0 while the folder exists, 1 after it has been
    // removed from outside. That shows that distroPath() and the commands in the distribution look
    // at the same tree.
    const QStringList walletTest = {"-u", "root", "test", "-d", "/root/.gridloom/key"};
    QCOMPARE(wsl(walletTest).exitCode, 0);
    QVERIFY(QDir(host.distroPath("/root/.gridloom/key")).removeRecursively());
    QCOMPARE(wsl(walletTest).exitCode, 1);

    // files written inside land in the distribution's tree, never on the host
    const QString pid = QString::number(QCoreApplication::applicationPid());
    // The process id keeps test runs at the same time apart and avoids the name of a file that
    // this Linux already has.
    const QString etcProbe = "/etc/winsim-probe-" + pid;
    const QString keyringProbe = "/usr/share/keyrings/winsim-probe-" + pid + ".gpg";
    // If the simulation let a file through to the real system, this removes it again, even when a
    // failed check leaves the function early.
    const auto leaked = qScopeGuard([&] {
        QFile::remove(etcProbe);
        QFile::remove(keyringProbe);
    });
    // The > is a separate unquoted word, so bash in the distribution carries out the redirection,
    // and the path is resolved there.
    QCOMPARE(wsl({"-u", "root", "echo", "x", ">", etcProbe}).exitCode, 0);
    QVERIFY(QFile::exists(host.distroPath(etcProbe)));
    QVERIFY(!QFile::exists(etcProbe));
    // The exit code of the pipeline is that of its last command, gpg. Names under .invalid never
    // resolve, so the test does not depend on a network.
    QCOMPARE(wsl({"-u", "root", "curl", "-fsSL", "https://example.invalid/key.gpg", "|", "gpg",
                  "--dearmor", "-o", keyringProbe, "--yes"})
                 .exitCode,
             0);
    QVERIFY(QFile::exists(host.distroPath(keyringProbe)));
    QVERIFY(!QFile::exists(keyringProbe));

    QFile probe(host.drivePath("C:\\Users\\demo\\probe.txt"));
    QVERIFY(probe.open(QIODevice::WriteOnly));
    probe.write("on drive C");
    // Writes the buffered text to the disk. Without it, the cat below could find an empty file.
    probe.close();
    // Checks the opposite direction: drive C of the host must appear in the distribution under
    // /mnt/c, with the same file content.
    QCOMPARE(wsl({"-u", "root", "cat", "/mnt/c/Users/demo/probe.txt"}).out, "on drive C");
}

// The node column replaces the whole node entry of the state. args are the words after "gridloom",
// and err holds only the start of the expected error text.
void TestWinsim::nodeClient_data() {
    QTest::addColumn<SimHost::Preset>("preset");
    QTest::addColumn<QJsonObject>("node");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    const auto installed = SimHost::Preset::Installed;
    // No entries at all: the node is stopped, and no price is stored.
    const QJsonObject none;
    QTest::newRow("status without wallet")
        << SimHost::Preset::Wsl << none << QStringList{"status"} << 1 << ""
        << "Error: No wallet found. Run 'gridloom start' to create one.\n";
    QTest::newRow("status stopped")
        << installed << none << QStringList{"status"} << 0 << "Node status: stopped\n"
        << "";
    QTest::newRow("status running")
        << installed << QJsonObject{{"running", true}, {"price", 0.5}} << QStringList{"status"} << 0
        << "Node status: connected to the network (price 0.5 per hour)\n"
        << "";
    QTest::newRow("status text set")
        << installed << QJsonObject{{"statusText", "Node status: connecting"}}
        << QStringList{"status"} << 0 << "Node status: connecting\n"
        << "";
    QTest::newRow("price accepted") << installed << none << QStringList{"set", "--price", "0.75"}
                                    << 0 << "Price set to 0.75 per hour.\n"
                                    << "";
    // Although 1e3 could be read as the number 1000, the client refuses the form with an exponent.
    QTest::newRow("price not a number")
        << installed << none << QStringList{"set", "--price", "1e3"} << 1 << ""
        << "Error: invalid price '1e3': the price must be a positive number\n";
    QTest::newRow("price zero") << installed << none << QStringList{"set", "--price", "0.0"} << 1
                                << ""
                                << "Error: invalid price '0.0': the price must be a positive "
                                   "number\n";
    // The price itself is valid here; the refusal comes from the state. It ends with 1 like an
    // invalid price, and nodeClient checks that the stored price has not changed.
    QTest::newRow("price refused by the network")
        << installed << QJsonObject{{"priceRejectMessage", "Error: below the network minimum"}}
        << QStringList{"set", "--price", "2"} << 1 << ""
        << "Error: below the network minimum\n";
    // Wrong usage ends with 2, a refused value with 1. Callers can tell the two apart by the exit
    // code alone.
    QTest::newRow("price missing") << installed << none << QStringList{"set", "--price"} << 2 << ""
                                   << "Error: usage: gridloom set --price <price>";
    QTest::newRow("price in two words")
        << installed << none << QStringList{"set", "--price", "1", "2"} << 2 << ""
        << "Error: usage: gridloom set --price <price>";
    QTest::newRow("clock check")
        << installed << none << QStringList{"clock-check", "--json"} << 0
        << "{\"state\":\"ok\",\"message\":\"Node clock verified.\",\"offset_seconds\":0.012}\n"
        << "";
    // The text and the exit code from the state are passed on exactly as they stand, including the
    // line before the JSON. A reader of this output must cope with such a line.
    QTest::newRow("clock check answer set")
        << installed
        << QJsonObject{{"clock", QJsonObject{{"stdout", "noise\n{\"state\":\"skewed\"}\n"},
                                             {"exitCode", 3}}}}
        << QStringList{"clock-check", "--json"} << 3 << "noise\n{\"state\":\"skewed\"}\n"
        << "";
    QTest::newRow("unknown command") << installed << none << QStringList{"frobnicate"} << 2 << ""
                                     << "Error: unknown command 'frobnicate'";
}

void TestWinsim::nodeClient() {
    QFETCH(SimHost::Preset, preset);
    QFETCH(QJsonObject, node);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    SimHost host(preset);
    // The Wsl preset comes without the client, and the row about the missing wallet needs the
    // program but no wallet. For the Installed rows this changes nothing that they compare.
    host.setNodeClientInstalled(true);
    // Replaces the entry instead of merging into it, so whatever the row does not name is unset.
    host.editState([&](QJsonObject &s) { s["node"] = node; });
    // The default of -1 means that no price is stored. No row sets such a price, so it cannot be
    // mistaken for a real one.
    const double priceBefore = host.state().value(u"node").toObject().value(u"price").toDouble(-1);

    const Run r = wsl(QStringList{"-u", "root", "gridloom"} + args);
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(QString::fromUtf8(r.out), out);
    // An expected error is compared by its beginning, because the usage messages continue after
    // the part that the rows give. Where none is expected, the stream must be completely empty.
    if (err.isEmpty())
        QCOMPARE(r.err, QByteArray());
    else
        QVERIFY2(QString::fromUtf8(r.err).startsWith(err), r.err.constData());
    // The log holds the arguments without the program's name. value(0) returns an empty entry when
    // nothing was logged, so the comparison fails instead of reading past the end of the list.
    QCOMPARE(host.log("gridloom").value(0).args, args);
    const double price = host.state().value(u"node").toObject().value(u"price").toDouble(-1);
    // The price may change in one case only: a set that ended with 0 stores its last argument, so
    // "0.75" gives 0.75. After every other row the value from before must still be there.
    QCOMPARE(price, exitCode == 0 && args.first() == "set" ? args.last().toDouble() : priceBefore);
}

void TestWinsim::nodeStartsAndStopsWithDistribution() {
    SimHost host(SimHost::Preset::Wsl);
    host.setNodeClientInstalled(true);
    // Makes sure that the file is not there yet. Otherwise its presence after the start would
    // prove nothing.
    QVERIFY(!QFile::exists(host.distroPath("/root/.gridloom/authentication_signature")));

    const Run start = wsl({"-u", "root", "gridloom", "start"});
    QCOMPARE(start.exitCode, 0);
    QVERIFY(start.out.contains("Created a new wallet in /root/.gridloom/key"));
    QVERIFY(!QDir(host.distroPath("/root/.gridloom/key")).isEmpty());
    QVERIFY(QFile::exists(host.distroPath("/root/.gridloom/authentication_signature")));
    QVERIFY(wsl({"-u", "root", "gridloom", "status"}).out.contains(" connected "));

    // The shutdown ends the node together with its distribution. The status afterwards must say
    // stopped although nobody called gridloom stop; the command after it checks the ordinary way
    // through start and stop.
    QCOMPARE(wsl({"--shutdown"}).exitCode, 0);
    QCOMPARE(wsl({"-u", "root", "gridloom", "status"}).out, "Node status: stopped\n");
    QCOMPARE(wsl({"-u", "root", "gridloom", "start"}).exitCode, 0);
    QCOMPARE(wsl({"-u", "root", "gridloom", "stop"}).exitCode, 0);
    QCOMPARE(wsl({"-u", "root", "gridloom", "status"}).out, "Node status: stopped\n");
}

void TestWinsim::packageStubsInstallNodeClient() {
    SimHost host(SimHost::Preset::Wsl);
    const QStringList which = {"-u", "root", "which", "gridloom"};
    // With --only-upgrade, apt leaves a package alone that is not installed, and still ends with
    // 0. The which that follows shows that this success has installed nothing.
    QCOMPARE(wsl({"-u", "root", "apt", "install", "--only-upgrade", "gridloom", "-y"}).exitCode, 0);
    QCOMPARE(wsl(which).exitCode, 1);
    QCOMPARE(wsl({"-u", "root", "sudo", "apt-get", "install", "-y", "gridloom"}).exitCode, 0);
    QCOMPARE(wsl(which).exitCode, 0);

    // the lookups of pinned versions find both release lines
    const QString lookup = "apt-cache policy containerd | grep -oP '(?<!\\S)%1\\.\\d+\\S*' | "
                           "head -1";
    // The argument fills %1, so grep looks for 1\.7\.\d+\S* at the start of a word and prints the
    // complete version, such as a 1.7 release with its package suffix. The script goes to bash -c
    // as one argument, which protects its pipes and single quotes on the way.
    const Run v17 = wsl({"-u", "root", "bash", "-c", lookup.arg("1\\.7")});
    QVERIFY2(v17.out.startsWith("1.7."), v17.out.constData());
    const Run v2 = wsl({"-u", "root", "bash", "-c", lookup.arg("2\\.\\d+")});
    QVERIFY2(v2.out.startsWith("2."), v2.out.constData());

    QList<QString> tools;
    for (const SimLogEntry &e : host.log())
        tools << e.tool;
    // sudo has an entry of its own and so does the program that it starts, so both names must
    // appear.
    QVERIFY(tools.contains("sudo") && tools.contains("apt-get") && tools.contains("apt-cache"));
}

void TestWinsim::windowStartsNode() {
    SimHost host(SimHost::Preset::Installed);
    const Run r = powershell(kStartWindow);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.elapsedMs < 5000, "the window's sleep 10 is scaled to nothing");
    QVERIFY(host.state().value(u"node").toObject().value(u"running").toBool());

    const QList<SimLogEntry> log = host.log();
    // The entries stand in the order of the starts: the calling PowerShell, the PowerShell of the
    // window, wsl and the node client. sleep has none, because PowerShell runs it itself.
    QCOMPARE(log.size(), 4);
    QCOMPARE(log.at(0).tool, "powershell");
    QCOMPARE(log.at(0).args, QStringList({"-Command", kStartWindow}));
    QCOMPARE(log.at(1).tool, "powershell");
    // The window receives the text of -ArgumentList split into words, without the single quotes.
    // The semicolon still hangs on "start;" here.
    QCOMPARE(log.at(1).args,
             QStringList({"wsl", "-u", "root", "gridloom", "start;", "sleep", "10"}));
    QCOMPARE(log.at(2).tool, "wsl");
    // The PowerShell of the window has used the semicolon to separate its statements, so wsl sees
    // a plain "start".
    QCOMPARE(log.at(2).args, QStringList({"-u", "root", "gridloom", "start"}));
    QCOMPARE(log.at(3).tool, "gridloom");

    const QString console = host.consoleLog();
    QVERIFY(
        console.startsWith("=== PowerShell window: wsl -u root gridloom start; sleep 10 ===\n"));
    QVERIFY(console.contains("Node started.\n=== window closed, exit code 0 ===\n"));
    // the node runs on in the session after the window has closed, until it stops
    const qint64 node = nodeProcess(host);
    QVERIFY(isRunning(node));
    QCOMPARE(wsl({"-u", "root", "gridloom", "stop"}).exitCode, 0);
    // The stop command may return shortly before the process has really gone, so the check is
    // repeated until it holds.
    QTRY_VERIFY(!isRunning(node));
}

void TestWinsim::waitCoversTheWindowsJob_data() {
    // work is what the window runs, stop the wsl command that ends the process left behind, and
    // passThru chooses between the two ways of waiting. Both kinds of process are tried with both
    // ways.
    QTest::addColumn<QString>("work");
    QTest::addColumn<QStringList>("stop");
    QTest::addColumn<bool>("passThru");
    const QStringList stopNode{"-u", "root", "gridloom", "stop"};
    const QStringList shutdown{"--shutdown"};
    QTest::newRow("-Wait: the node of a start")
        << "wsl -u root gridloom start" << stopNode << false;
    QTest::newRow("-Wait: a daemon of the session")
        << "wsl -u root apt-get update" << shutdown << false;
    QTest::newRow("Wait-Process: the node of a start")
        << "wsl -u root gridloom start" << stopNode << true;
    QTest::newRow("Wait-Process: a daemon of the session")
        << "wsl -u root apt-get update" << shutdown << true;
}

void TestWinsim::waitCoversTheWindowsJob() {
    // A window whose wsl leaves a Linux process of its session running: Start-Process -Wait waits
    // for the window's whole job, which that process keeps, until it ends; -PassThru and
    // Wait-Process wait for the window alone.
    QFETCH(QString, work);
    QFETCH(QStringList, stop);
    QFETCH(bool, passThru);
    SimHost host(SimHost::Preset::Installed);
    // Makes the simulated apt-get leave a process running when it ends. It is set for all rows but
    // takes effect only in those whose work calls apt-get.
    host.addFault(SimHost::Fault("apt-get").leavesProcess());
    const QString command =
        "Start-Process powershell -ArgumentList '" + work + "' " +
        (passThru ? "-PassThru -WindowStyle Normal | Wait-Process" : "-Wait -WindowStyle Normal");
    // Started without waiting, because the test must look at the processes while the outer
    // PowerShell still waits. run() would return only after the end.
    QProcess outer;
    outer.start("powershell", {"-Command", command});
    QVERIFY(outer.waitForStarted());
    // This line appears once the shell of the window has ended. From then on, only what it left
    // behind can keep the job alive.
    QTRY_VERIFY_WITH_TIMEOUT(host.consoleLog().contains("=== window closed, exit code 0 ===\n"),
                             10000);
    // the window's job: the process group that the window led
    const QList<SimLogEntry> shells = host.log("powershell");
    // The outer PowerShell comes first and the window second. The window led its process group, so
    // its process id is also the id of the group.
    QCOMPARE(shells.size(), 2);
    const qint64 job = shells.at(1).pid;
    QVERIFY(!isRunning(job));
    // The group outlives its leader as long as one member runs. Exactly one must be left: the
    // node, or the process that the fault left behind.
    const QList<qint64> left = groupMembers(job);
    QCOMPARE(left.size(), 1);
    if (work.contains("gridloom"))
        QCOMPARE(left.first(), nodeProcess(host));
    if (passThru) {
        // Wait-Process looks at the window alone, so the command ends by itself, before anything
        // has stopped the remaining process.
        QTRY_COMPARE_WITH_TIMEOUT(outer.state(), QProcess::NotRunning, 10000);
        QCOMPARE(outer.exitCode(), 0);
        QVERIFY(isRunning(left.first())); // what the window left behind still runs
    } else {
        // a whole command later, the outer PowerShell still waits for the job
        QCOMPARE(wsl({"-u", "root", "gridloom", "status"}).exitCode, 0);
        QVERIFY(isRunning(outer.processId()));
    }
    // Ends the process left behind. After that the job is empty, and an outer PowerShell that
    // waited with -Wait can finish.
    QCOMPARE(wsl(stop).exitCode, 0);
    if (!passThru) {
        QTRY_COMPARE_WITH_TIMEOUT(outer.state(), QProcess::NotRunning, 10000);
        QCOMPARE(outer.exitStatus(), QProcess::NormalExit);
        QCOMPARE(outer.exitCode(), 0);
    }
    QTRY_VERIFY(!isRunning(left.first()));
}

void TestWinsim::waitProcess_data() {
    // Goes into the state as "elevation": how the simulated user answers the prompt, "accept" or
    // "decline".
    QTest::addColumn<QString>("elevation");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err");
    QTest::newRow("a window that ends") << "accept"
                                        << "Start-Process powershell -ArgumentList 'Write-Host "
                                           "hi' -PassThru -WindowStyle Normal | Wait-Process"
                                        << 0 << "";
    // A declined prompt gives no process object, so Wait-Process receives nothing and must not add
    // a second error. The expected text is the complete standard error.
    QTest::newRow("declined elevation: no process, exit code 1")
        << "decline"
        << "Start-Process powershell -Verb RunAs -ArgumentList 'Write-Host hi' -PassThru "
           "-WindowStyle Normal | Wait-Process"
        << 1
        << "Start-Process : This command cannot be run due to the error: The operation was "
           "canceled by the user.\r\n";
    // Linux gives out process ids up to 4194304 at most, so this one, just below the limit of a
    // signed 32-bit number, cannot belong to a running process.
    QTest::newRow("no such process") << "accept"
                                     << "Wait-Process -Id 2147483000" << 1
                                     << "Wait-Process : Cannot find a process with the process "
                                        "identifier 2147483000.\r\n";
    // A string comes through the pipeline instead of a process, and Wait-Process must refuse it
    // rather than return at once with success.
    QTest::newRow("no process object") << "accept"
                                       << "Write-Output x | Wait-Process" << 1
                                       << "Wait-Process : The input object cannot be bound to any "
                                          "parameters for the command either because the command "
                                          "does not take pipeline input or the input and its "
                                          "properties do not match any of the parameters that "
                                          "take pipeline input.\r\n";
}

void TestWinsim::waitProcess() {
    QFETCH(QString, elevation);
    QFETCH(QString, command);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    SimHost host;
    host.editState([&](QJsonObject &s) { s["elevation"] = elevation; });
    const Run r = powershell(command);
    // The error text is compared before the exit code, so a run that fails unexpectedly shows its
    // message in the report.
    QCOMPARE(QString::fromUtf8(r.err), err);
    QCOMPARE(r.exitCode, exitCode);
    // Only the successful row opened a window, and its console must hold exactly the title, the
    // output and the closing line.
    if (exitCode == 0)
        QCOMPARE(host.consoleLog(), "=== PowerShell window: Write-Host hi ===\nhi\r\n"
                                    "=== window closed, exit code 0 ===\n");
}

void TestWinsim::elevationRunsAsTheAdministrator_data() {
    // Empty when the signed-in user demo is the administrator and confirms the prompt as himself.
    // Otherwise it names a second account, under which the elevated window then runs.
    QTest::addColumn<QString>("administrator");
    QTest::newRow("administrator's PC") << "";
    QTest::newRow("standard user's PC") << "admin";
}

void TestWinsim::elevationRunsAsTheAdministrator() {
    // Features, the WSL package and wsl --update are the machine's; distributions, their default
    // and their files belong to the account that installed them.
    QFETCH(QString, administrator);
    SimHost host(SimHost::Preset::Fresh);
    // With both features on, wsl --install can create the distribution at once. elevatedInstall
    // shows that with the features off there would be none to look at.
    host.editState([](QJsonObject &s) {
        s["features"] = QJsonObject{{"VirtualMachinePlatform", "enabled"},
                                    {"Microsoft-Windows-Subsystem-Linux", "enabled"}};
    });
    if (!administrator.isEmpty())
        host.setStandardUser(administrator);
    const QString account = administrator.isEmpty() ? QStringLiteral("demo") : administrator;

    // The single quotes keep $env:USERNAME and $env:USERPROFILE from the calling PowerShell, so
    // the elevated window puts in its own values. The touch at the end marks the distribution that
    // this window's account owns.
    const Run elevated = powershell(
        "Start-Process powershell -Verb RunAs -ArgumentList 'Write-Host $env:USERNAME "
        "$env:USERPROFILE; wsl --update; wsl --install --no-launch; wsl -u root touch /root/mine' "
        "-Wait -WindowStyle Normal");
    QCOMPARE(elevated.exitCode, 0);
    QVERIFY2(host.consoleLog().contains(account + " C:\\Users\\" + account + "\r\n"),
             qPrintable(host.consoleLog()));
    // The WSL package belongs to the machine, so it counts as installed no matter which account
    // ran the window.
    QVERIFY(host.state().value(u"wsl").toObject().value(u"installed").toBool());
    // With a single account there is nothing more to tell apart. The remaining checks compare the
    // two accounts.
    if (administrator.isEmpty()) {
        QCOMPARE(host.distributionNames(), QStringList{"Ubuntu"});
        return;
    }
    // the administrator's Ubuntu, with its own files; the user's listing stays empty
    QCOMPARE(host.distributionNames(administrator), QStringList{"Ubuntu"});
    QVERIFY(host.distributionNames().isEmpty());
    QVERIFY(QFileInfo::exists(host.stateDir() + "/accounts/admin/distros/Ubuntu/root/mine"));
    // WSL is there, but the user has no distribution: the quiet listing is empty and succeeds,
    // unlike on a PC without WSL, where it prints the help and ends with 1.
    const Run listing = wsl({"--list", "--quiet"});
    QCOMPARE(listing.exitCode, 0);
    QCOMPARE(listing.out, QByteArray());
    QCOMPARE(wsl({"-u", "root", "true"}).exitCode, 255); // no distribution of the user's

    // the signed-in user's own install (not elevated): then the user has an Ubuntu of their own
    const Run own = powershell("Start-Process powershell -ArgumentList 'wsl --install "
                               "--no-launch' -PassThru -WindowStyle Normal | Wait-Process");
    QCOMPARE(own.exitCode, 0);
    QCOMPARE(host.distributionNames(), QStringList{"Ubuntu"});
    QCOMPARE(fromUtf16le(wsl({"--list", "--quiet"}).out), "Ubuntu\r\n");
    // The user's Ubuntu has the same name as the administrator's but a tree of its own, so the
    // file made in the elevated window is missing.
    QVERIFY(!QFileInfo::exists(host.distroPath("/root/mine")));
    // The user's install must leave the administrator's list as it was.
    QCOMPARE(host.distributionNames(administrator), QStringList{"Ubuntu"});
}

void TestWinsim::elevatedInstall_data() {
    QTest::addColumn<QString>("elevation");
    QTest::addColumn<QString>("features");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("installed");
    // The distribution expected afterwards; empty means none. It is separate from installed,
    // because the package can be there without one.
    QTest::addColumn<QString>("distro");
    QTest::newRow("accepted") << "accept"
                              << "enabled" << 0 << true << "Ubuntu";
    // The package is installed and the command ends with 0, yet no distribution appears while the
    // features are off. Success of the window therefore does not mean that commands can run in
    // WSL.
    QTest::newRow("accepted, features still off") << "accept"
                                                  << "disabled" << 0 << true << "";
    QTest::newRow("declined") << "decline"
                              << "enabled" << 1 << false << "";
}

void TestWinsim::elevatedInstall() {
    QFETCH(QString, elevation);
    QFETCH(QString, features);
    QFETCH(int, exitCode);
    QFETCH(bool, installed);
    QFETCH(QString, distro);
    SimHost host(SimHost::Preset::Fresh);
    host.editState([&](QJsonObject &s) {
        s["elevation"] = elevation;
        s["features"] = QJsonObject{{"VirtualMachinePlatform", features},
                                    {"Microsoft-Windows-Subsystem-Linux", features}};
    });

    const Run r = powershell(kInstallWindow);
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(host.state().value(u"wsl").toObject().value(u"installed").toBool(), installed);
    const QJsonArray list = distros(host);
    QCOMPARE(list.size(), distro.isEmpty() ? 0 : 1);
    if (elevation == "decline") {
        QCOMPARE(r.err, "Start-Process : This command cannot be run due to the error: The "
                        "operation was canceled by the user.\r\n");
        QCOMPARE(host.log().size(), 1); // no window opened
    } else {
        QVERIFY(host.consoleLog().startsWith("=== PowerShell window (Administrator): "));
        // One entry for --update and one for --install. The removal of the package in the same
        // window is done by cmdlets and does not call wsl.
        QCOMPARE(host.log("wsl").size(), 2);
    }
    if (!distro.isEmpty()) {
        QCOMPARE(list.at(0).toObject().value(u"name").toString(), distro);
        // The first distribution becomes the default, which the whoami below needs because it
        // names none with -d.
        QVERIFY(list.at(0).toObject().value(u"default").toBool());
        QCOMPARE(wsl({"-u", "root", "whoami"}).out, "root\n"); // the new distribution works
    }
}

void TestWinsim::powershellText_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("out");
    // Inside single quotes only the doubled quote is special: '' becomes one apostrophe, and $x
    // stays as it is.
    QTest::newRow("single quotes") << "Write-Output 'it''s $x'"
                                   << "it's $x\r\n";
    // The backtick makes the next character literal or special: `" is a quote, `t a tab and `` a
    // single backtick.
    QTest::newRow("backtick escapes") << "Write-Output \"a`\"b`tc``\""
                                      << "a\"b\tc`\r\n";
    QTest::newRow("doubled double quote") << "Write-Output \"say \"\"hi\"\"\""
                                          << "say \"hi\"\r\n";
    // The dot ends the variable's name, so it is printed after the value and not looked up as part
    // of it.
    QTest::newRow("variable in double quotes") << "Write-Output \"user=$env:USERNAME.\""
                                               << "user=demo.\r\n";
    // Pieces without a blank between them form one argument, whatever their quoting: a, then "b
    // c", "d" and demo join to "ab cddemo".
    QTest::newRow("bare word pieces") << "Write-Output a'b c'\"d\"$env:USERNAME"
                                      << "ab cddemo\r\n";
    // Semicolon and line break both separate statements. Write-Output would put each argument on
    // its own line, while Write-Host joins c and d with a blank.
    QTest::newRow("statements and new lines") << "Write-Output a; Write-Output b\nWrite-Host c d"
                                              << "a\r\nb\r\nc d\r\n";
    // The assignment catches the output, so nothing is printed at that point. The value holds no
    // line end, or the closing bracket would stand on the next line.
    QTest::newRow("assignment") << "$x = Write-Output 'v w'; Write-Host \"[$x]\""
                                << "[v w]\r\n";
    QTest::newRow("comment") << "Write-Output a # Write-Output b"
                             << "a\r\n";
    QTest::newRow("sleep takes its scaled time") << "sleep 10; Start-Sleep -Seconds 1"
                                                 << "";
}

void TestWinsim::powershellText() {
    QFETCH(QString, command);
    QFETCH(QString, out);
    SimHost host;
    const Run r = powershell(command);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(QString::fromUtf8(r.out), out);
}

// wslArgs are the arguments as they arrive at wsl, after PowerShell has built a command line from
// its own and the Windows rules have split it again. The two lists can differ: x"y goes out as it
// is, and its quote is lost in the splitting, which leaves xy.
void TestWinsim::powershellNativeArguments_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("wslArgs");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    // PowerShell puts double quotes around the argument because of the blanks. Both blanks are
    // kept all the way to the output, so bash receives the text as one word too.
    QTest::newRow("blank wrapped in quotes")
        << "wsl -u root echo 'a  b'" << QStringList{"-u", "root", "echo", "a  b"} << 0
        << QByteArray("a  b\n");
    // Windows PowerShell 5.1 passes an embedded quote unescaped
    QTest::newRow("embedded quote not escaped")
        << "wsl -u root echo 'x\"y'" << QStringList{"-u", "root", "echo", "xy"} << 1
        << QByteArray();
    // An empty argument leaves nothing on the command line, so wsl and echo never learn of it.
    QTest::newRow("empty argument dropped")
        << "wsl -u root echo '' z" << QStringList{"-u", "root", "echo", "z"} << 0
        << QByteArray("z\n");
    QTest::newRow("variable argument")
        << "wsl -u root echo $env:USERNAME" << QStringList{"-u", "root", "echo", "demo"} << 0
        << QByteArray("demo\n");
}

void TestWinsim::powershellNativeArguments() {
    QFETCH(QString, command);
    QFETCH(QStringList, wslArgs);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    SimHost host(SimHost::Preset::Wsl);
    const Run r = powershell(command);
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(r.out, out);
    // Compares the first wsl entry of the log with what should have arrived, separately from the
    // output. An argument spoilt on the way is so told apart from a wrong answer.
    QCOMPARE(host.log("wsl").value(0).args, wslArgs);
}

// Many rows place a wsl --shutdown before or inside the part that is refused. powershellRejects
// then checks that no wsl was logged, so the whole command must be examined before its first
// statement runs.
void TestWinsim::powershellRejects_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("error");
    QTest::newRow("unknown cmdlet") << "wsl --shutdown; Get-ChildItem"
                                    << "the command 'Get-ChildItem' is not supported";
    QTest::newRow("misspelt cmdlet") << "Start-Proces powershell -ArgumentList 'wsl --shutdown'"
                                     << "the command 'Start-Proces' is not supported";
    // The unsupported command hides in a double-quoted string, where $( ) is code. The check must
    // look into strings as well.
    QTest::newRow("unknown command in a sub-expression") << "wsl --shutdown \"$(whoami)\""
                                                         << "the command 'whoami' is not supported";
    QTest::newRow("script block") << "wsl --shutdown; Write-Output { wsl --shutdown }"
                                  << "a script block is not supported";
    QTest::newRow("loop") << "wsl --shutdown; foreach ($a in $b) { wsl --shutdown }"
                          << "the keyword 'foreach' is not supported";
    QTest::newRow("other operator") << "wsl --shutdown; if ($a -like 'x') { wsl --shutdown }"
                                    << "the operator '-like' is not supported";
    QTest::newRow("redirection") << "wsl --shutdown > out.txt"
                                 << "redirection is not supported";
    QTest::newRow("array argument") << "Start-Process powershell -ArgumentList 'a','b'"
                                    << "an array argument (',') is not supported";
    QTest::newRow("unterminated string") << "wsl --shutdown; Write-Output 'abc"
                                         << "The string is missing the terminator: '.";
    QTest::newRow("native command in a pipeline") << "Write-Output x | wsl --shutdown"
                                                  << "inside a pipeline is not supported";
    QTest::newRow("unknown parameter") << "Start-Sleep -Bogus 1"
                                       << "Start-Sleep : A parameter cannot be found that "
                                          "matches parameter name 'Bogus'.";
    // A parameter may be shortened as long as the beginning fits one name only. W fits both -Wait
    // and -WindowStyle.
    QTest::newRow("ambiguous parameter") << "Start-Process powershell -W"
                                         << "the parameter name 'W' is ambiguous";
    QTest::newRow("missing program") << "Start-Process notepad -Wait"
                                     << "The system cannot find the file specified.";
}

void TestWinsim::powershellRejects() {
    QFETCH(QString, command);
    QFETCH(QString, error);
    SimHost host(SimHost::Preset::Wsl);
    const Run r = powershell(command);
    QCOMPARE(r.exitCode, 1);
    // Searches for the message anywhere in the error, since PowerShell puts text of its own around
    // it.
    QVERIFY2(QString::fromUtf8(r.err).contains(error), r.err.constData());
    QVERIFY(host.log("wsl").isEmpty()); // refused before anything ran
}

namespace {

const QString kNoDistributions = QStringLiteral(
    "Windows Subsystem for Linux has no installed distributions.\r\n"
    "You can resolve this by installing a distribution with the instructions below:\r\n"
    "\r\n"
    "Use 'wsl.exe --list --online' to list available distributions\r\n"
    "and 'wsl.exe --install <Distro>' to install.\r\n");
// Serves two situations: as a note after the defaults of --status, which still ends with 0, and as
// the error of a command that cannot start, where an error code line follows and the exit code is
// 255.
const QString kEnableVirtualization = QStringLiteral(
    "WSL2 is unable to start since virtualization is not enabled on this machine.\r\n"
    "Please ensure the \"Virtual Machine Platform\" optional component is enabled and "
    "virtualization is turned on in your computer's firmware settings.\r\n"
    "\r\n"
    "Enable \"Virtual Machine Platform\" by running: wsl.exe --install --no-distribution\r\n"
    "\r\n"
    "For information please visit https://aka.ms/enablevirtualization\r\n");
const QString kWsl1NotSupported = QStringLiteral(
    "WSL1 is not supported with your current machine configuration.\r\n"
    "Please enable the \"Windows Subsystem for Linux\" optional component to use WSL1.\r\n");
// The %1 takes the argument that was refused. A listing adds an error code line after this text; a
// bad option before a command does not.
const QString kInvalidArgument =
    QStringLiteral("Invalid command line argument: %1\r\nPlease use 'wsl.exe --help' to get a "
                   "list of supported arguments.\r\n");
// Fits only the presets whose default distribution is Ubuntu-24.04. Without a distribution the
// first line is missing, as wslStatusNotes shows.
const QString kDefaults =
    QStringLiteral("Default Distribution: Ubuntu-24.04\r\nDefault Version: 2\r\n");

// Builds the features entry of the state; the rows use the values enabled, disabled, pending and
// absent. Some tests fetch a column with the same name, which hides this function there, so it is
// called while the rows are made.
QJsonObject features(const QString &platform, const QString &subsystem) {
    return {{"VirtualMachinePlatform", platform}, {"Microsoft-Windows-Subsystem-Linux", subsystem}};
}

// Returns an empty string for a name that is not in the list. That equals neither "Running" nor
// "Stopped", so a lost distribution fails the comparison.
QString distroState(const SimHost &host, const QString &name = QStringLiteral("Ubuntu-24.04")) {
    for (const QJsonValue &v : distros(host)) {
        if (v.toObject().value(u"name").toString() == name)
            return v.toObject().value(u"state").toString();
    }
    return {};
}

// Kills every simulated tool of this host that still runs (the hung ones, and the windows that
// wait for them): each logged process whose program is still the host's simulator.
void killSimulatedTools(const SimHost &host) {
    // Resolved through all links, because /proc gives the real path of a running program. The two
    // could not be compared otherwise.
    const QString simulator =
        QFileInfo(host.stateDir() + QStringLiteral("/bin/.winsim")).canonicalFilePath();
    for (const SimLogEntry &entry : host.log()) {
        // A logged process may have ended long ago and its id may belong to some other program
        // now. Only a process that still executes this host's simulator may be killed.
        const QString exe =
            QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry.pid)).symLinkTarget();
        // For an ended process exe is empty. If the simulator's path were empty as well, the two
        // would be equal, so that case is excluded first.
        if (!simulator.isEmpty() && exe == simulator)
            ::kill(pid_t(entry.pid), SIGKILL);
    }
}

// Whether the process runs (or sleeps) and has not ended.
bool isAlive(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const QByteArray state = line.mid(line.lastIndexOf(')') + 2, 1);
    return state != "Z" && state != "X";
}

// Creates the missing folders and writes the bytes as they are, without adding a line end. The
// file is closed when the function returns, so a tool started afterwards reads the full content. A
// failed check here is recorded but leaves only this helper, not the test that called it.
void writeDriveFile(const SimHost &host, const QString &windowsPath, const QByteArray &bytes) {
    const QString path = host.drivePath(windowsPath);
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The features check's launch text as the application sends it, for a script and a result file
// in a temporary folder: each path single-quoted for the elevated PowerShell (the script's
// wildcard characters escaped for '&'), escaped for the outer double-quoted string.
QString featuresLaunch(const QString &script, const QString &result) {
    // Doubles each apostrophe, which is how a single-quoted PowerShell string holds one: O'Brien
    // becomes O''Brien. The path is taken by value because replace() changes it in place.
    auto singleQuoted = [](QString path) { return path.replace('\'', QStringLiteral("''")); };
    // Puts a backtick before each character that is listed in specials and leaves all others
    // alone.
    auto escaped = [](const QString &path, const QString &specials) {
        QString out;
        for (const QChar c : path) {
            if (specials.contains(c))
                out += '`';
            out += c;
        }
        return out;
    };
    // Three layers, from the inside out: escape wildcards for '&', double the apostrophes for the
    // elevated PowerShell, then escape for the outer double-quoted string. [1] becomes `[1`] and
    // finally ``[1``]; $HOME becomes `$HOME. In another order, a later step would not cover the
    // backticks that an earlier one adds.
    const QString forCall = escaped(singleQuoted(escaped(script, "`[]*?")), "`$\"");
    // The result file is written through -LiteralPath, which knows no wildcards, so the innermost
    // layer is left out.
    const QString forOutFile = escaped(singleQuoted(result), "`$\"");
    // The outer PowerShell uses the result path itself, single-quoted just once, to read and
    // remove the file. In the elevated text each path also stands between escaped double quotes,
    // so a blank in it does not split the elevated command line. The file is the only way back,
    // since the output of the window does not reach the caller.
    return "$tempFile = '" + singleQuoted(result) +
           "'; Start-Process powershell -ArgumentList \"-NoProfile -ExecutionPolicy Bypass "
           "-Command & `\"'" +
           forCall + "'`\" | Out-File -LiteralPath `\"'" + forOutFile +
           "'`\" -Encoding UTF8\" -Verb RunAs -WindowStyle Normal -Wait; Start-Sleep -Seconds 1; "
           "$featureState = (Get-Content -LiteralPath $tempFile); Write-Host $featureState; "
           "Remove-Item -LiteralPath $tempFile -ErrorAction SilentlyContinue";
}

// A stand-in for the features script: where it runs, and whether it runs elevated.
const QByteArray kWhereScript =
    "$f = Get-WindowsOptionalFeature -Online -FeatureName VirtualMachinePlatform\r\n"
    "Write-Output \"$(Get-Location) $($f.State)\"\r\n";

} // namespace

void TestWinsim::wslErrorsOnStandardOutput_data() {
    QTest::addColumn<SimHost::Preset>("preset");
    QTest::addColumn<QJsonObject>("change"); // top-level entries of state.json
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");

    const auto ready = SimHost::Preset::Wsl;
    const QJsonObject none;
    // A wrong option in front of a command gives the message alone. The same option in a listing,
    // in the next row, also brings the line with the error code.
    QTest::newRow("unknown option before the command")
        << ready << none << QStringList{"--bogus", "x"} << 255 << kInvalidArgument.arg("--bogus");
    QTest::newRow("unknown option of a listing")
        << ready << none << QStringList{"--list", "--bogus"} << 255
        << kInvalidArgument.arg("--bogus") + "Error code: Wsl/E_INVALIDARG\r\n";
    QTest::newRow("no distribution to run in")
        << ready << QJsonObject{{"distros", QJsonArray()}} << QStringList{"-u", "root", "true"}
        << 255 << kNoDistributions;
    // The expected text is the same whether the unknown name comes with -d or with --terminate.
    const QString notFound = QStringLiteral("There is no distribution with the supplied name.\r\n"
                                            "Error code: Wsl/Service/WSL_E_DISTRO_NOT_FOUND\r\n");
    QTest::newRow("unknown distribution")
        << ready << none << QStringList{"-d", "Nowhere", "true"} << 255 << notFound;
    QTest::newRow("unknown distribution to terminate")
        << ready << none << QStringList{"--terminate", "Nowhere"} << 255 << notFound;
    QTest::newRow("Virtual Machine Platform off")
        << ready << QJsonObject{{"features", features("disabled", "enabled")}}
        << QStringList{"-u", "root", "true"} << 255
        << kEnableVirtualization + "Error code: Wsl/Service/CreateInstance/CreateVm/HCS/"
                                   "HCS_E_HYPERV_NOT_INSTALLED\r\n";
    QTest::newRow("unknown user") << ready << none << QStringList{"-u", "nobody-here", "true"}
                                  << 255 << "User not found.\r\n";
    // Without WSL the arguments do not matter: the three rows ask for quite different things and
    // get the same help with exit code 1.
    const QString installHelp =
        QStringLiteral("Windows Subsystem for Linux is not installed. You can install by running "
                       "'wsl.exe --install'.\r\n");
    QTest::newRow("no WSL: status")
        << SimHost::Preset::Fresh << none << QStringList{"--status"} << 1 << installHelp;
    QTest::newRow("no WSL: listing")
        << SimHost::Preset::Fresh << none << QStringList{"--list", "--quiet"} << 1 << installHelp;
    QTest::newRow("no WSL: running a command")
        << SimHost::Preset::Fresh << none << QStringList{"-u", "root", "true"} << 1 << installHelp;
}

void TestWinsim::wslErrorsOnStandardOutput() {
    QFETCH(SimHost::Preset, preset);
    QFETCH(QJsonObject, change);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    SimHost host(preset);
    // Each entry of the row replaces the top-level entry of that name completely. Entries that the
    // row does not name keep the values of the preset.
    host.editState([&](QJsonObject &s) {
        for (auto it = change.begin(); it != change.end(); ++it)
            s[it.key()] = it.value();
    });
    const Run r = wsl(args);
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(fromUtf16le(r.out), out);
    // wsl reports its own failures on standard output, so a caller that reads only standard error
    // would find nothing.
    QCOMPARE(r.err, QByteArray());
}

void TestWinsim::wslStatusNotes_data() {
    QTest::addColumn<QJsonObject>("features");
    QTest::addColumn<bool>("withDistribution");
    QTest::addColumn<QString>("out");
    QTest::newRow("ready") << features("enabled", "enabled") << true << kDefaults;
    // Without a distribution the line about the default one disappears, while the default version
    // is still printed.
    QTest::newRow("no distribution")
        << features("enabled", "enabled") << false << "Default Version: 2\r\n";
    QTest::newRow("platform off") << features("disabled", "enabled") << true
                                  << kDefaults + kEnableVirtualization;
    // A feature that waits for the restart does not work yet, so the note is the same as for one
    // that is off.
    QTest::newRow("platform waiting for the restart")
        << features("pending", "enabled") << true << kDefaults + kEnableVirtualization;
    QTest::newRow("subsystem off")
        << features("enabled", "disabled") << true << kDefaults + kWsl1NotSupported;
    // When both notes apply, the one about WSL 1 comes first. Here too, "pending" counts as not
    // enabled.
    QTest::newRow("both off, no distribution")
        << features("disabled", "pending") << false
        << "Default Version: 2\r\n" + kWsl1NotSupported + kEnableVirtualization;
}

void TestWinsim::wslStatusNotes() {
    QFETCH(QJsonObject, features);
    QFETCH(bool, withDistribution);
    QFETCH(QString, out);
    SimHost host(SimHost::Preset::Wsl);
    host.editState([&](QJsonObject &s) {
        s["features"] = features;
        if (!withDistribution)
            s["distros"] = QJsonArray();
    });
    const Run r = wsl({"--status"});
    // The notes do not change the exit code, so a caller has to read the text to learn that WSL 2
    // cannot start.
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(fromUtf16le(r.out), out);
    QCOMPARE(r.err, QByteArray());
}

void TestWinsim::listingsWithoutDistributions_data() {
    QTest::addColumn<QString>("distro");          // the only (default, stopped) one; empty: none
    QTest::addColumn<int>("noneRunningExitCode"); // wsl.listings.noneRunningExitCode; 1: unset
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    // Only the quiet listing treats an empty list as success. The plain and the verbose one, in
    // the rows below, print the instructions and end with 255.
    QTest::newRow("quiet, none") << "" << 1 << QStringList{"--list", "--quiet"} << 0 << "";
    QTest::newRow("plain, none") << "" << 1 << QStringList{"--list"} << 255 << kNoDistributions;
    QTest::newRow("verbose, none")
        << "" << 1 << QStringList{"--list", "--verbose"} << 255 << kNoDistributions;
    QTest::newRow("short verbose, none")
        << "" << 1 << QStringList{"-l", "-v"} << 255 << kNoDistributions;
    // Nothing is printed, not even an explanation; 255 is the only sign. It is the same whether no
    // distribution is installed or merely none is running.
    QTest::newRow("running quiet, none installed")
        << "" << 1 << QStringList{"--list", "--running", "--quiet"} << 255 << "";
    QTest::newRow("running quiet, none running")
        << "Debian" << 1 << QStringList{"--list", "--running", "--quiet"} << 255 << "";
    QTest::newRow("running quiet, none running, newer release")
        << "Debian" << 0 << QStringList{"--list", "--running", "--quiet"} << 0 << "";
    // The setting of the row above concerns the quiet form alone: with 0 set here too, the form
    // with text still ends with 255.
    QTest::newRow("running, none running") << "Debian" << 0 << QStringList{"--list", "--running"}
                                           << 255 << "There are no running distributions.\r\n";
    // the name column is four wider than the longest name (or "NAME")
    const QString debian = QStringLiteral("  NAME      STATE           VERSION\r\n"
                                          "* Debian    Stopped         2\r\n");
    // The name column is 10 wide here: 6 for "Debian" and 4 more, so the heading NAME is followed
    // by 6 blanks.
    QTest::newRow("verbose, short name")
        << "Debian" << 1 << QStringList{"--list", "--verbose"} << 0 << debian;
    QTest::newRow("verbose lists stopped ones even with --running")
        << "Debian" << 1 << QStringList{"--list", "--running", "--verbose"} << 0 << debian;
}

void TestWinsim::listingsWithoutDistributions() {
    QFETCH(QString, distro);
    QFETCH(int, noneRunningExitCode);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    SimHost host(SimHost::Preset::Wsl);
    host.editState([&](QJsonObject &s) {
        QJsonArray list;
        if (!distro.isEmpty())
            list.append(QJsonObject{{"name", distro},
                                    {"version", 2},
                                    {"state", "Stopped"},
                                    {"default", true},
                                    {"versionId", "12"}});
        s["distros"] = list;
        // A value of 1 in the row stands for leaving the setting out, which tests the behaviour
        // that holds without it.
        if (noneRunningExitCode != 1) {
            // Works on a copy of the wsl entry and puts it back, so its other settings, such as
            // installed, are kept.
            QJsonObject wsl = s.value(u"wsl").toObject();
            wsl["listings"] = QJsonObject{{"noneRunningExitCode", noneRunningExitCode}};
            s["wsl"] = wsl;
        }
    });
    const Run r = wsl(args);
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(fromUtf16le(r.out), out);
    QCOMPARE(r.err, QByteArray());
}

void TestWinsim::displayLanguage_data() {
    QTest::addColumn<QString>("language");  // state.wsl.displayLanguage; null: not set
    QTest::addColumn<QString>("situation"); // of the simulated PC
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // wsl's message (UTF-16LE without WSL_UTF8, else UTF-8)

    // A command that does nothing but needs a running distribution, so any output comes from wsl
    // itself.
    const QStringList runTrue{"-u", "root", "true"};
    QTest::newRow("default: English") << QString() << "no distribution" << runTrue << 255
                                      << "Windows Subsystem for Linux has no installed "
                                         "distributions.\r\nYou can resolve this by installing a "
                                         "distribution with the instructions below:\r\n\r\nUse "
                                         "'wsl.exe --list --online' to list available "
                                         "distributions\r\nand 'wsl.exe --install <Distro>' to "
                                         "install.\r\n";
    // The sentence and the label before the code are translated. The code itself stays the same in
    // each language, so a caller can rely on it.
    QTest::newRow("ru: unknown distribution")
        << "ru"
        << "" << QStringList{"-d", "Nope", "true"} << 255
        << "Отсутствует распределение с указанным именем.\r\n"
           "Код ошибки: Wsl/Service/WSL_E_DISTRO_NOT_FOUND\r\n";
    QTest::newRow("ru: status with Virtual Machine Platform off")
        << "ru"
        << "virtualization off" << QStringList{"--status"} << 0
        << "Дистрибутив по умолчанию: Ubuntu-24.04\r\nВерсия по умолчанию: 2\r\n"
           "Не удалось запустить WSL2, так как на этом компьютере не включена виртуализация.\r\n"
           "Убедитесь, что дополнительный компонент \"Платформа виртуальной машины\" включен и "
           "виртуализация включена в параметрах встроенного ПО компьютера.\r\n\r\n"
           "Включите \"Платформу виртуальной машины\", выстроив команду: wsl.exe --install "
           "--no-distribution\r\n\r\n"
           "Дополнительные сведения см. в https://aka.ms/enablevirtualization\r\n";
    QTest::newRow("el: invalid argument")
        << "el"
        << "" << QStringList{"--list", "--bogus"} << 255
        << "Μη έγκυρο όρισμα γραμμής εντολών: --bogus\r\n"
           "Χρησιμοποιήστε το 'wsl.exe --help' για να δείτε τη λίστα των υποστηριζόμενων "
           "ορισμάτων.\r\nΚωδικός σφάλματος: Wsl/E_INVALIDARG\r\n";
    QTest::newRow("el: status with WSL 1 missing")
        << "el"
        << "wsl1 off" << QStringList{"--status"} << 0
        << "Προεπιλεγμένη διανομή: Ubuntu-24.04\r\nΠροεπιλεγμένη έκδοση: 2\r\n"
           "Το WSL1 δεν υποστηρίζεται με την τρέχουσα διαμόρφωση του υπολογιστή σας.\r\n"
           "Ενεργοποιήστε το προαιρετικό στοιχείο \"Υποσύστημα Windows για Linux\" για να "
           "χρησιμοποιήσετε το WSL1.\r\n";
    // The text is the same kind of note as for the status, but here the command cannot run: an
    // error code line is added and the exit code is 255 instead of 0.
    QTest::newRow("zh: virtualization off when a command runs")
        << "zh"
        << "virtualization off" << runTrue << 255
        << "WSL2 无法启动，因为此计算机上未启用虚拟化。\r\n"
           "请确保计算机固件设置中“虚拟机平台”可选组件已启用，且虚拟化已开启。\r\n\r\n"
           "通过运行以下命令启用“虚拟机平台”: wsl.exe --install --no-distribution\r\n\r\n"
           "有关信息，请访问 https://aka.ms/enablevirtualization\r\n"
           "错误代码: Wsl/Service/CreateInstance/CreateVm/HCS/HCS_E_HYPERV_NOT_INSTALLED\r\n";
    QTest::newRow("zh: no running distribution")
        << "zh"
        << "" << QStringList{"--list", "--running"} << 255 << "没有正在运行的分发。\r\n";
    QTest::newRow("zh: unknown user")
        << "zh"
        << "" << QStringList{"-u", "nobody2", "true"} << 255 << "找不到用户。\r\n";
    // the inbox wsl.exe: its help, always in UTF-16LE, exit 1
    QTest::newRow("ru: WSL not installed")
        << "ru"
        << "not installed" << QStringList{"--status"} << 1
        << "Подсистема Windows для Linux не установлена. Ее можно установить, выполнив команду "
           "'wsl.exe --install'.\r\n";
    QTest::newRow("el: WSL not installed")
        << "el"
        << "not installed" << runTrue << 1
        << "Το Υποσύστημα Windows για Linux δεν είναι εγκατεστημένο. Μπορείτε να το "
           "εγκαταστήσετε εκτελώντας 'wsl.exe --install'.\r\n";
    QTest::newRow("zh: WSL not installed")
        << "zh"
        << "not installed" << QStringList{"--list", "--quiet"} << 1
        << "未安装适用于 Linux 的 Windows 子系统。可以通过运行 'wsl.exe --install' 进行安装。\r\n";
}

void TestWinsim::displayLanguage() {
    QFETCH(QString, language);
    QFETCH(QString, situation);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    // Runs each row twice, without and with WSL_UTF8, on a new host each time. The text must be
    // the same in both; only its encoding may differ.
    for (const bool utf8 : {false, true}) {
        SimHost host(SimHost::Preset::Wsl);
        // Null, not empty, marks the row that leaves the language at its default.
        if (!language.isNull())
            host.setWslDisplayLanguage(language);
        // Turns the row's situation into entries of the state; an empty one leaves the preset as
        // it is. For "not installed" the whole wsl entry is replaced, which would also drop the
        // language set above, so it is written again there.
        host.editState([&situation, &language](QJsonObject &state) {
            QJsonObject features = state.value(u"features").toObject();
            if (situation == u"no distribution"_qs)
                state[u"distros"_qs] = QJsonArray();
            else if (situation == u"virtualization off"_qs)
                features[u"VirtualMachinePlatform"_qs] = u"disabled"_qs;
            else if (situation == u"wsl1 off"_qs)
                features[u"Microsoft-Windows-Subsystem-Linux"_qs] = u"disabled"_qs;
            else if (situation == u"not installed"_qs)
                state[u"wsl"_qs] =
                    QJsonObject{{u"installed"_qs, false}, {u"displayLanguage"_qs, language}};
            // features is a copy, so the change made above counts only once it is stored here. For
            // the situations that do not touch it, this writes back what was there.
            state[u"features"_qs] = features;
        });
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The environment of the test run may already contain the variable. Without the removal,
        // the first pass would not test the case where it is unset.
        environment.remove("WSL_UTF8");
        if (utf8)
            environment.insert("WSL_UTF8", "1");
        const Run r = run("wsl", args, environment);
        QCOMPARE(r.exitCode, exitCode);
        const bool inboxHelp = situation == u"not installed"_qs;
        // The help of the inbox wsl.exe ignores WSL_UTF8 and stays UTF-16LE in both passes. All
        // other messages follow the variable.
        QCOMPARE(r.out, utf8 && !inboxHelp ? out.toUtf8() : utf16le(out));
        QCOMPARE(r.err, QByteArray());
    }
}

void TestWinsim::wslUtf8_data() {
    QTest::addColumn<QString>("value"); // of WSL_UTF8 in wsl's environment; null: unset
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    const QString unset;
    QTest::newRow("status, 1") << "1" << QStringList{"--status"} << 0 << kDefaults.toUtf8();
    QTest::newRow("status, unset") << unset << QStringList{"--status"} << 0 << utf16le(kDefaults);
    // Only the value 1 switches to UTF-8. "0" and, in the next row, "true" leave the output in
    // UTF-16LE, just like an unset variable.
    QTest::newRow("status, 0") << "0" << QStringList{"--status"} << 0 << utf16le(kDefaults);
    QTest::newRow("status, true") << "true" << QStringList{"--status"} << 0 << utf16le(kDefaults);
    QTest::newRow("listing, 1") << "1" << QStringList{"--list", "--quiet"} << 0
                                << QByteArray("Ubuntu-24.04\r\n");
    QTest::newRow("error, 1") << "1" << QStringList{"--set-default", "Nowhere"} << 255
                              << QByteArray("There is no distribution with the supplied name.\r\n"
                                            "Error code: Wsl/Service/WSL_E_DISTRO_NOT_FOUND\r\n");
    // what a Linux program prints passes unchanged
    const QStringList printf = {"-u", "root", "printf", "'Zo\\303\\253\\n'"};
    // The single quotes are for bash and keep the backslashes for printf, which turns the octal
    // 303 and 253 into the bytes C3 and AB, the UTF-8 form of ë. If wsl converted this output, the
    // two rows would differ.
    QTest::newRow("Linux output, 1") << "1" << printf << 0 << QByteArray("Zo\xc3\xab\n");
    QTest::newRow("Linux output, unset") << unset << printf << 0 << QByteArray("Zo\xc3\xab\n");
}

void TestWinsim::wslUtf8() {
    QFETCH(QString, value);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    SimHost host(SimHost::Preset::Wsl);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("WSL_UTF8");
    // Null leaves the variable out entirely, which is a different case from setting it to some
    // text.
    if (!value.isNull())
        environment.insert("WSL_UTF8", value);
    const Run r = run("wsl", args, environment);
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(r.out, out);
    QCOMPARE(r.err, QByteArray());
}

void TestWinsim::coldStart() {
    SimHost host(SimHost::Preset::Wsl);
    host.setColdStartSeconds(2);

    const Run first = wsl({"-u", "root", "true"});
    QCOMPARE(first.exitCode, 0);
    // The first command has to start the distribution, so it takes at least the two seconds set
    // above.
    QVERIFY2(first.elapsedMs >= 2000, qPrintable(QString::number(first.elapsedMs)));
    QCOMPARE(distroState(host), "Running");
    const Run second = wsl({"-u", "root", "true"});
    // The distribution runs by now, so the delay must not occur again.
    QVERIFY2(second.elapsedMs < 2000, qPrintable(QString::number(second.elapsedMs)));

    // after a shutdown it boots again; commands that come meanwhile wait for the same boot
    QCOMPARE(wsl({"--shutdown"}).exitCode, 0);
    QElapsedTimer timer;
    timer.start();
    // Both are started before either is waited for, so the second arrives while the first is still
    // starting the distribution.
    QProcess a, b;
    a.start("wsl", {"-u", "root", "true"});
    b.start("wsl", {"-u", "root", "true"});
    QVERIFY(a.waitForFinished(20000));
    QVERIFY(b.waitForFinished(20000));
    const qint64 both = timer.elapsed();
    QCOMPARE(a.exitCode(), 0);
    QCOMPARE(b.exitCode(), 0);
    // One shared start takes two seconds. Two starts in a row would need at least four, so the
    // upper bound shows that the commands waited for the same one.
    QVERIFY2(both >= 2000 && both < 4000, qPrintable(QString::number(both)));
    QCOMPARE(distroState(host), "Running");
}

// These commands ask or change the WSL service and need no Linux, so the distribution must still
// be stopped afterwards.
void TestWinsim::commandsThatBootNothing_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("status") << QStringList{"--status"};
    QTest::newRow("version") << QStringList{"--version"};
    QTest::newRow("help") << QStringList{"--help"};
    QTest::newRow("listing") << QStringList{"--list", "--verbose"};
    QTest::newRow("quiet listing") << QStringList{"--list", "--quiet"};
    QTest::newRow("set default") << QStringList{"--set-default", "Ubuntu-24.04"};
    QTest::newRow("set default version") << QStringList{"--set-default-version", "2"};
    QTest::newRow("shutdown") << QStringList{"--shutdown"};
    QTest::newRow("terminate") << QStringList{"--terminate", "Ubuntu-24.04"};
}

void TestWinsim::commandsThatBootNothing() {
    QFETCH(QStringList, args);
    SimHost host(SimHost::Preset::Wsl);
    // Longer than any of these commands should take. One that started the distribution would need
    // at least these five seconds and fail the time check, even before its state is looked at.
    host.setColdStartSeconds(5);
    const Run r = wsl(args);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.elapsedMs < 5000, qPrintable(QString::number(r.elapsedMs)));
    QCOMPARE(distroState(host), "Stopped");
}

void TestWinsim::wslHangs_data() {
    QTest::addColumn<bool>("serviceHung");
    QTest::addColumn<QJsonObject>("fault"); // empty: none
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    // Whether the program must still run after a while. For false it must end by itself with exit
    // code 0.
    QTest::addColumn<bool>("hangs");

    const QJsonObject none;
    // The same shutdown one level deeper: PowerShell opens a window, the window runs wsl, and the
    // caller waits with -Wait for all of it.
    const QStringList inWindow = {"-Command",
                                  "Start-Process powershell -ArgumentList 'wsl --shutdown' -Wait"};
    QTest::newRow("hung service: status")
        << true << none << "wsl" << QStringList{"--status"} << true;
    QTest::newRow("hung service: listing")
        << true << none << "wsl" << QStringList{"--list", "--quiet"} << true;
    QTest::newRow("hung service: shutdown")
        << true << none << "wsl" << QStringList{"--shutdown"} << true;
    QTest::newRow("hung service: set default")
        << true << none << "wsl" << QStringList{"--set-default", "Ubuntu-24.04"} << true;
    QTest::newRow("hung service: install")
        << true << none << "wsl" << QStringList{"--install"} << true;
    QTest::newRow("hung service: a command")
        << true << none << "wsl" << QStringList{"-u", "root", "true"} << true;
    // --version and --help need no answer from the service, so they still work while it hangs.
    // They cannot be used to find out whether WSL is responsive.
    QTest::newRow("hung service: version answers")
        << true << none << "wsl" << QStringList{"--version"} << false;
    QTest::newRow("hung service: help answers")
        << true << none << "wsl" << QStringList{"--help"} << false;
    QTest::newRow("hung service: native command of PowerShell")
        << true << none << "powershell" << QStringList{"-Command", "wsl --status"} << true;
    QTest::newRow("hung service: in a window") << true << none << "powershell" << inWindow << true;

    // argsPrefix limits the fault to commands that begin with --shutdown. The row with --status
    // shows that others are not affected.
    const QJsonObject shutdownHangs{
        {"tool", "wsl"}, {"argsPrefix", QJsonArray{"--shutdown"}}, {"hang", true}};
    QTest::newRow("fault: shutdown")
        << false << shutdownHangs << "wsl" << QStringList{"--shutdown"} << true;
    QTest::newRow("fault: other commands answer")
        << false << shutdownHangs << "wsl" << QStringList{"--status"} << false;
    QTest::newRow("fault: in a window")
        << false << shutdownHangs << "powershell" << inWindow << true;
    // A fault acts before wsl looks at its options, so it can stop even the command that a hung
    // service leaves alone.
    QTest::newRow("fault: even the version")
        << false << QJsonObject{{"tool", "wsl"}, {"args", QJsonArray{"--version"}}, {"hang", true}}
        << "wsl" << QStringList{"--version"} << true;
}

void TestWinsim::wslHangs() {
    QFETCH(bool, serviceHung);
    QFETCH(QJsonObject, fault);
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(bool, hangs);
    SimHost host(SimHost::Preset::Wsl);
    host.setWslServiceHung(serviceHung);
    if (!fault.isEmpty())
        addFaultEntry(host, fault);

    QProcess process;
    // Declared after the host and the process, so it runs before both are destroyed and on every
    // way out of the function. Killing only the started program would leave a hung wsl or window
    // behind it, so the tools in the log are killed first.
    const auto cleanUp = qScopeGuard([&] {
        killSimulatedTools(host);
        process.kill();
        process.waitForFinished(5000);
    });
    process.start(program, args);
    QVERIFY(process.waitForStarted(5000));
    if (!hangs) {
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitCode(), 0);
        return;
    }
    // wsl has started, and neither it nor the program that runs it ends
    QTRY_VERIFY_WITH_TIMEOUT(!host.log("wsl").isEmpty(), 10000);
    // 700 ms without an end is taken as hanging. The wait begins only after wsl has appeared in
    // the log, so a slow start does not count towards it.
    QVERIFY(!process.waitForFinished(700));
    // The wsl process itself must still be there. Otherwise a PowerShell that hangs for a reason
    // of its own would pass too.
    QVERIFY(isAlive(host.log("wsl").first().pid));
}

void TestWinsim::elevatedWindowFolderAndEnvironment_data() {
    QTest::addColumn<bool>("elevated");
    // The lines of the probe file. The first is the folder; the others begin with a letter for the
    // variable, so an unset one still leaves a line: "u" alone means that WSL_UTF8 had no value.
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("elevated: System32 and the user's environment")
        << true
        << QStringList{"C:\\Windows\\System32", "tC:\\Users\\demo\\AppData\\Local\\Temp", "u", "c",
                       "pC:\\Users\\demo"};
    // Without elevation the window inherits what the caller changed: the other TEMP, WSL_UTF8 and
    // the extra variable. In the elevated row above, none of these arrives.
    QTest::newRow("not elevated: the caller's folder and environment")
        << false
        << QStringList{"C:\\Program Files\\Orvane Gridloom Setup", "tC:\\Changed", "u1", "cyes",
                       "pC:\\Users\\demo"};
}

void TestWinsim::elevatedWindowFolderAndEnvironment() {
    QFETCH(bool, elevated);
    QFETCH(QStringList, lines);
    // setWorkingFolder() changes the current folder of this process. The inner block ends the life
    // of the host, so that the last line can check that the old folder is back.
    const QString before = QDir::currentPath();
    {
        SimHost host(SimHost::Preset::Wsl);
        host.setWorkingFolder("C:\\Program Files\\Orvane Gridloom Setup");
        // Three changes that exist only in the caller's environment: a different value for a known
        // variable and two additional ones.
        QProcessEnvironment caller = QProcessEnvironment::systemEnvironment();
        caller.insert("TEMP", "C:\\Changed");
        caller.insert("WSL_UTF8", "1");
        caller.insert("ORVANE_CALLER_ONLY", "yes");

        // The probe file lies on drive C, because the output of a window does not come back to the
        // caller.
        const QString out = QStringLiteral(" | Out-File -FilePath C:\\probe.txt -Encoding ASCII");
        // The first command creates the file and the others append, so their order is the order of
        // the expected lines. The text is put between single quotes below and must not contain one
        // itself; the quotes leave the variables for the window to expand.
        const QString child = "Get-Location" + out + "; Write-Output t$env:TEMP" + out +
                              " -Append; Write-Output u$env:WSL_UTF8" + out +
                              " -Append; Write-Output c$env:ORVANE_CALLER_ONLY" + out +
                              " -Append; Write-Output p$env:USERPROFILE" + out + " -Append";
        const Run r = run("powershell",
                          {"-Command", "Start-Process powershell -ArgumentList '" + child +
                                           "' -Wait" + (elevated ? " -Verb RunAs" : "")},
                          caller);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exitCode, 0);
        QFile probe(host.drivePath("C:\\probe.txt"));
        QVERIFY(probe.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromLatin1(probe.readAll()), lines.join("\r\n") + "\r\n");

        const QString folder =
            elevated ? "C:\\Windows\\System32" : "C:\\Program Files\\Orvane Gridloom Setup";
        const QList<SimLogEntry> windows = host.log("powershell");
        QCOMPARE(windows.size(), 2);
        // The log holds folders as paths of this Linux, so the Windows folder is translated and
        // its links are resolved before the comparison.
        QCOMPARE(windows.at(1).cwd, QFileInfo(host.drivePath(folder)).canonicalFilePath());
    }
    QCOMPARE(QDir::currentPath(), before); // the SimHost went back
}

void TestWinsim::powershellPaths_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");       // the start of the error; empty: none
    QTest::addColumn<QVariantMap>("files"); // afterwards: content, or null for no file

    // An empty map: the row checks no files afterwards.
    const QVariantMap same;
    // A null value in the map means that the file must not exist, which is different from an empty
    // file.
    const QVariant gone;
    // As a pattern, [a] stands for one character out of the set, here just a. The path therefore
    // names the file in the folder a and not the one in the folder [a].
    QTest::newRow("-Path: brackets match a set")
        << "Get-Content -Path 'C:\\w\\[a]\\f.txt'" << 0 << "wild-a\r\n"
        << "" << same;
    QTest::newRow("positional path") << "Get-Content 'C:\\w\\[a]\\f.txt'" << 0 << "wild-a\r\n"
                                     << "" << same;
    QTest::newRow("-LiteralPath") << "Get-Content -LiteralPath 'C:\\w\\[a]\\f.txt'" << 0
                                  << "literal\r\n"
                                  << "" << same;
    // -PSPath and, in the next row, -LP are other names of -LiteralPath, so both read the file in
    // the folder with brackets.
    QTest::newRow("-PSPath") << "Get-Content -PSPath 'C:\\w\\[a]\\f.txt'" << 0 << "literal\r\n"
                             << "" << same;
    QTest::newRow("-LP") << "Get-Content -LP 'C:\\w\\[a]\\f.txt'" << 0 << "literal\r\n"
                         << "" << same;
    QTest::newRow("backticks escape brackets")
        << "Get-Content -Path 'C:\\w\\`[a`]\\f.txt'" << 0 << "literal\r\n"
        << "" << same;
    // Double quotes already use up one level: `` becomes a single backtick, which then escapes the
    // bracket as in the row before.
    QTest::newRow("doubled backticks in double quotes")
        << "Get-Content -Path \"C:\\w\\``[a``]\\f.txt\"" << 0 << "literal\r\n"
        << "" << same;
    // The order is part of the result: '[' sorts before 'a', so the file of the folder [a] is
    // printed first.
    QTest::newRow("star matches both folders")
        << "Get-Content 'C:\\w\\*\\f.txt'" << 0 << "literal\r\nwild-a\r\n"
        << "" << same;
    // This file already ends with a line end, and the output still has just one, while the files
    // without one get it added: Get-Content works in lines.
    QTest::newRow("no wildcard characters") << "Get-Content 'C:\\w\\plain.txt'" << 0 << "plain\r\n"
                                            << "" << same;
    QTest::newRow("no match") << "Get-Content 'C:\\w\\[b]\\f.txt'" << 1 << ""
                              << "Get-Content : Cannot find path 'C:\\w\\[b]\\f.txt' because it "
                                 "does not exist."
                              << same;
    QTest::newRow("-Path and -LiteralPath")
        << "Get-Content -Path 'C:\\w\\a\\f.txt' -LiteralPath 'C:\\w\\a\\f.txt'" << 1 << ""
        << "Get-Content : Parameter set cannot be resolved using the specified named parameters."
        << same;
    // The pattern removes the file in the folder a. The file whose path looks exactly like the
    // argument stays, which the literal form in the next row turns round.
    QTest::newRow("Remove-Item -Path removes the match")
        << "Remove-Item -Path 'C:\\w\\[a]\\f.txt'" << 0 << ""
        << "" << QVariantMap{{"C:\\w\\a\\f.txt", gone}, {"C:\\w\\[a]\\f.txt", "literal"}};
    QTest::newRow("Remove-Item -LiteralPath")
        << "Remove-Item -LiteralPath 'C:\\w\\[a]\\f.txt'" << 0 << ""
        << "" << QVariantMap{{"C:\\w\\a\\f.txt", "wild-a"}, {"C:\\w\\[a]\\f.txt", gone}};
    QTest::newRow("Remove-Item, no match")
        << "Remove-Item 'C:\\w\\[b]\\f.txt'" << 1 << ""
        << "Remove-Item : Cannot find path 'C:\\w\\[b]\\f.txt' because it does not exist." << same;
    // A pattern can only choose a file that exists, so no new one is created. Both folders are
    // checked, since a wrong reading of the path would leave it in one of them.
    QTest::newRow("Out-File -FilePath: a new file with brackets")
        << "Write-Output x | Out-File -FilePath 'C:\\w\\[a]\\new.txt' -Encoding ASCII" << 1 << ""
        << "Out-File : Cannot perform operation because the wildcard path C:\\w\\[a]\\new.txt did "
           "not resolve to a file."
        << QVariantMap{{"C:\\w\\[a]\\new.txt", gone}, {"C:\\w\\a\\new.txt", gone}};
    QTest::newRow("Out-File -FilePath writes the match")
        << "Write-Output x | Out-File -FilePath 'C:\\w\\[a]\\f.txt' -Encoding ASCII" << 0 << ""
        << "" << QVariantMap{{"C:\\w\\a\\f.txt", "x\r\n"}, {"C:\\w\\[a]\\f.txt", "literal"}};
    QTest::newRow("Out-File -LiteralPath")
        << "Write-Output x | Out-File -LiteralPath 'C:\\w\\[a]\\new.txt' -Encoding ASCII" << 0 << ""
        << "" << QVariantMap{{"C:\\w\\[a]\\new.txt", "x\r\n"}};
    QTest::newRow("Out-File, several matches")
        << "Write-Output x | Out-File -FilePath 'C:\\w\\*\\f.txt'" << 1 << ""
        << "Out-File : Cannot perform operation because the path resolved to more than one file."
        << same;
    // The call operator reads its path as a pattern too. It leads to the folder a, where no script
    // lies, although one exists under the literal name.
    QTest::newRow("& with brackets finds no script")
        << "& 'C:\\w\\[a]\\s.ps1'" << 1 << ""
        << "C:\\w\\[a]\\s.ps1 : The term 'C:\\w\\[a]\\s.ps1' is not recognized as the name of a "
           "cmdlet, function, script file, or operable program."
        << same;
    QTest::newRow("& with escaped brackets") << "& 'C:\\w\\`[a`]\\s.ps1'" << 0 << "script-ran\r\n"
                                             << "" << same;
}

void TestWinsim::powershellPaths() {
    QFETCH(QString, command);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QVariantMap, files);
    SimHost host;
    // The folders [a] and a are a pair: the pattern [a] matches the second, the literal name only
    // the first. Different contents show which one a command has used. The script lies only in the
    // folder with brackets.
    writeDriveFile(host, "C:\\w\\[a]\\f.txt", "literal");
    writeDriveFile(host, "C:\\w\\a\\f.txt", "wild-a");
    writeDriveFile(host, "C:\\w\\[a]\\s.ps1", "Write-Output script-ran\r\n");
    writeDriveFile(host, "C:\\w\\plain.txt", "plain\r\n");

    const Run r = powershell(command);
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(QString::fromUtf8(r.out), out);
    if (err.isEmpty())
        QCOMPARE(r.err, QByteArray());
    else
        QVERIFY2(QString::fromUtf8(r.err).startsWith(err), r.err.constData());
    // A file that should have gone must not exist; the others must hold exactly the given text,
    // without any line end added to what the helper wrote.
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QFile file(host.drivePath(it.key()));
        if (it.value().isNull()) {
            QVERIFY2(!file.exists(), qPrintable(it.key()));
            continue;
        }
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(it.key()));
        QCOMPARE(QString::fromUtf8(file.readAll()), it.value().toString());
    }
}

void TestWinsim::cimOptionalFeatures_data() {
    QTest::addColumn<QJsonObject>("features");
    // Replaces the answer for features that wait for a restart. In the rows, InstallState is 1 for
    // enabled, 2 for disabled and 3 for absent.
    QTest::addColumn<int>("pendingState"); // state.cimPendingInstallState; 0: unset
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err"); // the start of the error; empty: none

    // as the application sends it, without elevation
    const QString both = QStringLiteral(
        "$v = Get-CimInstance -ClassName Win32_OptionalFeature -Filter "
        "\"Name='VirtualMachinePlatform'\"; $w = Get-CimInstance -ClassName "
        "Win32_OptionalFeature -Filter \"Name='Microsoft-Windows-Subsystem-Linux'\"; "
        "Write-Output \"$($v.InstallState) $($w.InstallState)\"");
    QTest::newRow("both enabled") << features("enabled", "enabled") << 0 << both << 0 << "1 1\r\n"
                                  << "";
    QTest::newRow("platform disabled")
        << features("disabled", "enabled") << 0 << both << 0 << "2 1\r\n"
        << "";
    // Win32_OptionalFeature has no pending value: most likely a pending feature reads enabled
    QTest::newRow("pending reads as enabled")
        << features("pending", "pending") << 0 << both << 0 << "1 1\r\n"
        << "";
    // With the setting at 2, the pending platform reads as disabled, while the enabled subsystem
    // keeps its 1.
    QTest::newRow("pending as the state says")
        << features("pending", "enabled") << 2 << both << 0 << "2 1\r\n"
        << "";
    QTest::newRow("absent") << features("absent", "enabled") << 0 << both << 0 << "3 1\r\n"
                            << "";
    // The quotes are the other way round than above, and the class comes without its parameter
    // name. Both spellings must lead to the same lookup.
    QTest::newRow("double-quoted filter, positional class")
        << features("enabled", "disabled") << 0
        << "$f = Get-CimInstance Win32_OptionalFeature -Filter 'Name=\"Microsoft-Windows-"
           "Subsystem-Linux\"'; Write-Output \"$($f.Name)|$($f.Caption)|$($f.InstallState)\""
        << 0 << "Microsoft-Windows-Subsystem-Linux|Windows Subsystem for Linux|2\r\n"
        << "";
    // No match is no error: the variable is empty and equals $null, which the command tests.
    QTest::newRow("filter matching nothing")
        << features("enabled", "enabled") << 0
        << "$f = Get-CimInstance -ClassName Win32_OptionalFeature -Filter \"Name='Nothing-Here'\"; "
           "if ($null -eq $f) { Write-Output none }"
        << 0 << "none\r\n"
        << "";
    // What the simulation does not know is refused with an error, so a new query in the
    // application fails in its test instead of getting an invented answer.
    QTest::newRow("other filter refused")
        << features("enabled", "enabled") << 0
        << "Get-CimInstance -ClassName Win32_OptionalFeature -Filter \"Name LIKE 'V%'\"" << 1 << ""
        << "Get-CimInstance : the filter 'Name LIKE 'V%'' is not simulated";
    QTest::newRow("other class refused")
        << features("enabled", "enabled") << 0 << "Get-CimInstance Win32_Process" << 1 << ""
        << "Get-CimInstance : the CIM class 'Win32_Process' is not simulated";
}

void TestWinsim::cimOptionalFeatures() {
    QFETCH(QJsonObject, features);
    QFETCH(int, pendingState);
    QFETCH(QString, command);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    SimHost host(SimHost::Preset::Wsl);
    host.editState([&](QJsonObject &s) {
        s["features"] = features;
        if (pendingState != 0)
            s["cimPendingInstallState"] = pendingState;
    });
    const Run r = powershell(command);
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(QString::fromUtf8(r.out), out);
    if (err.isEmpty())
        QCOMPARE(r.err, QByteArray());
    else
        QVERIFY2(QString::fromUtf8(r.err).startsWith(err), r.err.constData());
}

void TestWinsim::rebootPendingKey_data() {
    QTest::addColumn<QJsonObject>("features");
    QTest::addColumn<bool>("otherRestart"); // state.rebootPending
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err"); // the start of the error; empty: none
    // The single quotes are part of the text, because the path contains blanks and goes into the
    // commands as it stands.
    const QString key =
        QStringLiteral("'HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based "
                       "Servicing\\RebootPending'");
    const QString test = "Test-Path -LiteralPath " + key;
    QTest::newRow("nothing pending")
        << features("enabled", "enabled") << false << test << "False\r\n"
        << "";
    // A feature that waits for the restart is enough for the key to exist, without the separate
    // entry that the next row sets.
    QTest::newRow("a feature pending")
        << features("pending", "enabled") << false << test << "True\r\n"
        << "";
    QTest::newRow("an update pending")
        << features("enabled", "enabled") << true << test << "True\r\n"
        << "";
    // Test-Path gives a value that can be stored and put into a string, where it appears as True.
    QTest::newRow("as a value in a string")
        << features("enabled", "pending") << false << "$r = " + test + "; Write-Output \"1 1 $r\""
        << "1 1 True\r\n"
        << "";
    // Registry paths ignore the case of letters, and slashes work like backslashes. The key above
    // exists at all times, even when nothing is pending.
    QTest::newRow("letter case, slashes, -Path, a key above")
        << features("enabled", "enabled") << false
        << "Test-Path 'hklm:/software/microsoft/WINDOWS/CurrentVersion/Component Based "
           "Servicing'"
        << "True\r\n"
        << "";
    // The key exists here, but as a container, so the question for a leaf is answered with False.
    QTest::newRow("a key is no leaf")
        << features("pending", "enabled") << false << test + " -PathType Leaf"
        << "False\r\n"
        << "";
    QTest::newRow("a file and a missing one")
        << features("enabled", "enabled") << false
        << "Test-Path -LiteralPath 'C:\\Windows\\System32'; Test-Path 'C:\\nothing[1]'; "
           "Test-Path -Path 'C:\\Windows' -PathType Leaf"
        << "True\r\nFalse\r\nFalse\r\n"
        << "";
    QTest::newRow("another key refused")
        << features("enabled", "enabled") << false
        << "Test-Path -LiteralPath 'HKLM:\\SOFTWARE\\Other'"
        << ""
        << "Test-Path : the registry key 'HKLM:\\SOFTWARE\\Other' is not simulated";
}

void TestWinsim::rebootPendingKey() {
    QFETCH(QJsonObject, features);
    QFETCH(bool, otherRestart);
    QFETCH(QString, command);
    QFETCH(QString, out);
    QFETCH(QString, err);
    SimHost host(SimHost::Preset::Wsl);
    // The row about files asks for this folder and expects True, so it has to exist on the
    // simulated drive.
    QDir().mkpath(host.drivePath("C:\\Windows\\System32"));
    host.editState([&](QJsonObject &s) {
        s["features"] = features;
        if (otherRestart)
            s["rebootPending"] = true;
    });
    const Run r = powershell(command);
    QCOMPARE(QString::fromUtf8(r.out), out);
    if (err.isEmpty()) {
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exitCode, 0);
    } else {
        QVERIFY2(QString::fromUtf8(r.err).startsWith(err), r.err.constData());
        QCOMPARE(r.exitCode, 1);
    }
    // the key goes with the restart that Windows waited for
    QCOMPARE(run(SimHost::winsimPath(), {"restart", host.stateDir()}).exitCode, 0);
    // Only the rows that ask for the key directly, and without an error, are repeated. After the
    // restart each True must have become False; a row that was False already stays so.
    if (command.startsWith("Test-Path -LiteralPath 'HKLM:") && err.isEmpty())
        QCOMPARE(QString::fromUtf8(powershell(command).out), QString(out).replace("True", "False"));
}

void TestWinsim::encodedCommand_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err"); // the start of the error; empty: none
    // -EncodedCommand takes the Base64 form of the text in UTF-16LE, so utf16le() supplies the
    // bytes.
    const auto encode = [](const QString &text) { return QString(utf16le(text).toBase64()); };
    // Covers several things at once: a variable from outside is visible in a function inside the
    // block, the output of the whole block goes into one file, and reading that file gives both
    // lines. The line breaks are the reason to send it encoded.
    const QString script = "$x = 'a b'\n& {\n  function F { return \"in $x\" }\n  F\n"
                           "  Write-Output 'two'\n} | Out-File -LiteralPath 'C:\\o.txt'\n"
                           "Get-Content -LiteralPath 'C:\\o.txt'";
    QTest::newRow("a script block into a file, the other switches around it")
        << QStringList{"-NoProfile",      "-ExecutionPolicy", "Bypass",
                       "-EncodedCommand", encode(script),     "-NonInteractive"}
        << 0 << "in a b\r\ntwo\r\n"
        << "";
    // The line end and the blank are put into the middle of the encoded text, after 8 characters,
    // and must be skipped when it is decoded.
    QTest::newRow("-ec, blanks and line ends ignored")
        << QStringList{"-ec", encode("Write-Output ok").insert(8, "\r\n ")} << 0 << "ok\r\n"
        << "";
    // The characters outside ASCII must survive the encoding on the way in and come out as UTF-8.
    QTest::newRow("-e, non-ASCII text")
        << QStringList{"-e", encode(QString::fromUtf8("Write-Output 'Zoë 不'"))} << 0
        << QString::fromUtf8("Zoë 不\r\n") << "";
    const QString bad = "Cannot process the command because the value specified with "
                        "-EncodedCommand is not properly encoded.";
    // The length is right with eight characters; only the '*' does not belong to the alphabet.
    // Exit code 64 stands for a command line that PowerShell could not accept.
    QTest::newRow("not base64") << QStringList{"-EncodedCommand", "V3JpdGU*"} << 64 << "" << bad;
    // The text has 15 characters, so 30 bytes and 40 characters in Base64. Without the last one,
    // 39 are left, which cannot be split into groups of four.
    QTest::newRow("length no multiple of four")
        << QStringList{"-EncodedCommand", encode("Write-Output ok").chopped(1)} << 64 << "" << bad;
    QTest::newRow("a command after it")
        << QStringList{"-EncodedCommand", encode("Write-Output ok"), "-Command", "Write-Output x"}
        << 64 << ""
        << "Cannot process command because a command is already specified with -Command or "
           "-EncodedCommand.";
    // The encoded text itself is accepted here, so the failure comes from the command and ends
    // with 1 instead of 64.
    QTest::newRow("arguments to the script block refused")
        << QStringList{"-EncodedCommand", encode("& { Write-Output x } y")} << 1 << ""
        << "& : arguments to a script block are not simulated";
}

void TestWinsim::encodedCommand() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    SimHost host(SimHost::Preset::Wsl);
    const Run r = run("powershell", args);
    QCOMPARE(QString::fromUtf8(r.out), out);
    QCOMPARE(r.exitCode, exitCode);
    if (err.isEmpty())
        QCOMPARE(r.err, QByteArray());
    else
        QVERIFY2(QString::fromUtf8(r.err).startsWith(err), r.err.constData());
}

void TestWinsim::filesRewrittenWhileTheElevationPromptIsOpen() {
    // Another process of the user rewrites a file as the elevation prompt opens: the elevated
    // process finds the new text; a window without elevation opens no prompt.
    SimHost host(SimHost::Preset::Wsl);
    const QString file = "C:\\Users\\demo\\AppData\\Local\\Temp\\s.ps1";
    writeDriveFile(host, file, "Write-Output 'mine'\r\n");
    // Maps a Windows path to the text that is written there at the moment when the elevation
    // prompt opens.
    host.editState([&](QJsonObject &s) {
        s["elevationPromptWrites"] = QJsonObject{{file, "Write-Output 'theirs'\r\n"}};
    });
    const QString launch =
        "Start-Process powershell -ArgumentList \"-Command & '" + file +
        "' | Out-File -LiteralPath 'C:\\r.txt'\" -Wait; Get-Content -LiteralPath "
        "'C:\\r.txt'";
    // Has to come first: no prompt opens, so the file keeps its text. The elevated run after it
    // changes the file for good.
    QCOMPARE(QString::fromUtf8(powershell(launch).out), "mine\r\n");
    // The same command with -Verb RunAs put in. The prompt opens before the elevated PowerShell
    // reads the script, so the new text is what runs.
    QCOMPARE(
        QString::fromUtf8(powershell(QString(launch).replace("-Wait", "-Verb RunAs -Wait")).out),
        "theirs\r\n");
}

void TestWinsim::featuresLaunchFromAnyFolder_data() {
    // The application's folder, from which PowerShell is started. The elevated window does not run
    // there but in System32, so no path may depend on it.
    QTest::addColumn<QString>("workingFolder");
    QTest::addColumn<QString>("tempFolder");
    const QString plainTemp = QStringLiteral("C:\\Users\\demo\\AppData\\Local\\Temp");
    QTest::newRow("plain folders") << "C:\\OrvaneSetup" << plainTemp;
    QTest::newRow("blank in the working folder")
        << "C:\\Program Files\\Orvane Gridloom Setup" << plainTemp;
    QTest::newRow("apostrophe and blank in the temporary folder")
        << "C:\\Program Files\\Orvane Gridloom Setup"
        << "C:\\Users\\O'Brien Smith\\AppData\\Local\\Temp";
    // Brings together the characters that mean something to one of the layers: a blank, an
    // apostrophe, a dollar sign that looks like a variable, and brackets that look like a pattern.
    QTest::newRow("blank, apostrophe, letters, dollar and brackets")
        << "C:\\Program Files\\Orvane Gridloom Setup"
        << QString::fromUtf8("C:\\Users\\Zoë O'Brien $HOME [1]\\AppData\\Local\\Temp");
    QTest::newRow("brackets in both") << "C:\\Setup [x]"
                                      << "C:\\Temp\\[x]";
}

void TestWinsim::featuresLaunchFromAnyFolder() {
    QFETCH(QString, workingFolder);
    QFETCH(QString, tempFolder);
    SimHost host(SimHost::Preset::Wsl);
    host.setWorkingFolder(workingFolder);
    const QString script = tempFolder + "\\check_wsl_features.ps1";
    const QString result = tempFolder + "\\wsl_features_output.txt";
    writeDriveFile(host, script, kWhereScript);

    // The switch is passed with a trailing blank and therefore arrives in quotes; PowerShell must
    // still recognise it.
    const Run r = run("powershell", {"-NoProfile", "-NonInteractive", "-Command ",
                                     featuresLaunch(script, result)});
    QVERIFY2(r.err.isEmpty(), r.err.constData());
    QCOMPARE(r.exitCode, 0);
    // the elevated side ran in System32 and wrote the result file that was read
    QCOMPARE(QString::fromUtf8(r.out), "C:\\Windows\\System32 Enabled\r\n");
    // The command removes its result file itself, so a later run cannot read an old answer.
    QVERIFY(!QFile::exists(host.drivePath(result))); // read and removed
    const QList<SimLogEntry> windows = host.log("powershell");
    // One entry is the launching PowerShell, the other the elevated one, whose folder is checked
    // below.
    QCOMPARE(windows.size(), 2);
    QCOMPARE(windows.at(1).cwd,
             QFileInfo(host.drivePath("C:\\Windows\\System32")).canonicalFilePath());
}

void TestWinsim::oldFeaturesLaunch_data() {
    QTest::addColumn<QString>("workingFolder");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::newRow("folder without a blank")
        << "C:\\OrvaneSetup" << 0 << "C:\\Windows\\System32 Enabled\r\n";
    // the result file's path loses its quotes in the elevated PowerShell's command line
    QTest::newRow("folder with a blank")
        << "C:\\Program Files\\Orvane Gridloom Setup" << 1 << "\r\n";
}

void TestWinsim::oldFeaturesLaunch() {
    QFETCH(QString, workingFolder);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    SimHost host(SimHost::Preset::Wsl);
    host.setWorkingFolder(workingFolder);
    writeDriveFile(host, "C:\\Users\\demo\\AppData\\Local\\Temp\\check_wsl_features.ps1",
                   kWhereScript);
    // Here the result file lies in the working folder, and its path stands in the elevated command
    // line between plain double quotes. The splitting of that line removes them, so each blank in
    // the path separates.
    const QString launch = QStringLiteral(
        "$tempFile = Join-Path -Path (Get-Location) -ChildPath \"wsl_features_output.txt\"; "
        "Start-Process powershell -ArgumentList \"-NoProfile -ExecutionPolicy Bypass -Command & "
        "`\"C:\\Users\\demo\\AppData\\Local\\Temp\\check_wsl_features.ps1`\" | Out-File "
        "-FilePath `\"$tempFile`\" -Encoding UTF8\" -Verb RunAs -WindowStyle Normal -Wait; "
        "Start-Sleep -Seconds 1; $featureState = (Get-Content $tempFile); Write-Host "
        "$featureState; Remove-Item $tempFile -ErrorAction SilentlyContinue");

    const Run r = run("powershell", {"-NoProfile", "-NonInteractive", "-Command ", launch});
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(QString::fromUtf8(r.out), out);
    // There must be no result file in either row: it was removed after reading, or it was never
    // written.
    QVERIFY(!QFile::exists(host.drivePath(workingFolder + "\\wsl_features_output.txt")));
    if (exitCode != 0) {
        // At its blanks, the path falls into C:\Program, Files\Orvane, Gridloom and so on.
        // Out-File takes the first as its path and stops at the second. The message is only in the
        // window's console, since nothing else of the elevated side reaches the caller.
        QVERIFY2(host.consoleLog().contains("Out-File : A positional parameter cannot be found "
                                            "that accepts argument 'Files\\Orvane'."),
                 qPrintable(host.consoleLog()));
        // The caller sees just the consequence: the file that it wants to read is missing. Its
        // variable stays empty, and Write-Host prints the lone line end that the row expects.
        QVERIFY(r.err.startsWith("Get-Content : Cannot find path 'C:\\Program Files\\Orvane "
                                 "Gridloom Setup\\wsl_features_output.txt' because it does not "
                                 "exist."));
    }
}

void TestWinsim::faults_data() {
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("crashes");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    // A lower limit for the duration, for the row with a delay; 0 puts no condition on it.
    QTest::addColumn<int>("minMs");

    const QByteArray status =
        utf16le("Default Distribution: Ubuntu-24.04\r\nDefault Version: 2\r\n");
    const QStringList statusArgs = {"--status"};
    // The answer to --status is a message of wsl itself, so both texts of the fault are expected
    // in UTF-16LE.
    QTest::newRow("exit code and text")
        << QJsonObject{{"tool", "wsl"},
                       {"args", QJsonArray{"--status"}},
                       {"exitCode", 7},
                       {"stdout", "out"},
                       {"stderr", "boom"}}
        << statusArgs << false << 7 << utf16le("out") << utf16le("boom") << 0;
    // A fault's texts are written as wsl writes: its own messages (the answers of its options,
    // and anything that ends with -1) in UTF-16LE, a Linux program's text as it is.
    const QStringList whoamiArgs = {"-u", "root", "whoami"};
    QTest::newRow("text of a command in the distribution")
        << QJsonObject{{"tool", "wsl"},
                       {"argsPrefix", QJsonArray{"-u", "root"}},
                       {"exitCode", 7},
                       {"stdout", "Дистрибутив"},
                       {"stderr", "boom"}}
        << whoamiArgs << false << 7 << QString("Дистрибутив").toUtf8() << QByteArray("boom") << 0;
    // The exit code -1 makes the text one of wsl's own, although a command in the distribution was
    // asked for. It is therefore written in UTF-16LE, and the code arrives as 255.
    QTest::newRow("text of a command in the distribution that wsl fails")
        << QJsonObject{{"tool", "wsl"},
                       {"argsPrefix", QJsonArray{"-u", "root"}},
                       {"exitCode", -1},
                       {"stdout", "不存在"}}
        << whoamiArgs << false << 255 << utf16le("不存在") << QByteArray() << 0;
    // The length is given because the text contains zero bytes, at which it would otherwise end.
    // Seven is an odd number, so the bytes cannot be whole UTF-16 units, and the fault has to pass
    // them on without any conversion.
    const QByteArray bytes("\xff\xfeU\x00\x00\xd8\x01", 7);
    QTest::newRow("raw bytes")
        << QJsonObject{{"tool", "wsl"},
                       {"args", QJsonArray{"--list", "--quiet"}},
                       {"stdoutBase64", QString::fromLatin1(bytes.toBase64())},
                       {"stderrBase64", QString::fromLatin1(QByteArray("\x00\x01", 2).toBase64())}}
        << QStringList{"--list", "--quiet"} << false << 0 << bytes << QByteArray("\x00\x01", 2)
        << 0;
    QTest::newRow("prefix match") << QJsonObject{{"tool", "wsl"},
                                                 {"argsPrefix", QJsonArray{"-u", "root"}},
                                                 {"exitCode", 4}}
                                  << QStringList{"-u", "root", "whoami"} << false << 4
                                  << QByteArray() << QByteArray() << 0;
    // The fault names other arguments than the command that runs, so the normal answer must come.
    QTest::newRow("other arguments unaffected")
        << QJsonObject{{"tool", "wsl"}, {"args", QJsonArray{"--version"}}, {"exitCode", 9}}
        << statusArgs << false << 0 << status << QByteArray() << 0;
    QTest::newRow("delay, then normal behaviour")
        << QJsonObject{{"tool", "wsl"}, {"args", QJsonArray{"--status"}}, {"delayMs", 400}}
        << statusArgs << false << 0 << status << QByteArray() << 400;
    // more than a pipe holds, on both streams, and not a whole number of 64 KiB turns
    // (blank lines as wsl writes its own text)
    const QByteArray blanks =
        utf16le(QString(63, QLatin1Char(' ')) + QLatin1Char('\n')).repeated(1000).left(100000);
    // Each blank line has 64 characters, so 128 bytes; 1000 of them are cut to 100000. That is one
    // turn of 65536 bytes and a rest of 34464. The flood comes before the normal answer on
    // standard output and alone on standard error.
    QTest::newRow("flood, then normal behaviour")
        << QJsonObject{{"tool", "wsl"}, {"args", QJsonArray{"--status"}}, {"floodBytes", 100000}}
        << statusArgs << false << 0 << blanks + status << blanks << 0;
    QTest::newRow("crash") << QJsonObject{{"tool", "wsl"}, {"crash", true}} << statusArgs << true
                           << 0 << QByteArray() << QByteArray() << 0;
    // The fault hits the client inside the distribution. wsl hands on its exit code and its text
    // unchanged, without making it UTF-16LE.
    QTest::newRow("node client fault") << QJsonObject{{"tool", "gridloom"},
                                                      {"args", QJsonArray{"status"}},
                                                      {"exitCode", 5},
                                                      {"stderr", "down"}}
                                       << QStringList{"-u", "root", "gridloom", "status"} << false
                                       << 5 << QByteArray() << QByteArray("down") << 0;
}

void TestWinsim::faults() {
    QFETCH(QJsonObject, fault);
    QFETCH(QStringList, args);
    QFETCH(bool, crashes);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, minMs);
    SimHost host(SimHost::Preset::Installed);
    addFaultEntry(host, fault);

    const Run r = wsl(args);
    QCOMPARE(r.status, crashes ? QProcess::CrashExit : QProcess::NormalExit);
    // A crashed process has no meaningful exit code, so the rest of the row does not apply.
    if (crashes)
        return;
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(r.out, out);
    QCOMPARE(r.err, err);
    QVERIFY(r.elapsedMs >= minMs);
    QCOMPARE(host.log().value(0).args, args); // logged before the fault applies
}

void TestWinsim::faultUsedUp() {
    SimHost host(SimHost::Preset::Wsl);
    // times limits the fault to one use. The state keeps count between the two processes, so the
    // second call behaves normally.
    addFaultEntry(
        host, {{"tool", "wsl"}, {"args", QJsonArray{"--status"}}, {"exitCode", 3}, {"times", 1}});
    QCOMPARE(wsl({"--status"}).exitCode, 3);
    QCOMPARE(wsl({"--status"}).exitCode, 0);
}

void TestWinsim::hangIsKilled() {
    SimHost host(SimHost::Preset::Wsl);
    addFaultEntry(host, {{"tool", "wsl"}, {"hang", true}});
    QProcess process;
    process.start("wsl", {"--list", "--verbose"});
    QVERIFY(process.waitForStarted());
    // Half a second without an end is enough here, because the listing would otherwise finish
    // quickly. The test then has to kill the process itself.
    QVERIFY(!process.waitForFinished(500));
    process.kill();
    QVERIFY(process.waitForFinished(5000));
    // A process that is killed by a signal counts as crashed for QProcess, which is how a caller
    // can tell a kill from an ordinary end.
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
}

void TestWinsim::missingTool() {
    SimHost host(SimHost::Preset::Installed);
    host.setToolMissing("wsl");
    QProcess process;
    process.start("wsl", {"--status"});
    // The program must be absent from PATH, not just fail: a caller sees FailedToStart and gets no
    // exit code.
    QVERIFY(!process.waitForStarted(5000));
    QCOMPARE(process.error(), QProcess::FailedToStart);

    // PowerShell does exist, so it starts and reports the missing command itself, with exit code 1
    // and a text on standard error.
    const Run window = powershell("wsl --status");
    QCOMPARE(window.exitCode, 1);
    QVERIFY(window.err.startsWith("wsl : The term 'wsl' is not recognized"));

    host.setToolMissing("wsl", false);
    QCOMPARE(wsl({"--status"}).exitCode, 0);
}

void TestWinsim::logRecordsEveryInvocation() {
    SimHost host(SimHost::Preset::Installed);
    // All eight are started before the first is waited for, so they write to the log at the same
    // time. The pointers are needed because a QProcess can be neither copied nor moved.
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < 8; ++i) {
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->start("wsl", {"-u", "root", "echo", QString::number(i)});
    }
    for (auto &p : processes)
        QVERIFY(p->waitForFinished(20000));
    QList<SimLogEntry> log = host.log();
    QCOMPARE(log.size(), 8);
    QSet<qint64> pids;
    QSet<QString> numbers;
    for (const SimLogEntry &e : log) {
        QCOMPARE(e.tool, "wsl");
        QCOMPARE(e.cwd, QDir::currentPath());
        pids.insert(e.pid);
        // The argument after "-u", "root" and "echo" is the number of the run. Eight different
        // numbers and eight different ids show that no entry was lost or written over; their order
        // is left open.
        numbers.insert(e.args.value(3));
    }
    QCOMPARE(pids.size(), 8);
    QCOMPARE(numbers.size(), 8);

    // Empties the log, so that the positions below count from the next command.
    host.clearLog();
    QVERIFY(QDir().mkpath(host.drivePath("C:\\backup\\key")));
    QFile copied(host.drivePath("C:\\backup\\key\\node.key"));
    QVERIFY(copied.open(QIODevice::WriteOnly));
    copied.close();
    QCOMPARE(run("icacls", {"C:\\backup\\key", "/grant", "demo:(OI)(CI)F", "/T", "/Q"}).exitCode,
             0);
    QCOMPARE(run("attrib", {"-R", "C:\\backup\\key\\*.*", "/S"}).exitCode, 0);
    QCOMPARE(wsl({"-u", "root", "sudo", "apt-get", "update"}).exitCode, 0);
    log = host.log();
    // Three commands give five entries: icacls, attrib and wsl, and then sudo and apt-get, which
    // run inside the distribution and follow in the order of their start.
    QCOMPARE(log.size(), 5);
    QCOMPARE(log.at(0).args,
             QStringList({"C:\\backup\\key", "/grant", "demo:(OI)(CI)F", "/T", "/Q"}));
    QCOMPARE(log.at(1).tool, "attrib");
    QCOMPARE(log.at(3).tool, "sudo");
    QCOMPARE(log.at(4).tool, "apt-get");
    QCOMPARE(log.at(4).args, QStringList({"update"}));
}

void TestWinsim::envCommandMatchesSimHost() {
    SimHost host;
    const QString folder = QStringLiteral("C:\\Program Files\\Orvane Gridloom Setup");
    // For sh -c the first argument after the script is $0, here the winsim program; $1 is the
    // state folder and $2 the working folder. The script applies what winsim env prints to its own
    // shell and then prints eleven values, one on each line.
    const Run r = run("sh", {"-c",
                             "eval \"$(\"$0\" env \"$1\" --working-folder \"$2\")\" && "
                             "printf '%s\\n' \"$ORVANE_SIM_STATE\" \"$PATH\" "
                             "\"$ORVANE_DRIVES_ROOT\" \"$USERPROFILE\" \"$TEMP\" \"$TMP\" "
                             "\"$APPDATA\" \"$USERNAME\" \"$LOCALAPPDATA\" \"$(pwd -P)\" "
                             "\"$ORVANE_SIM_USER_SID\"",
                             SimHost::winsimPath(), host.stateDir(), folder});
    QCOMPARE(r.exitCode, 0);
    const QStringList lines = QString::fromUtf8(r.out).split('\n');
    QCOMPARE(lines.value(0), qEnvironmentVariable("ORVANE_SIM_STATE"));
    // The command puts the folder of the tools in front of the PATH that it inherited. That PATH
    // is this process's own, so it appears as the rest of the line.
    QCOMPARE(lines.value(1), host.stateDir() + "/bin:" + qEnvironmentVariable("PATH"));
    QCOMPARE(lines.value(2), qEnvironmentVariable("ORVANE_DRIVES_ROOT"));
    QCOMPARE(lines.value(3), qEnvironmentVariable("USERPROFILE"));
    QCOMPARE(lines.value(4), qEnvironmentVariable("TEMP"));
    QCOMPARE(lines.value(5), qEnvironmentVariable("TMP"));
    QCOMPARE(lines.value(6), qEnvironmentVariable("APPDATA"));
    QCOMPARE(lines.value(7), qEnvironmentVariable("USERNAME"));
    QCOMPARE(lines.value(8), qEnvironmentVariable("LOCALAPPDATA"));
    // the demo's way to start the application from a folder of drive C
    QCOMPARE(lines.value(9), QFileInfo(host.drivePath(folder)).canonicalFilePath());
    // the simulated process token
    QCOMPARE(lines.value(10), qEnvironmentVariable("ORVANE_SIM_USER_SID"));
    // The common beginning of the identifiers of ordinary accounts, which excludes an empty value
    // that would be equal on both sides.
    QVERIFY(lines.value(10).startsWith("S-1-5-21-"));
    // The variables must lead to folders that exist on the simulated drive, so that a program can
    // write there at once.
    QVERIFY(QFileInfo(host.drivePath(qEnvironmentVariable("TEMP"))).isDir());
    QVERIFY(QFileInfo(host.drivePath(qEnvironmentVariable("APPDATA") +
                                     "\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"))
                .isDir());
}

void TestWinsim::drivesMountedAsTheDistributionStarts_data() {
    QTest::addColumn<QString>("attached"); // when drive D's folder is made
    QTest::addColumn<QString>("restart");  // "", "wsl --shutdown" or "winsim restart"
    QTest::addColumn<bool>("mounted");
    QTest::newRow("before the start") << "before"
                                      << "" << true;
    QTest::newRow("after the start") << "after"
                                     << "" << false;
    QTest::newRow("after the start, then wsl --shutdown") << "after"
                                                          << "wsl --shutdown" << true;
    QTest::newRow("after the start, then Windows restarted") << "after"
                                                             << "winsim restart" << true;
}

void TestWinsim::drivesMountedAsTheDistributionStarts() {
    QFETCH(QString, attached);
    QFETCH(QString, restart);
    QFETCH(bool, mounted);
    SimHost host(SimHost::Preset::Wsl);
    // A drive counts as attached once its folder exists under the drives' root.
    if (attached == "before")
        QVERIFY(QDir().mkpath(host.drivePath("D:\\")));
    QCOMPARE(wsl({"-u", "root", "true"}).exitCode, 0); // starts the distribution
    if (attached == "after")
        QVERIFY(QDir().mkpath(host.drivePath("D:\\")));
    // Either way the distribution is stopped, and the next wsl command starts it again. That start
    // finds the folder of drive D and mounts it.
    if (restart == "wsl --shutdown")
        QCOMPARE(wsl({"--shutdown"}).exitCode, 0);
    else if (restart == "winsim restart")
        QCOMPARE(run(SimHost::winsimPath(), {"restart", host.stateDir()}).exitCode, 0);

    // drive C, there from the start, is always mounted
    QCOMPARE(wsl({"-u", "root", "findmnt", "-n", "-o", "TARGET", "--target", "/mnt/c"}).out,
             QByteArray("/mnt/c\n"));
    // a copy to /mnt/d succeeds either way: onto drive D, or onto the distribution's own disk
    QCOMPARE(wsl({"-u", "root", "mkdir", "-p", "/mnt/d/Backups"}).exitCode, 0);
    QCOMPARE(wsl({"-u", "root", "cp", "/etc/os-release", "/mnt/d/Backups/copy"}).exitCode, 0);
    // findmnt --target names the mount that holds the path: /mnt/d itself when the drive is
    // mounted, otherwise one further up. Its exit code is 0 in both cases, so only the output
    // tells them apart.
    const Run target = wsl({"-u", "root", "findmnt", "-n", "-o", "TARGET", "--target", "/mnt/d"});
    QCOMPARE(target.exitCode, 0);
    QCOMPARE(target.out == "/mnt/d\n", mounted);
    // The copy must be in exactly one of the two places. The exit code of cp gives no hint,
    // because writing to a plain folder under /mnt succeeds just as well.
    QCOMPARE(QFileInfo::exists(host.drivePath("D:\\Backups\\copy")), mounted);
    const QString ownDisk = host.stateDir() + "/distros/Ubuntu-24.04/mnt/d/Backups/copy";
    QCOMPARE(QFileInfo::exists(ownDisk), !mounted);
    // distroPath() follows what the distribution sees at /mnt/d, so it finds the copy whether the
    // drive is mounted or not.
    QCOMPARE(QFileInfo::exists(host.distroPath("/mnt/d/Backups/copy")), true);
}

void TestWinsim::icaclsAccounts_data() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<int>("exitCode"); // 1332 arrives as 52
    QTest::newRow("the user's name") << "demo" << 0;
    // The star marks a security identifier instead of a name. The value comes from a temporary
    // host that is gone before the test makes its own, so the row relies on every SimHost having
    // the same user identifier.
    QTest::newRow("the user's security identifier") << "*" + SimHost().userSid() << 0;
    QTest::newRow("Administrators by security identifier") << "*S-1-5-32-544" << 0;
    // Linux keeps the low eight bits of the exit code: 1332 - 5 * 256 = 52.
    QTest::newRow("an Azure AD account's bare name") << "JohnSmith" << 52;
    QTest::newRow("a security identifier of no account") << "*S-1-5-21-9-9-9-1001" << 52;
    // After the star an identifier is expected, so even the name of an existing account is not
    // accepted.
    QTest::newRow("a name written as a security identifier") << "*demo" << 52;
}

void TestWinsim::icaclsAccounts() {
    QFETCH(QString, account);
    QFETCH(int, exitCode);
    SimHost host(SimHost::Preset::Installed);
    QVERIFY(QDir().mkpath(host.drivePath("C:\\backup\\key")));
    const Run r = run("icacls", {"C:\\backup\\key", "/grant", account + ":(OI)(CI)F", "/T", "/Q"});
    QCOMPARE(r.exitCode, exitCode);
    // The state records the granted rights under the Windows path as it was given. A refused grant
    // must leave no entry behind.
    const QJsonArray acl = host.state()["acl"].toObject()["C:\\backup\\key"].toArray();
    if (exitCode == 0) {
        QCOMPARE(acl.size(), 1);
    } else {
        QVERIFY(acl.isEmpty());
        // Only the first line is compared; it repeats the account exactly as written, including
        // the star.
        QCOMPARE(QString::fromUtf8(r.err).section("\r\n", 0, 0),
                 account + ": No mapping between account names and security IDs was done.");
    }
}

void TestWinsim::copyBreaksOff() {
    SimHost host(SimHost::Preset::Installed);
    const QString wallet = host.distroPath("/root/.gridloom/key");
    const QStringList copy{"-u", "root", "cp", "-r", "/root/.gridloom/key", "/mnt/c/whole"};
    // without a fault the stub is the real cp
    QCOMPARE(wsl(copy).exitCode, 0);
    QCOMPARE(host.commands("cp"),
             (QList<QStringList>{{"-r", "/root/.gridloom/key", "/mnt/c/whole"}}));
    for (const char *name : {"node.key", "node.pub", "wallet.json"}) {
        // The copy is read on drive C from outside, so the check covers the way through /mnt/c as
        // well as the copying.
        QFile original(wallet + "/" + name), copied(host.drivePath("C:\\whole\\") + name);
        QVERIFY(original.open(QIODevice::ReadOnly) && copied.open(QIODevice::ReadOnly));
        QCOMPARE(copied.readAll(), original.readAll());
    }

    host.editState([](QJsonObject &state) {
        state["faults"] = QJsonArray{QJsonObject{{"tool", "cp"}, {"partialCopy", true}}};
    });
    QStringList broken = copy;
    // A new target is needed: cp -r into a folder that exists would place the copy below it, and
    // the paths checked later would be wrong.
    broken.last() = "/mnt/c/broken";
    const Run r = wsl(broken);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.err, QByteArray("cp: error writing '/mnt/c/broken/wallet.json': No space left on "
                               "device\n"));
    // the files before the last arrived whole, the last one half
    QCOMPARE(QFileInfo(host.drivePath("C:\\broken\\node.key")).size(),
             QFileInfo(wallet + "/node.key").size());
    // The half is rounded down, as integer division does. The file is therefore present but too
    // short, and a check for its existence alone would take the copy for complete.
    QCOMPARE(QFileInfo(host.drivePath("C:\\broken\\wallet.json")).size(),
             QFileInfo(wallet + "/wallet.json").size() / 2);
}

// Creates a QCoreApplication without a GUI, so the tests run without a display. The include after
// it is needed because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestWinsim)
#include "tst_winsim.moc"
