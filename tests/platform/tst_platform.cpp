// The platform layer: Windows paths, quoting for the Linux shell behind wsl, running programs.

#include "coro_harness.h"
#include "platform/command_description.h"
#include "platform/files.h"
#include "platform/output_decoding.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/quoting.h"
#include "platform/run.h"
#include "platform/run_once.h"
#include "process_checks.h"
#include "simhost.h"
#include "wincmdline.h"
#include "wsl_languages.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace std::chrono_literals;

// Test data columns pass their cells through the meta-type system, and runDecodesEachStreamAsAsked
// uses this enum as a column type. The macro has to stand at global scope, ahead of that use.
Q_DECLARE_METATYPE(platform::Decoding)

namespace {

// What a real POSIX shell makes of `printf ... <commandLineTail>`: the words it passes.
QStringList wordsParsedBy(const QString &shell, const QString &commandLineTail) {
    QProcess process;
    process.start(shell,
                  {QStringLiteral("-c"), QStringLiteral("printf '%s\\000' ") + commandLineTail});
    // A shell that does not start, hangs for ten seconds or crashes yields a marker word instead
    // of an empty list. No random value of the quoting test can equal it, since their alphabet has
    // no letter s, so the comparison fails and names the shell.
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit) {
        return {QStringLiteral("<%1 failed>").arg(shell)};
    }
    QStringList words;
    const QList<QByteArray> parts = process.readAllStandardOutput().split('\0');
    // Splitting leaves one empty piece after the last NUL, which the loop leaves out. Empty pieces
    // before it are genuine empty words and are kept.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        words << QString::fromUtf8(parts.at(i));
    }
    return words;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration; a slot ending in _data fills
// the table for the slot of the same name, which then runs once per row. Tests that run programs
// pass a coroutine to coro_test::await, whose result tells whether it completed or threw, with the
// value, the error text and the elapsed time. Environment variables and the count of live
// processes belong to the whole test program, so a test that changes them has to put them back for
// the ones after it.
class PlatformTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void runOnceCommandLineSplitsBack_data();
    void runOnceCommandLineSplitsBack();
    void runOnceValueWrittenReadAndRemoved();
    void toWslPath_data();
    void toWslPath();
    void localPathMapsDrives();
    void windowsPathOfChosen_data();
    void windowsPathOfChosen();
    void readUtf8FileRejectsInvalidText();

    void shellQuoting_data();
    void shellQuoting();
    void shellQuotingSurvivesWindowsQuotingAndShell();
    void quotedValueReachesNodeClientAsOneWord_data();
    void quotedValueReachesNodeClientAsOneWord();

    void runReportsExitCodeAndOutputs();
    void runDecodesOutputAsItArrives();
    void wslDecodingFollowsTheCommand_data();
    void wslDecodingFollowsTheCommand();
    void runDecodesEachStreamAsAsked_data();
    void runDecodesEachStreamAsAsked();
    void runOfWslOutputThatIsNotTextFails_data();
    void runOfWslOutputThatIsNotTextFails();
    void runFailsAtOnceForMissingProgram();
    void runFailsForCrashedProgram();
    void killedProgramFailsItsWait();
    void destroyingRunningProcessDoesNotBlock();
    void runPastItsTimeLimitIsKilled();
    void runWithinItsTimeLimitCompletes();
    void commandsAndLimitsInWords_data();
    void commandsAndLimitsInWords();
    void waiterResumesWhenOwnerIsDestroyed();
};

void PlatformTest::toWslPath_data() {
    QTest::addColumn<QString>("windowsPath");
    QTest::addColumn<QString>("wslPath");
    QTest::newRow("temp on C") << "C:\\Users\\demo\\AppData\\Local\\Temp\\configure_wsl.sh"
                               << "/mnt/c/Users/demo/AppData/Local/Temp/configure_wsl.sh";
    // Conversion does no quoting: the blank and the apostrophe pass through, and making such a
    // path fit for a shell is left to quoteForLinuxShell.
    QTest::newRow("blank and quote kept") << "C:\\Users\\John O'Brien\\Backup"
                                          << "/mnt/c/Users/John O'Brien/Backup";
    QTest::newRow("drive D") << "D:\\Backups\\node"
                             << "/mnt/d/Backups/node";
    // Drive letters come out in lower case whichever way they are written, as the mounts under
    // /mnt are named.
    QTest::newRow("lower-case drive") << "e:\\x"
                                      << "/mnt/e/x";
    QTest::newRow("drive root") << "C:\\"
                                << "/mnt/c/";
    // A drive is recognised at the very start only. The second "C:" is part of a name and must
    // survive, so a replacement throughout the text would be wrong.
    QTest::newRow("only leading drive") << "C:\\a\\C:b"
                                        << "/mnt/c/a/C:b";
    // Without a leading drive nothing is put in front; just the separators change. The same holds
    // for the UNC row below, which gets no /mnt prefix.
    QTest::newRow("relative") << "folder\\file.txt"
                              << "folder/file.txt";
    QTest::newRow("UNC untouched but slashed") << "\\\\server\\share"
                                               << "//server/share";
    QTest::newRow("empty") << ""
                           << "";
}

void PlatformTest::toWslPath() {
    QFETCH(QString, windowsPath);
    QFETCH(QString, wslPath);
    QCOMPARE(platform::toWslPath(windowsPath), wslPath);
}

// With ORVANE_DRIVES_ROOT set, a drive path lands in a folder below that root named by the
// lower-case letter. Without it, the drive stays and the backslashes turn into slashes.
void PlatformTest::localPathMapsDrives() {
    qputenv("ORVANE_DRIVES_ROOT", "/sim/drives");
    QCOMPARE(platform::localPath(QStringLiteral("C:\\Users\\demo\\.wslconfig")),
             QStringLiteral("/sim/drives/c/Users/demo/.wslconfig"));
    // A bare drive without a separator maps to the drive's folder, with no slash added at the end.
    QCOMPARE(platform::localPath(QStringLiteral("D:")), QStringLiteral("/sim/drives/d"));
    // A path that has no drive is not moved below the root, yet its backslash is still turned into
    // a slash.
    QCOMPARE(platform::localPath(QStringLiteral("/tmp/x\\y")), QStringLiteral("/tmp/x/y"));
    // Unsetting the variable between two calls also shows that it is read anew: a root remembered
    // from the first call would turn C:\a into /sim/drives/c/a.
    qunsetenv("ORVANE_DRIVES_ROOT");
    QCOMPARE(platform::localPath(QStringLiteral("C:\\a")), QStringLiteral("C:/a"));
}

// What a file or folder picker hands over, read with the simulated host's drives under
// /sim/drives.
void PlatformTest::windowsPathOfChosen_data() {
    QTest::addColumn<QUrl>("chosen");
    QTest::addColumn<QString>("windowsPath"); // empty: no file of this PC
    const auto url = [](const char *text) { return QUrl(QString::fromUtf8(text)); };
    QTest::newRow("drive path") << url("file:///C:/Users/Ann/Backups") << "C:\\Users\\Ann\\Backups";
    QTest::newRow("escaped blank") << url("file:///D:/My%20Backups") << "D:\\My Backups";
    // In a URL a raw # would begin the fragment, so a picker's URL carries it as %23. The result
    // has to hold the decoded character.
    QTest::newRow("escaped # and blank") << url("file:///C:/Notes%23%201/x") << "C:\\Notes# 1\\x";
    // Exactly one round of decoding is right: %25 stands for the percent sign, so 100%2520off
    // becomes 100%20off. A second round would give "100 off", the name of another folder.
    QTest::newRow("an escaped %20 is a literal one")
        << url("file:///C:/100%2520off") << "C:\\100%20off";
    QTest::newRow("non-ASCII") << url("file:///C:/Users/Z%C3%BCrich/%E5%82%99%E4%BB%BD")
                               << u"C:\\Users\\Z\u00FCrich\\\u5099\u4EFD"_qs;
    // Unlike toWslPath, this direction keeps the case of the letter when the URL names the drive
    // itself.
    QTest::newRow("lower-case drive as written") << url("file:///e:/x") << "e:\\x";
    QTest::newRow("drive root") << url("file:///E:/") << "E:\\";
    // The host part of a file URL becomes the server of a UNC path. Taking just the URL's path
    // would lose the server's name.
    QTest::newRow("network share")
        << url("file://server/share/My%20Backups") << "\\\\server\\share\\My Backups";
    // fromLocalFile takes plain text, so the # and the %20 here are literal characters of the name
    // and must come through undecoded. The folder d below the drives root is turned back into the
    // drive D, in upper case.
    QTest::newRow("local path on a simulated drive")
        << QUrl::fromLocalFile(u"/sim/drives/d/My Backups #2/%20"_qs) << "D:\\My Backups #2\\%20";
    // A path outside the drives root has no Windows form, so it is returned with its forward
    // slashes.
    QTest::newRow("local path elsewhere as it is")
        << QUrl::fromLocalFile(u"/tmp/a b#c"_qs) << "/tmp/a b#c";
    // QUrl takes the letter before the colon for a scheme and stores schemes in lower case. The
    // row expects such a one-letter scheme to be read as a drive, with the letter in upper case.
    QTest::newRow("plain drive path")
        << url("C:/Users/Ann/My Backups") << "C:\\Users\\Ann\\My Backups";
    // Parsed as a URL, this text has the path "/sim/drives/c/Notes " and the fragment "1". The
    // expected result still has both parts, joined by the #.
    QTest::newRow("plain local path with #") << url("/sim/drives/c/Notes #1") << "C:\\Notes #1";
    QTest::newRow("another scheme") << url("https://example.com/folder") << QString();
    QTest::newRow("nothing") << QUrl() << QString();
}

void PlatformTest::windowsPathOfChosen() {
    QFETCH(QUrl, chosen);
    QFETCH(QString, windowsPath);
    qputenv("ORVANE_DRIVES_ROOT", "/sim/drives");
    // QCOMPARE returns from the function when it fails, so the guard does the unsetting on both
    // ways out. Otherwise the later tests would run with the simulated drives.
    const auto unset = qScopeGuard([] { qunsetenv("ORVANE_DRIVES_ROOT"); });
    QCOMPARE(platform::windowsPathOfChosen(chosen), windowsPath);
}

void PlatformTest::readUtf8FileRejectsInvalidText() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.txt"));
    platform::writeUtf8File(path, QStringLiteral("Grüße\n"));
    QCOMPARE(platform::readUtf8File(path), QStringLiteral("Grüße\n"));
    QVERIFY(platform::fileExists(path));

    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The length is given because the literal holds NUL bytes; without it, writing would stop
    // after the G. The byte 0xFF cannot occur in UTF-8, so the reader must throw instead of
    // returning replaced characters.
    file.write("\xff\xfeG\0r\0", 6); // UTF-16LE with its byte-order mark
    file.close();
    QVERIFY_THROWS_EXCEPTION(TextError, platform::readUtf8File(path));

    platform::deleteFile(path);
    QVERIFY(!platform::fileExists(path));
    // A missing file is an error for reading and for deleting alike, not an empty text or a silent
    // success. Callers that do not mind its absence have to ask fileExists or catch the error.
    QVERIFY_THROWS_EXCEPTION(TextError, platform::readUtf8File(path));
    QVERIFY_THROWS_EXCEPTION(TextError, platform::deleteFile(path));
}

// The quoted text is not the final form: Windows quoting is applied on top of it, and the Linux
// shell reads the result of both. That is why there are two styles. A value with a blank will get
// double quotes from the Windows step, so here it just gets the escapes needed inside them; other
// special values get single quotes.
void PlatformTest::shellQuoting_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("quoted");
    // Ordinary words stay as they are, so command texts stay letter for letter.
    QTest::newRow("price") << "0.25"
                           << "0.25";
    QTest::newRow("wsl path") << "/mnt/c/Users/demo/Backup"
                              << "/mnt/c/Users/demo/Backup";
    QTest::newRow("dash and equals") << "-x=1,2:3@%+"
                                     << "-x=1,2:3@%+";
    // The rest is quoted for the shell in a form that the Windows quoting keeps intact.
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("semicolon") << "1;reboot"
                               << "'1;reboot'";
    // Nothing can be escaped inside single quotes, so the quoted part is closed, an escaped
    // apostrophe follows, and a new quoted part is opened.
    QTest::newRow("single quote") << "O'Brien"
                                  << "'O'\\''Brien'";
    // The double quote stands outside the single quotes on purpose. The Windows step puts a
    // backslash before it, giving 'a'\"'b', which the shell reads as a, a literal double quote and
    // b.
    QTest::newRow("double quote") << "a\"b"
                                  << "'a'\"'b'";
    QTest::newRow("blank") << "John Smith"
                           << "John Smith";
    // After the Windows step this text stands between double quotes, where the shell would still
    // expand $ and backticks and treat a backslash as an escape. Hence each of these gets a
    // backslash here.
    QTest::newRow("blank and dollar") << "a $HOME `x` \\y"
                                      << "a \\$HOME \\`x\\` \\\\y";
    // This value is left alone although it holds a backslash and a quote. The Windows step doubles
    // a backslash that stands before a quote and escapes the quote, giving "a \\\"b", and the
    // shell turns that back into a \"b. Escaping here as well would leave extra backslashes in the
    // value.
    QTest::newRow("blank and quote after backslash") << "a \\\"b"
                                                     << "a \\\"b";
}

void PlatformTest::shellQuoting() {
    QFETCH(QString, value);
    QFETCH(QString, quoted);
    QCOMPARE(platform::quoteForLinuxShell(value), quoted);
}

void PlatformTest::shellQuotingSurvivesWindowsQuotingAndShell() {
    // Random texts, quoted by us, quoted by the standard Windows rules, parsed by real shells,
    // must come back unchanged as one word.
    const QString alphabet = QStringLiteral(" \t\n\r\"'\\$`;&|()<>*?[]{}~#!%^=,.-_/:@+aZ09éß漢") +
                             QString::fromUtf8("😀");
    auto *random = QRandomGenerator::global();
    // The global generator cannot be seeded, so it merely supplies a seed for a generator of the
    // test's own. A failure prints the seed, and the same values can be produced again from it.
    const quint32 seed = random->generate();
    QRandomGenerator generator(seed);
    for (int i = 0; i < 250; ++i) {
        QString value;
        // The bound is exclusive, so lengths run from 0 to 11 and the empty value takes part too.
        const int length = int(generator.bounded(12));
        for (int j = 0; j < length; ++j) {
            const qsizetype at = generator.bounded(int(alphabet.size()));
            // The emoji takes two UTF-16 units. Drawing its first unit adds the pair, drawing its
            // second adds nothing, so a value may end up shorter than the length drawn. Half a
            // pair has no UTF-8 form and could not come back unchanged from the shell.
            if (alphabet.at(at).isHighSurrogate()) {
                value += alphabet.mid(at, 2);
            } else if (!alphabet.at(at).isLowSurrogate()) {
                value += alphabet.at(at);
            }
        }
        // The order matters: shell quoting first and Windows quoting around it, since the Windows
        // layer is the first to be taken off again.
        const QString tail = winQuoteArgument(platform::quoteForLinuxShell(value));
        for (const char *shell : {"sh", "bash"}) {
            const QStringList words = wordsParsedBy(QString::fromLatin1(shell), tail);
            if (words != QStringList{value}) {
                qWarning() << "seed" << seed << "value" << value << "tail" << tail << shell
                           << "gave" << words;
            }
            QCOMPARE(words, QStringList{value});
        }
    }
}

void PlatformTest::quotedValueReachesNodeClientAsOneWord_data() {
    QTest::addColumn<QString>("value");
    // The test function builds this same path, so the two must be changed together. The process id
    // keeps test programs running at the same time from seeing each other's file.
    const QString canary =
        QStringLiteral("/tmp/orvane-canary-%1").arg(QCoreApplication::applicationPid());
    QTest::newRow("blanks") << "1 2  3";
    QTest::newRow("single quotes") << "it's 'x'";
    QTest::newRow("double quotes") << "say \"hi\"";
    QTest::newRow("dollar") << "$HOME$1";
    QTest::newRow("command substitution") << "$(touch " + canary + ")";
    QTest::newRow("backticks") << "`touch " + canary + "`";
    QTest::newRow("semicolon") << "1; touch " + canary;
    QTest::newRow("ampersand") << "1 & touch " + canary;
    QTest::newRow("pipe") << "1|touch " + canary;
    QTest::newRow("newline") << "1\ntouch " + canary;
    // The value is a, two backslashes, b and one backslash. The last one is the delicate one:
    // placed before a closing quote it could escape that quote.
    QTest::newRow("backslashes") << "a\\\\b\\";
    QTest::newRow("non-ASCII letters") << "Grüße 漢字";
    QTest::newRow("empty") << "";
}

void PlatformTest::quotedValueReachesNodeClientAsOneWord() {
    QFETCH(QString, value);
    const QString canary =
        QStringLiteral("/tmp/orvane-canary-%1").arg(QCoreApplication::applicationPid());
    // A file left by an earlier row or run would look like an injected command, so it has to go
    // before the command runs.
    QFile::remove(canary);
    SimHost host(SimHost::Preset::Installed);
    const QStringList args{QStringLiteral("-u"),       QStringLiteral("root"),
                           QStringLiteral("gridloom"), QStringLiteral("set"),
                           QStringLiteral("--price"),  platform::quoteForLinuxShell(value)};
    const auto ran = coro_test::await(platform::run(QStringLiteral("wsl"), args));
    QVERIFY2(ran.completed(), qPrintable(ran.describe()));

    // The simulated gridloom logs the arguments it received. One entry with three arguments shows
    // that the value was neither split nor expanded on its way through wsl and the shell.
    const QList<SimLogEntry> calls = host.log(QStringLiteral("gridloom"));
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().args,
             (QStringList{QStringLiteral("set"), QStringLiteral("--price"), value}));
    // Correct arguments are not proof enough, because a substitution or a second command could
    // have run beside the call. The canary file would show that.
    QVERIFY2(!QFile::exists(canary), "an injected command ran");
}

void PlatformTest::runReportsExitCodeAndOutputs() {
    const QStringList args{QStringLiteral("-c"),
                           QStringLiteral("printf 'out\\n'; printf 'err' >&2; exit 3")};
    const auto ran = coro_test::await(platform::run(QStringLiteral("sh"), args));
    QVERIFY2(ran.completed(), qPrintable(ran.describe()));
    // A non-zero exit code is a result, not an error: the run completes, and judging the code is
    // up to the caller. A program that cannot start or that crashes makes it throw instead, as
    // later tests show.
    QCOMPARE(ran.value->exitCode, 3);
    QCOMPARE(ran.value->standardOutput, QStringLiteral("out\n"));
    QCOMPARE(ran.value->standardError, QStringLiteral("err"));

    // A Windows exit code of -1 arrives on this host as the POSIX status 255.
    const QStringList minusOne{QStringLiteral("-c"), QStringLiteral("exit 255")};
    const auto negative = coro_test::await(platform::run(QStringLiteral("sh"), minusOne));
    QVERIFY2(negative.completed(), qPrintable(negative.describe()));
    // A POSIX status keeps just the low eight bits, so -1 becomes 255, and run turns it back. A
    // program on this host that really means 255 is therefore reported as -1 as well.
    QCOMPARE(negative.value->exitCode, -1);
}

void PlatformTest::runDecodesOutputAsItArrives() {
    // 300,000 bytes of three-byte characters arrive in pipe-sized chunks, so chunk boundaries
    // fall inside characters; standard error ends in the middle of a character.
    const QStringList args{QStringLiteral("-c"),
                           QStringLiteral("yes '\u20ac' | head -n 100000 | tr -d '\\n'; "
                                          "printf 'cut \\342\\202' >&2")};
    const auto ran = coro_test::await(platform::run(QStringLiteral("sh"), args), 30s);
    QVERIFY2(ran.completed(), qPrintable(ran.describe()));
    QCOMPARE(ran.value->standardOutput.size(), 100000);
    QCOMPARE(ran.value->standardOutput, QString(100000, QChar(0x20AC)));
    // The two bytes are the start of the three-byte euro sign, E2 82 AC. They can be judged
    // incomplete only when the stream ends, so the decoder has to be finished then; it gives one
    // replacement character for both, and nothing is dropped silently.
    QCOMPARE(ran.value->standardError, QStringLiteral("cut \uFFFD"));
}

void PlatformTest::wslDecodingFollowsTheCommand_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("inDistribution"); // a command in a distribution, else wsl's own options

    QTest::newRow("--status") << QStringList{u"--status"_qs} << false;
    QTest::newRow("--list --verbose") << QStringList{u"--list"_qs, u"--verbose"_qs} << false;
    QTest::newRow("-l -q") << QStringList{u"-l"_qs, u"-q"_qs} << false;
    // Naming a distribution does not make it a command inside one: here wsl itself acts and prints
    // the message.
    QTest::newRow("--set-default") << QStringList{u"--set-default"_qs, u"Ubuntu"_qs} << false;
    QTest::newRow("--shutdown") << QStringList{u"--shutdown"_qs} << false;
    QTest::newRow("--version") << QStringList{u"--version"_qs} << false;
    // Options that choose the user or the distribution merely come before the command, so the
    // output is still that of the Linux program.
    QTest::newRow("-u root") << QStringList{u"-u"_qs, u"root"_qs, u"true"_qs} << true;
    QTest::newRow("--user root") << QStringList{u"--user"_qs, u"root"_qs, u"id"_qs} << true;
    QTest::newRow("--exec") << QStringList{u"--exec"_qs, u"dbus-launch"_qs} << true;
    QTest::newRow("-e") << QStringList{u"-e"_qs, u"true"_qs} << true;
    QTest::newRow("-d NAME") << QStringList{u"-d"_qs, u"Debian"_qs, u"true"_qs} << true;
    QTest::newRow("--") << QStringList{u"--"_qs, u"true"_qs} << true;
    QTest::newRow("a bare command") << QStringList{u"gridloom"_qs, u"status"_qs} << true;
    // Without arguments wsl opens the shell of the default distribution, so an empty list counts
    // as a command in it.
    QTest::newRow("nothing: the shell") << QStringList{} << true;
}

void PlatformTest::wslDecodingFollowsTheCommand() {
    QFETCH(QStringList, args);
    QFETCH(bool, inDistribution);
    // The second argument does not change which side the command belongs to; it selects the
    // tolerant variant of the same decoding. Each row checks both values.
    QCOMPARE(platform::wslDecoding(args, false),
             inDistribution ? platform::Decoding::WslLinux : platform::Decoding::WslMessage);
    QCOMPARE(platform::wslDecoding(args, true), inDistribution
                                                    ? platform::Decoding::WslLinuxTolerant
                                                    : platform::Decoding::WslMessageTolerant);
}

// The rows fix how bytes of unknown encoding are told apart: by the decoding asked for, by
// WSL_UTF8, by the exit code and by the length of the output. Changing one of these rules in the
// decoder usually moves a neighbouring case, so read the rows as a set.
void PlatformTest::runDecodesEachStreamAsAsked_data() {
    QTest::addColumn<platform::Decoding>("decoding");
    QTest::addColumn<QByteArray>("wslUtf8");  // WSL_UTF8 in the application's environment; null:
                                              // unset
    QTest::addColumn<QByteArray>("outBytes"); // what the program writes on its two streams
    QTest::addColumn<QByteArray>("errBytes");
    QTest::addColumn<int>("exitCode"); // 255: -1 on the simulated host
    QTest::addColumn<QString>("out");  // what run() yields
    QTest::addColumn<QString>("err");

    using wsl_languages::utf16le;
    const auto message = platform::Decoding::WslMessage;
    const auto messageTolerant = platform::Decoding::WslMessageTolerant;
    const auto inDistribution = platform::Decoding::WslLinux;
    const auto inDistributionTolerant = platform::Decoding::WslLinuxTolerant;
    const auto codePage = platform::Decoding::SystemCodePage;
    // A null array stands for an unset variable. runDecodesEachStreamAsAsked tests isNull, so an
    // empty but non-null array would mean a variable set to nothing.
    const QByteArray unset;
    const QByteArray one("1");
    const QByteArray bom("\xff\xfe");
    const QString nul(QChar(u'\0'));
    // Letters whose UTF-16LE code units hold no NUL byte: a check for NULs would not see them.
    const QString russian = u"Дистрибутив по умолчанию: Ubuntu\r\n"_qs;
    const QString greek = u"Δεν υπάρχει διανομή με το όνομα που δόθηκε.\r\n"_qs;
    const QString chinese = u"不存在具有所提供名称的分发。\r\n"_qs;
    // In UTF-16LE the first letter, U+0414, is the bytes 14 04. As in the word's other letters,
    // both are below 0x80, so these bytes would pass as valid UTF-8 too and turn into garbage
    // without an error.
    const QString cyrillicOnly = u"Дистрибутив"_qs;

    QTest::newRow("message: UTF-16LE on both streams")
        << message << unset << utf16le(u"Ub\r\n"_qs) << utf16le(u"no"_qs) << 0 << u"Ub\r\n"_qs
        << u"no"_qs;
    // The mark tells the encoding and is not part of the text, so it must be missing from the
    // result.
    QTest::newRow("message: UTF-16LE after a byte-order mark, non-ASCII")
        << message << unset << QByteArray() << bom + utf16le(u"\u00DCb"_qs) << 0 << QString()
        << u"\u00DCb"_qs;
    for (const auto &[name, text] : {std::pair{"Russian", russian}, std::pair{"Greek", greek},
                                     std::pair{"Chinese", chinese}}) {
        QTest::addRow("message: %s in UTF-16LE", name)
            << message << unset << utf16le(text) << QByteArray() << 0 << text << QString();
        QTest::addRow("message: %s in UTF-8 under WSL_UTF8=1", name)
            << message << one << text.toUtf8() << QByteArray() << 0 << text << QString();
        // The status 255 arrives as -1, which marks the output as a message of wsl itself. It is
        // then read as UTF-16LE although the caller asked for a Linux program's output.
        QTest::addRow("command in the distribution: wsl fails with %s in UTF-16LE", name)
            << inDistribution << unset << utf16le(text) << QByteArray() << 255 << text << QString();
        // With WSL_UTF8=1 the same failure message is UTF-8, so -1 alone must not force UTF-16LE.
        QTest::addRow("command in the distribution: wsl fails with %s under WSL_UTF8=1", name)
            << inDistribution << one << text.toUtf8() << QByteArray() << 255 << text << QString();
    }
    QTest::newRow("message: letters only, no NUL byte at all")
        << message << unset << utf16le(cyrillicOnly) << QByteArray() << 0 << cyrillicOnly
        << QString();
    // nothing in the bytes tells: the exit code does
    QTest::newRow("command in the distribution: wsl fails with letters only, no NUL byte")
        << inDistribution << unset << utf16le(cyrillicOnly) << utf16le(u"日本"_qs) << 255
        << cyrillicOnly << u"日本"_qs;
    QTest::newRow("message: WSL_UTF8 other than 1 is UTF-16LE")
        << message << QByteArray("true") << utf16le(chinese) << QByteArray() << 0 << chinese
        << QString();
    // Here the setting promises UTF-8 but the bytes are UTF-16LE, so the variable cannot be
    // followed blindly. The ASCII characters in this text bring NUL bytes with them.
    QTest::newRow("message under WSL_UTF8=1: the inbox wsl's UTF-16LE help")
        << message << one << utf16le(russian) << QByteArray() << 1 << russian << QString();
    // Five bytes make two code units and one byte over. The leftover is dropped without an error
    // and without a replacement character.
    QTest::newRow("message: odd last byte of UTF-16LE dropped")
        << message << unset << utf16le(u"ok"_qs) + '!' << QByteArray() << 0 << u"ok"_qs
        << QString();
    // Far more than a pipe holds, in odd-sized pieces, so that chunk boundaries fall inside
    // UTF-16 code units: 100,000 euro signs after a byte-order mark.
    QTest::newRow("message: long UTF-16LE output in odd chunks")
        << message << unset << bom + utf16le(QString(100000, QChar(0x20AC))) << QByteArray() << 0
        << QString(100000, QChar(0x20AC)) << QString();
    QTest::newRow("command in the distribution: the Linux program's UTF-8")
        << inDistribution << unset << QByteArray("Ubuntu \xc3\xa9\n") << QByteArray("\xd0\x94") << 0
        << u"Ubuntu \u00E9\n"_qs << u"Д"_qs;
    // Exit 1 is the program's own failure, so its output stays UTF-8. Treating any non-zero code
    // as a failure of wsl would garble it.
    QTest::newRow("command in the distribution: Cyrillic UTF-8 of a failing Linux program")
        << inDistribution << unset << QByteArray() << cyrillicOnly.toUtf8() << 1 << QString()
        << cyrillicOnly;
    QTest::newRow("command in the distribution: the inbox wsl's UTF-16LE help, exit 1")
        << inDistribution << unset << utf16le(chinese) << QByteArray() << 1 << chinese << QString();
    // The exit code says wsl, but 70,000 bytes are too long for one of its messages, so the length
    // wins. Read as UTF-16LE, the pairs 61 61 would give 35,000 Chinese characters instead of
    // 70,000 letters.
    QTest::newRow("command in the distribution: a long output of exit -1 is the program's")
        << inDistribution << unset << QByteArray(70000, 'a') << QByteArray() << 255
        << QString(70000, u'a') << QString();
    QTest::newRow("message, tolerant: UTF-16LE message with NULs removed")
        << messageTolerant << unset << utf16le(u"No\0\r\n"_qs) << QByteArray() << 0 << u"No\r\n"_qs
        << QString();
    // The bytes FF and 80 give one replacement character each, and so does the C3 cut off at the
    // end of standard error. The strict decoding fails the run on such input; this one keeps the
    // exit code 7 and the rest of the text.
    QTest::newRow("command, tolerant: bytes that are not UTF-8 replaced, the run goes on")
        << inDistributionTolerant << unset << QByteArray("ok \xff\x80 end") << QByteArray("x\xc3")
        << 7 << u"ok \uFFFD\uFFFD end"_qs << u"x\uFFFD"_qs;
    // This decoding passes NULs through as characters, while the tolerant wsl row above removes
    // them. The explicit size keeps the last NUL of the four bytes.
    QTest::newRow("system code page: NULs and undecodable bytes kept")
        << codePage << unset << QByteArray("U\0b\0", 4) << QByteArray("x\xff") << 0
        << u"U"_qs + nul + u"b"_qs + nul << u"x\uFFFD"_qs;
}

void PlatformTest::runDecodesEachStreamAsAsked() {
    QFETCH(platform::Decoding, decoding);
    QFETCH(QByteArray, wslUtf8);
    QFETCH(QByteArray, outBytes);
    QFETCH(QByteArray, errBytes);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    // The variable has to be in place before the run starts and stay until it ends, hence an
    // object that lives as long as the function. A null cell becomes nullopt, which means unset.
    const wsl_languages::ScopedWslUtf8 environment(wslUtf8.isNull() ? std::nullopt
                                                                    : std::optional(wslUtf8));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString outFile = folder.filePath(QStringLiteral("out"));
    const QString errFile = folder.filePath(QStringLiteral("err"));
    // The bytes travel through files because neither a command line argument nor a script can hold
    // the NUL bytes of UTF-16.
    for (const auto &[path, bytes] : {std::pair{outFile, outBytes}, std::pair{errFile, errBytes}}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    }
    // In odd-sized pieces, so that chunk boundaries fall inside characters.
    const QStringList args{
        QStringLiteral("-c"),
        QStringLiteral("dd if=\"$0\" bs=4095 2>/dev/null; { dd if=\"$1\" bs=3 2>/dev/null; } >&2; "
                       "exit \"$2\""),
        outFile, errFile, QString::number(exitCode)};
    const auto ran = coro_test::await(
        platform::run(QStringLiteral("sh"), args, platform::noTimeLimit, decoding), 30s);
    QVERIFY2(ran.completed(), qPrintable(ran.describe()));
    QCOMPARE(ran.value->exitCode, exitCode == 255 ? -1 : exitCode);
    QCOMPARE(ran.value->standardOutput, out);
    QCOMPARE(ran.value->standardError, err);
}

void PlatformTest::runOfWslOutputThatIsNotTextFails_data() {
    QTest::addColumn<QString>("script"); // "$0" is a file for its process id
    QTest::addColumn<bool>("killed");    // the run ends the program, or waits for its end

    // Past the length of any message of wsl's own, the bytes can only be the Linux program's:
    // the program is killed as soon as bad bytes arrive, not left to run.
    const QString longText = QStringLiteral("head -c 70000 /dev/zero | tr '\\000' a; ");
    // exec replaces the shell by sleep under the same process id, so the id written to the file is
    // that of the program that has to be killed.
    QTest::newRow("invalid UTF-8, then a hang")
        << "echo $$ > \"$0\"; " + longText + "printf 'ok \\377\\200'; exec sleep 60" << true;
    QTest::newRow("invalid UTF-8 on standard error, then a hang")
        << "echo $$ > \"$0\"; printf 'fine'; { " + longText +
               "printf '\\300\\257'; } >&2; exec sleep 60"
        << true;
    // The byte C3 opens a two-byte character, so it becomes an error only once the stream ends
    // without the second byte. Nothing is killed here; the program ends by itself.
    QTest::newRow("UTF-8 cut off at the end") << "echo $$ > \"$0\"; printf 'ok \\303'" << false;
    QTest::newRow("invalid UTF-8 of a Linux program that fails")
        << "echo $$ > \"$0\"; printf 'D\\351bian'; exit 1" << false;
    // Two errors meet here, the crash and the cut-off character. The test expects the one about
    // the text.
    QTest::newRow("UTF-8 cut off before a crash")
        << "echo $$ > \"$0\"; printf 'ok \\303'; kill -SEGV $$" << false;
}

void PlatformTest::runOfWslOutputThatIsNotTextFails() {
    QFETCH(QString, script);
    QFETCH(bool, killed);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString pidFile = folder.filePath(QStringLiteral("pid"));
    const QStringList args{QStringLiteral("-c"), script, pidFile};
    const auto ran = coro_test::await(
        platform::run(QStringLiteral("sh"), args, 20s, platform::Decoding::WslLinux), 30s);
    QVERIFY2(ran.threw(), qPrintable(ran.describe()));
    // The decoder's error, before the program's own failure; not the time limit's.
    QCOMPARE(ran.error, QStringLiteral("The command's output is neither UTF-16 nor UTF-8 text"));
    // Ten seconds lie below the run's limit of twenty and the sleep of sixty, so passing means
    // that the bad bytes ended the run and not one of those clocks.
    QVERIFY2(ran.elapsedMs < 10000, qPrintable(ran.describe()));
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const qint64 pid = file.readAll().trimmed().toLongLong();
    QVERIFY(pid > 0);
    if (killed) {
        // Signal 0 delivers nothing and merely asks whether the process exists. A killed program
        // still counts as existing until it is reaped, so the check is repeated for a while.
        QTRY_VERIFY2(::kill(pid_t(pid), 0) != 0, "the program still runs");
    }
    // The run has already thrown by now, but reaping may still be going on. Waiting for zero keeps
    // leftovers out of the tests that follow.
    QTRY_COMPARE_WITH_TIMEOUT(platform::liveProcessCount(), 0, 5000);
}

void PlatformTest::runFailsAtOnceForMissingProgram() {
    const auto ran =
        coro_test::await(platform::run(QStringLiteral("orvane-no-such-program"), QStringList{}));
    QVERIFY(ran.threw());
    QVERIFY2(ran.error.startsWith(QStringLiteral("Could not start orvane-no-such-program")),
             qPrintable(ran.error));
    // A failed start has to be reported by itself; a wait for an exit that cannot come would run
    // on until some time limit.
    QVERIFY2(ran.elapsedMs < 1000, qPrintable(ran.describe()));
}

void PlatformTest::runFailsForCrashedProgram() {
    const QStringList args{QStringLiteral("-c"), QStringLiteral("kill -SEGV $$")};
    const auto ran = coro_test::await(platform::run(QStringLiteral("sh"), args));
    QVERIFY2(ran.threw(), qPrintable(ran.describe()));
    // $$ is the shell's own id, so the shell dies by the signal. That leaves no exit code to
    // report, and so the run throws instead of completing.
    QVERIFY(ran.error.contains(QStringLiteral("ended abnormally")));
}

void PlatformTest::killedProgramFailsItsWait() {
    const auto process =
        platform::StartedProcess::start(QStringLiteral("sleep"), {QStringLiteral("30")});
    // The kill comes from a timer while the coroutine is already waiting. The process is the
    // timer's context object, so the callback is dropped if the process is destroyed first.
    QTimer::singleShot(200, process.get(), [&process] { process->kill(); });
    const auto exited = coro_test::await(process->exited(), 5s);
    QVERIFY2(exited.threw(), qPrintable(exited.describe()));
    QVERIFY(exited.elapsedMs < 5000);
}

void PlatformTest::destroyingRunningProcessDoesNotBlock() {
    process_checks::failWhenARunningProcessIsDestroyed();
    QElapsedTimer clock;
    clock.start();
    {
        auto process =
            platform::StartedProcess::start(QStringLiteral("sleep"), {QStringLiteral("30")});
        // The pause runs the event loop so that sleep is really running when the scope ends and
        // destroys its owner.
        QTest::qWait(100);
    }
    // Two seconds leave room for a slow machine and are still far below the thirty for which sleep
    // would run, so waiting for its end would be noticed.
    QVERIFY2(clock.elapsed() < 2000, "destroying a running process blocked");
    // The killed program is reaped in the background.
    process_checks::waitUntilEveryProcessIsReaped(5000);
}

void PlatformTest::runPastItsTimeLimitIsKilled() {
    // The program writes its pid, then would sleep for a minute.
    const QStringList args{QStringLiteral("-c"), QStringLiteral("echo $$; exec sleep 60")};
    qint64 pid = 0;
    const std::unique_ptr<platform::StartedProcess> process =
        platform::StartedProcess::start(QStringLiteral("sh"), args, 300ms);
    // The connection is made before await runs the event loop, so the chunk with the process id is
    // not missed. exec keeps that id when sleep takes over from the shell.
    QObject::connect(process.get(), &platform::StartedProcess::standardOutputChunk, process.get(),
                     [&pid](const QByteArray &out) { pid = out.trimmed().toLongLong(); });
    const auto exited = coro_test::await(process->exited(), 10s);
    QVERIFY2(exited.threw(), qPrintable(exited.describe()));
    QVERIFY2(exited.error.contains(QStringLiteral("did not finish within 0.3 seconds")),
             qPrintable(exited.error));
    QVERIFY2(exited.elapsedMs < 5000, qPrintable(exited.describe()));
    QVERIFY(pid > 0);
    // This is asked once, without repeating: when the wait throws for the time limit, the program
    // must already be dead and reaped.
    QVERIFY2(::kill(pid_t(pid), 0) != 0, "the program still runs after its time limit");

    const QStringList sleepArgs{QStringLiteral("60")};
    const int live = platform::liveProcessCount(); // the first program's object still exists
    const auto ran =
        coro_test::await(platform::run(QStringLiteral("sleep"), sleepArgs, 300ms), 10s);
    QVERIFY2(ran.threw(), qPrintable(ran.describe()));
    QCOMPARE(
        ran.error,
        QStringLiteral("The command sleep 60 did not finish within 0.3 seconds and was stopped"));
    // The count has to return to the value taken before the run, not to zero, because the object
    // of the first half is still in scope.
    QTRY_COMPARE_WITH_TIMEOUT(platform::liveProcessCount(), live, 5000);
}

void PlatformTest::commandsAndLimitsInWords_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("limit");
    const QString script = QStringLiteral("Start-Process powershell -ArgumentList 'wsl -u root "
                                          "bash /mnt/c/x.sh' -Wait -WindowStyle Normal; "
                                          "Start-Sleep -Seconds 1");
    QTest::newRow("plain words") << QStringList{QStringLiteral("--status")} << 120000
                                 << QStringLiteral("wsl --status") << QStringLiteral("120 seconds");
    // Quotes appear just where a word would otherwise be misread: around the blank, and for the
    // empty argument, which would be invisible. One second is written in the singular.
    QTest::newRow("blank and empty")
        << QStringList{QStringLiteral("-s"), QStringLiteral("My Ubuntu"), QString()} << 1000
        << QStringLiteral("wsl -s \"My Ubuntu\" \"\"") << QStringLiteral("1 second");
    // The script's first statement is kept and the rest becomes "...", still inside the quotes.
    // 1,800,000 ms is 1,800 seconds, written as 30 minutes.
    QTest::newRow("script cut short")
        << QStringList{QStringLiteral("-Command"), script} << 1800000
        << QStringLiteral("wsl -Command \"Start-Process powershell -ArgumentList 'wsl -u root bash "
                          "/mnt/c/x.sh' -Wait -WindowStyle Normal; ...\"")
        << QStringLiteral("30 minutes");
    QTest::newRow("fraction") << QStringList{} << 1500 << QStringLiteral("wsl")
                              << QStringLiteral("1.5 seconds");
    // 240,000 ms would be an even four minutes, but it stays in seconds; together with the row of
    // 30 minutes this pins the change of unit from both sides.
    QTest::newRow("minutes below five stay seconds")
        << QStringList{} << 240000 << QStringLiteral("wsl") << QStringLiteral("240 seconds");
}

void PlatformTest::commandsAndLimitsInWords() {
    QFETCH(QStringList, args);
    QFETCH(int, limitMs);
    QFETCH(QString, command);
    QFETCH(QString, limit);
    QCOMPARE(platform::describeCommand(QStringLiteral("wsl"), args), command);
    QCOMPARE(platform::describeLimit(std::chrono::milliseconds(limitMs)), limit);
}

void PlatformTest::runWithinItsTimeLimitCompletes() {
    const QStringList args{QStringLiteral("-c"), QStringLiteral("echo done; exit 4")};
    const auto ran = coro_test::await(platform::run(QStringLiteral("sh"), args, 5s));
    QVERIFY2(ran.completed(), qPrintable(ran.describe()));
    // A limit that is not reached leaves the outcome alone: exit code 4 is still an ordinary
    // result, and the output is complete.
    QCOMPARE(ran.value->exitCode, 4);
    QCOMPARE(ran.value->standardOutput, QStringLiteral("done\n"));
}

void PlatformTest::waiterResumesWhenOwnerIsDestroyed() {
    // A coroutine waits for a program whose owner goes away first: it must resume with an
    // error (and run its clean-up) instead of waiting forever.
    auto process = platform::StartedProcess::start(QStringLiteral("sleep"), {QStringLiteral("30")});
    bool cleanedUp = false;
    // The pointers are parameters and not captures because a coroutine copies its parameters into
    // its own frame, while captures stay in the lambda object.
    auto waiter = [](platform::StartedProcess *p, bool *cleaned) -> QCoro::Task<int> {
        struct CleanUp {
            bool *flag;
            ~CleanUp() { *flag = true; }
        } cleanUp{cleaned};
        // When the owner goes away this throws, and cleanUp is destroyed as the exception leaves
        // the coroutine. From then on p points to a destroyed object, so nothing after the wait
        // may use it in that case.
        const platform::ProcessExit exit = co_await p->exited();
        co_return exit.exitCode;
    };
    // The owner is destroyed from the event loop while the coroutine is suspended in its wait,
    // which is the order of events this test is about.
    QTimer::singleShot(100, [&process] { process.reset(); });
    const auto waited = coro_test::await(waiter(process.get(), &cleanedUp), 5s);
    QVERIFY2(waited.threw(), qPrintable(waited.describe()));
    QCOMPARE(waited.error, QStringLiteral("sleep was stopped: its owner was closed"));
    QVERIFY(cleanedUp);
    // The sleep of thirty seconds was killed along with its owner, and its reaping is awaited here
    // so that it does not reach into another test.
    process_checks::waitUntilEveryProcessIsReaped(5000);
}

void PlatformTest::runOnceCommandLineSplitsBack_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    const QString installed =
        QStringLiteral("C:\\Program Files\\Orvane Gridloom Setup\\orvane-gridloom.exe");
    QTest::newRow("the set-up's continuation")
        << installed
        << QStringList{QStringLiteral("setup"), QStringLiteral("--unattended"),
                       QStringLiteral("--continue-after-restart"), QStringLiteral("--json")};
    QTest::newRow("a program without blanks")
        << QStringLiteral("C:\\Tools\\og.exe") << QStringList{QStringLiteral("status")};
    QTest::newRow("blanks, quotes and backslashes")
        << installed << QStringList{QStringLiteral("two words"),       QStringLiteral("say \"hi\""),
                                    QStringLiteral("ends in\\"),       QStringLiteral("C:\\a b\\"),
                                    QStringLiteral("back\\\\\"slash"), QString()};
}

void PlatformTest::runOnceCommandLineSplitsBack() {
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    const QString line = platform::run_once::commandLine(program, arguments);
    // The program is in quotes even when it has no blank, as in the row for og.exe. Without them
    // Windows could take a path such as C:\Program Files\... apart at its blank.
    QVERIFY2(line.startsWith(QLatin1Char('"') + program + QLatin1Char('"')), qPrintable(line));
    QCOMPARE(winSplitCommandLine(line), QStringList{program} + arguments);
}

void PlatformTest::runOnceValueWrittenReadAndRemoved() {
    SimHost host;
    // The simulated registry keeps a value as a file named after it in the folder of its key.
    // Looking at the file checks set and remove independently of get.
    const QString file = host.stateDir() + QStringLiteral("/registry/HKCU/Software/Microsoft/"
                                                          "Windows/CurrentVersion/RunOnce/Test");
    // A missing value is nullopt, which callers can tell from a value that is present but empty.
    QCOMPARE(platform::run_once::get(QStringLiteral("Test")), std::nullopt);
    QVERIFY(platform::run_once::set(QStringLiteral("Test"), QStringLiteral("\"C:\\x y.exe\" z")));
    QVERIFY(QFile::exists(file));
    QCOMPARE(platform::run_once::get(QStringLiteral("Test")),
             std::optional<QString>(QStringLiteral("\"C:\\x y.exe\" z")));
    QVERIFY(platform::run_once::remove(QStringLiteral("Test")));
    QVERIFY(!QFile::exists(file));
    QCOMPARE(platform::run_once::get(QStringLiteral("Test")), std::nullopt);
    // removing what is not there is no failure
    QVERIFY(platform::run_once::remove(QStringLiteral("Test")));
}

// The tests need an event loop for timers, processes and coroutines but no windows, so a core
// application is enough and no display is required.
QTEST_GUILESS_MAIN(PlatformTest)
#include "tst_platform.moc"
