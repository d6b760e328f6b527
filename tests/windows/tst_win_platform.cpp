// The platform layer's Windows branches, run under Wine against the Windows side of the
// simulated host: how arguments reach a tool, exit codes, the system code page, the real
// environment and paths, and that tools start by their full path.

#include "coro_harness.h"
#include "platform/command_record.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/output_decoding.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/quoting.h"
#include "platform/run.h"
#include "platform/tool_paths.h"
#include "platform/url_launcher.h"
#include "platform/user.h"
#include "platform/windows_version.h"
#include "wincmdline.h"
#include "winsimhost.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <windows.h>

using namespace std::chrono_literals;

namespace {

// On success the API returns the length without the terminating NUL, and the path has no backslash
// at its end, so callers append "\\wsl.exe" with its own.
QString systemFolder() {
    wchar_t buffer[MAX_PATH];
    const UINT size = GetSystemDirectoryW(buffer, MAX_PATH);
    return QString::fromWCharArray(buffer, int(size));
}

// Reads the variable past Qt and the platform layer, as an independent value to compare with. An
// unset variable gives length 0 and so an empty string, the same as an empty one; callers check
// for that where it matters.
QString win32Environment(const wchar_t *name) {
    // Room for the longest value Windows allows, 32767 characters and the terminator.
    wchar_t buffer[32768];
    const DWORD size = GetEnvironmentVariableW(name, buffer, DWORD(std::size(buffer)));
    return QString::fromWCharArray(buffer, int(size));
}

} // namespace

// The tests share little: each sets up its own simulated host, so answers and log entries are read
// per test or data row. Environment variables, the current folder and the registry belong to the
// whole process or prefix.
class WinPlatformTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    // Qt Test calls this first to fill the table, then runs the test of the same name once per
    // row.
    void valueReachesWslAsOneArgument_data();
    void valueReachesWslAsOneArgument();
    // Qt Test calls this after the last test, wherever it is declared, so the collected tails are
    // complete by then.
    void cleanupTestCase();
    void powershellArgumentsKeepTheirBlanks();
    void toolsStartByTheirFullPath();
    void plantedProgramNeverRuns();

    void exitCodes_data();
    void exitCodes();
    void outputInSystemCodePage();
    void utf16ListingArrivesWithNulCharacters();
    void wslDecoding_data();
    void wslDecoding();
    void wslEncodingFollowsWslUtf8_data();
    void wslEncodingFollowsWslUtf8();
    void killedProgramFailsItsWait();

    void environmentAndPathsAreWindows();
    void logFolderAndWindowsVersion();
    void mailtoHandlerIsTheRegisteredOne();

private:
    // Every pair has two terminators, so an empty value still takes its place and the pairs stay
    // aligned.
    QByteArray _tails; // value NUL tail NUL, for the check in the Linux shell
};

// A failure here makes Qt Test skip the tests, with this one reason instead of a failed start in
// each of them.
void WinPlatformTest::initTestCase() {
    QVERIFY2(QFileInfo::exists(platform::toolProgram(QStringLiteral("wsl"))),
             "the simulated wsl.exe is not installed in the Wine prefix (tools/windows/test.sh)");
}

// The rows hold characters special to one of the two layers a value passes: blanks, tabs, double
// quotes and backslashes for the Windows command line; dollars, backticks, apostrophes and
// operators for the Linux shell.
void WinPlatformTest::valueReachesWslAsOneArgument_data() {
    QTest::addColumn<QString>("value");
    // An empty value must still arrive as an argument of its own and not vanish between two
    // blanks.
    QTest::newRow("empty") << QString();
    QTest::newRow("-Command with trailing blank") << QStringLiteral("-Command ");
    QTest::newRow("ordinary word") << QStringLiteral("12.5");
    QTest::newRow("double quote") << QStringLiteral("a\"b");
    QTest::newRow("only a double quote") << QStringLiteral("\"");
    QTest::newRow("quotes and blanks") << QStringLiteral("say \"hi\" now");
    // The value is a, two backslashes, a quote, b. Under the Windows rules backslashes count as
    // escapes just before a quote, so they are doubled and the quote gets one more: five in all.
    QTest::newRow("backslashes before a quote") << QStringLiteral("a\\\\\"b");
    QTest::newRow("backslashes before a quote, blank") << QStringLiteral("a b\\\\\"c");
    QTest::newRow("backslash at the end") << QStringLiteral("C:\\Backups\\");
    QTest::newRow("backslashes at the end, blank") << QStringLiteral("C:\\My Backups\\\\");
    QTest::newRow("dollar") << QStringLiteral("$HOME $(id)");
    QTest::newRow("backticks") << QStringLiteral("`id`");
    QTest::newRow("backticks, blank") << QStringLiteral("a `id` b");
    // Percent signs mean something to cmd.exe alone; this text must arrive with nothing expanded.
    QTest::newRow("percent") << QStringLiteral("%PATH% 100%");
    QTest::newRow("tab") << QStringLiteral("a\tb");
    QTest::newRow("apostrophe") << QStringLiteral("O'Brien");
    QTest::newRow("apostrophe, blank") << QStringLiteral("D:\\Users\\O'Brien Smith");
    QTest::newRow("shell syntax") << QStringLiteral("x; rm -rf / && echo | cat > y");
    QTest::newRow("non-ASCII") << QStringLiteral("José Ünïcødé € 日本");
}

void WinPlatformTest::valueReachesWslAsOneArgument() {
    QFETCH(QString, value);
    WinSimHost host;
    QVERIFY(host.isValid());

    // The inner layer comes first: this quoting is for the Linux shell, and run() then adds the
    // Windows quoting around it. The layers are undone in the opposite order, Windows first.
    const QString quoted = platform::quoteForLinuxShell(value);
    const QStringList args{QStringLiteral("-u"), QStringLiteral("root"), QStringLiteral("printf"),
                           QStringLiteral("%s"), quoted};
    const auto result = coro_test::await(platform::run(QStringLiteral("wsl"), args), 60s);
    QVERIFY2(result.completed(), qPrintable(result.describe()));

    const QList<QJsonObject> log = host.log();
    // One run must start one process; a second entry would mean a helper or a retry.
    QCOMPARE(log.size(), 1);
    const QJsonObject entry = log.first();
    qInfo().noquote() << "raw command line:"
                      << entry.value(QStringLiteral("commandLine")).toString();
    // The raw command line is the standard Windows quoting of our arguments ...
    QCOMPARE(entry.value(QStringLiteral("argumentText")).toString(), winJoinCommandLine(args));
    // ... which the Windows rules split back into exactly the arguments we gave.
    QStringList split;
    // The arguments as the started program received them, after the splitting.
    for (const QJsonValue &arg : entry.value(QStringLiteral("args")).toArray()) {
        split << arg.toString();
    }
    QCOMPARE(split, args);
    // wsl hands the raw rest after its own options to the Linux shell; bash checks it later.
    const QString tail = entry.value(QStringLiteral("tail")).toString();
    // "-u root" is wsl's own and is gone from the tail. "printf" and "%s" need no Windows quoting,
    // so the last argument alone may carry it, still unsplit.
    QCOMPARE(tail, QStringLiteral("printf %s ") + winQuoteArgument(quoted));
    // NUL works as the separator because neither a command line nor these values can contain one.
    _tails += value.toUtf8() + '\0' + tail.toUtf8() + '\0';
}

void WinPlatformTest::cleanupTestCase() {
    // The relative name goes to the folder the tests were started in; plantedProgramNeverRuns()
    // changes the current folder and sets it back at its end.
    QFile file(QStringLiteral("wsl-tails.bin"));
    // Truncating drops the pairs of an earlier run, which would otherwise mix with these.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(_tails);
}

void WinPlatformTest::powershellArgumentsKeepTheirBlanks() {
    WinSimHost host;
    // The first argument ends in a blank, the second holds blanks and double quotes; both must
    // survive joining and splitting.
    const QStringList args{QStringLiteral("-Command "),
                           QStringLiteral("Start-Process powershell -ArgumentList 'echo \"a b\"'")};
    const auto result = coro_test::await(platform::run(QStringLiteral("powershell"), args), 60s);
    QVERIFY2(result.completed(), qPrintable(result.describe()));
    // With an empty log value(0) gives an empty object, so the comparison below fails instead of
    // reading past the end.
    const QJsonObject entry = host.log().value(0);
    QStringList split;
    for (const QJsonValue &arg : entry.value(QStringLiteral("args")).toArray()) {
        split << arg.toString();
    }
    QCOMPARE(split, args);
    // Without the quotes the trailing blank would pass for a separator between arguments and be
    // lost.
    QVERIFY(entry.value(QStringLiteral("commandLine")).toString().contains(u"\"-Command \""));
}

void WinPlatformTest::toolsStartByTheirFullPath() {
    const QString system = systemFolder();
    QCOMPARE(platform::toolProgram(QStringLiteral("wsl")), system + QStringLiteral("\\wsl.exe"));
    QCOMPARE(platform::toolProgram(QStringLiteral("icacls")),
             system + QStringLiteral("\\icacls.exe"));
    QCOMPARE(platform::toolProgram(QStringLiteral("attrib")),
             system + QStringLiteral("\\attrib.exe"));
    // PowerShell does not lie in the system folder itself but in a subfolder of it.
    QCOMPARE(platform::toolProgram(QStringLiteral("powershell")),
             system + QStringLiteral("\\WindowsPowerShell\\v1.0\\powershell.exe"));
    // A name that toolProgram() does not map comes back as it is, without folder or extension.
    QCOMPARE(platform::toolProgram(QStringLiteral("notepad")), QStringLiteral("notepad"));

    WinSimHost host;
    // Each run is awaited before the next starts, so the log has the order of this list, which the
    // comparison of the images relies on.
    for (const QString &tool : {QStringLiteral("wsl"), QStringLiteral("powershell"),
                                QStringLiteral("icacls"), QStringLiteral("attrib")}) {
        const QStringList args{QStringLiteral("x")};
        const auto result = coro_test::await(platform::run(tool, args), 60s);
        QVERIFY2(result.completed(), qPrintable(tool + QStringLiteral(": ") + result.describe()));
    }
    const QList<QJsonObject> log = host.log();
    QCOMPARE(log.size(), 4);
    QStringList images;
    for (const QJsonObject &entry : log) {
        images << entry.value(QStringLiteral("image")).toString();
    }
    // The inner parentheses keep the commas of the list from splitting the macro's arguments.
    QCOMPARE(images, (QStringList{platform::toolProgram(QStringLiteral("wsl")),
                                  platform::toolProgram(QStringLiteral("powershell")),
                                  platform::toolProgram(QStringLiteral("icacls")),
                                  platform::toolProgram(QStringLiteral("attrib"))}));
    // The program part of the raw command line is that path too.
    QVERIFY(log.first().value(QStringLiteral("commandLine")).toString().startsWith(images.first()));
}

void WinPlatformTest::plantedProgramNeverRuns() {
    // A wsl.exe beside the application and in the current folder, which a bare name would find
    // before the system folder's.
    QTemporaryDir current;
    // Restored before the temporary folder goes out of scope, since Windows does not delete a
    // folder that is a process's current one.
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(current.path()));
    // The planted copies are the same program, so they would run just as well; the image path in
    // the log is what tells them apart.
    const QString real = platform::toolProgram(QStringLiteral("wsl"));
    // For a bare name, Windows looks in the application's folder and the current folder before the
    // system folder, so either copy would win.
    const QStringList planted{QCoreApplication::applicationDirPath() + QStringLiteral("/wsl.exe"),
                              current.filePath(QStringLiteral("wsl.exe"))};
    for (const QString &path : planted) {
        // QFile::copy() does not overwrite, so a copy left by an earlier run has to go first.
        QFile::remove(path);
        QVERIFY(QFile::copy(real, path));
        // A read-only copy could not be deleted on Windows; write permission makes the removal
        // below possible.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    WinSimHost host;
    const QStringList args{QStringLiteral("--status")};
    const auto result = coro_test::await(platform::run(QStringLiteral("wsl"), args), 60s);
    // Cleaned up before the checks, because a failing check returns at once and would leave a
    // wsl.exe beside the application.
    for (const QString &path : planted) {
        QFile::remove(path);
    }
    QDir::setCurrent(saved);
    QVERIFY2(result.completed(), qPrintable(result.describe()));
    QCOMPARE(host.log().value(0).value(QStringLiteral("image")).toString(), real);
}

// Windows exit codes have 32 bits. -1 travels as 0xFFFFFFFF and must come back as -1, not cut to
// 255 as on Linux; 255 must in turn not become -1.
void WinPlatformTest::exitCodes_data() {
    QTest::addColumn<int>("exitCode");
    QTest::newRow("0") << 0;
    QTest::newRow("1") << 1;
    QTest::newRow("-1 stays -1") << -1;
    QTest::newRow("255 stays 255") << 255;
    QTest::newRow("large") << 0x7FFFFFFF;
}

void WinPlatformTest::exitCodes() {
    QFETCH(int, exitCode);
    WinSimHost host;
    host.setAnswers({answer(QStringLiteral("wsl"), QStringLiteral("--status"), exitCode)});
    const QStringList args{QStringLiteral("--status")};
    const auto result = coro_test::await(platform::run(QStringLiteral("wsl"), args), 60s);
    // A non-zero exit code is an ordinary result of run(), not an error: the run completes and the
    // code is in its value.
    QVERIFY2(result.completed(), qPrintable(result.describe()));
    QCOMPARE(result.value->exitCode, exitCode);
}

void WinPlatformTest::outputInSystemCodePage() {
    // Wine's default ANSI code page, as on most western Windows installations.
    QCOMPARE(GetACP(), UINT(1252));
    WinSimHost host;
    // The dash, the curly quotes and the euro sign are in code page 1252 but not in Latin-1, so
    // reading the bytes as Latin-1 would show. The line end must stay \r\n.
    const QString text = QStringLiteral("Café – “quoted” € ÿ\r\n");
    host.setAnswers({answer(QStringLiteral("wsl"), QStringLiteral("--status"), 0, text,
                            QStringLiteral("ansi"))});
    const QStringList args{QStringLiteral("--status")};
    const auto result = coro_test::await(platform::run(QStringLiteral("wsl"), args), 60s);
    QVERIFY2(result.completed(), qPrintable(result.describe()));
    QCOMPARE(result.value->standardOutput, text);
    // The same bytes are not UTF-8: decoding them as such would have lost characters.
    QVERIFY(QString::fromUtf8(text.toLatin1()) != text);
}

void WinPlatformTest::utf16ListingArrivesWithNulCharacters() {
    WinSimHost host;
    const QString listing = QStringLiteral("Ubuntu-24.04\r\nUbuntu\r\n");
    host.setAnswers({answer(QStringLiteral("wsl"), QStringLiteral("--list --quiet"), 0, listing,
                            QStringLiteral("utf16le"))});
    const QStringList args{QStringLiteral("--list"), QStringLiteral("--quiet")};
    // No decoding is passed, so the output is read through the code page, in contrast to
    // wslDecoding().
    const auto result = coro_test::await(platform::run(QStringLiteral("wsl"), args), 60s);
    QVERIFY2(result.completed(), qPrintable(result.describe()));
    // Read through the code page, every character arrives followed by a NUL character (Qt's
    // decoder on Windows drops the very last one, a NUL at the end of the output).
    QString expected;
    for (const QChar c : listing) {
        expected += c;
        expected += QChar(0);
    }
    // The listing has 22 characters; with their NULs that makes 44, and 43 remain after this.
    expected.chop(1);
    QCOMPARE(result.value->standardOutput, expected);
}

// Each row pairs what the tool writes, and how, with what run() must make of it. The encoding
// "wsl" leaves the choice to the simulated tool, by WSL_UTF8; the other encodings are fixed.
void WinPlatformTest::wslDecoding_data() {
    QTest::addColumn<QString>("wslUtf8");  // WSL_UTF8 in the application's environment; null: not
                                           // set
    QTest::addColumn<QString>("args");     // wsl's arguments
    QTest::addColumn<QString>("encoding"); // how the tool writes
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("text"); // what the tool writes on standard output
    QTest::addColumn<QString>("read"); // what run() yields; null: it fails

    // A default-constructed string is null, which the test turns into "not set"; an empty but
    // non-null string would set the variable.
    const QString unset;
    const QString one = QStringLiteral("1");
    const QString listing = QStringLiteral("--list --quiet");
    const QString command = QStringLiteral("-u root gridloom status");
    // The letters outside ASCII make a wrong decoding visible, which plain distribution names
    // might not.
    const QString names = QStringLiteral("Ubuntu-24.04\r\n\u00DCbuntu \u65E5\u672C\r\n");
    // wsl's own reasons in the display language, whose UTF-16LE code units hold no NUL byte
    const QString russian = QStringLiteral("Отсутствует распределение с указанным именем.\r\n"
                                           "Код ошибки: Wsl/Service/WSL_E_DISTRO_NOT_FOUND\r\n");
    const QString chinese = QStringLiteral("不存在具有所提供名称的分发。\r\n"
                                           "错误代码: Wsl/Service/WSL_E_DISTRO_NOT_FOUND\r\n");
    const QString wsl = QStringLiteral("wsl");
    QTest::newRow("listing in UTF-16LE")
        << unset << listing << QStringLiteral("utf16le") << 0 << names << names;
    QTest::newRow("listing in UTF-8 under WSL_UTF8=1")
        << one << listing << wsl << 0 << names << names;
    // The text spells out the bytes in hexadecimal: eight bytes, of which every second is NUL,
    // must yield four characters.
    QTest::newRow("listing: NULs removed")
        << unset << listing << QStringLiteral("hex") << 0 << QStringLiteral("4f004b000d000a00")
        << QStringLiteral("OK\r\n");
    QTest::newRow("Cyrillic reason of a listing, UTF-16LE")
        << unset << listing << wsl << -1 << russian << russian;
    QTest::newRow("CJK reason of a listing, UTF-16LE")
        << unset << listing << wsl << -1 << chinese << chinese;
    QTest::newRow("Cyrillic reason of a listing, UTF-8 under WSL_UTF8=1")
        << one << listing << wsl << -1 << russian << russian;
    // The same arguments bring UTF-16LE when wsl itself answers and UTF-8 when the Linux program
    // does, as in a row below, both with WSL_UTF8 unset. Arguments and environment alone therefore
    // cannot settle the encoding.
    QTest::newRow("CJK reason of a command wsl could not run, UTF-16LE")
        << unset << command << wsl << -1 << chinese << chinese;
    QTest::newRow("Cyrillic reason of a command wsl could not run, UTF-16LE")
        << unset << command << wsl << -1 << russian << russian;
    QTest::newRow("CJK reason of a command wsl could not run, UTF-8 under WSL_UTF8=1")
        << one << command << wsl << -1 << chinese << chinese;
    // Exit code 1 is the Linux program's own here, and its text is UTF-8 although WSL_UTF8 is not
    // set.
    QTest::newRow("a Linux program's Cyrillic UTF-8")
        << unset << command << QStringLiteral("utf8") << 1 << russian << russian;
    // the inbox wsl.exe: its help in UTF-16LE whatever WSL_UTF8 says
    QTest::newRow("the inbox wsl's UTF-16LE help under WSL_UTF8=1")
        << one << listing << QStringLiteral("utf16le") << 1 << chinese << chinese;
    // Text in the ANSI code page is not UTF-8: the run fails rather than guessing.
    QTest::newRow("ANSI text of a Linux program refused")
        << unset << command << QStringLiteral("ansi") << 0 << QStringLiteral("Caf\u00E9\r\n")
        << QString();
}

void WinPlatformTest::wslDecoding() {
    QFETCH(QString, wslUtf8);
    QFETCH(QString, args);
    QFETCH(QString, encoding);
    QFETCH(int, exitCode);
    QFETCH(QString, text);
    QFETCH(QString, read);
    WinSimHost host;
    // Set before the run, since the tool inherits the environment at its start.
    host.setEnvironmentVariable(L"WSL_UTF8",
                                wslUtf8.isNull() ? std::nullopt : std::optional(wslUtf8));
    host.setAnswers({answer(QStringLiteral("wsl"), args, exitCode, text, encoding)});
    // Splitting at blanks is enough because no argument in the table contains one.
    const QStringList arguments = args.split(QLatin1Char(' '));
    const auto result = coro_test::await(platform::run(QStringLiteral("wsl"), arguments, 30s,
                                                       platform::wslDecoding(arguments, false)),
                                         60s);
    // The ANSI row: its é is the single byte E9 before a carriage return, which is no valid UTF-8
    // sequence. There is no value to compare, so the test ends with the error's text.
    if (read.isNull()) {
        QVERIFY2(result.threw(), qPrintable(result.describe()));
        QCOMPARE(result.error,
                 QStringLiteral("The command's output is neither UTF-16 nor UTF-8 text"));
        return;
    }
    QVERIFY2(result.completed(), qPrintable(result.describe()));
    QCOMPARE(result.value->exitCode, exitCode);
    QCOMPARE(result.value->standardOutput, read);
    // the command record ends with the same lines
    const platform::CommandEntry *entry =
        platform::CommandRecord::instance()->entries().empty()
            ? nullptr
            : &platform::CommandRecord::instance()->entries().back();
    // The pointer is null when nothing was recorded, because back() must not be called on an empty
    // list.
    QVERIFY(entry);
    QCOMPARE(entry->arguments, arguments);
    // "OK\r\n" splits into "OK" and an empty string. That last piece is no line of its own and is
    // dropped, leaving one.
    QStringList lines = read.split(QStringLiteral("\r\n"));
    if (lines.last().isEmpty()) {
        lines.removeLast();
    }
    // The texts have one or two lines, so the head of the record must hold them all.
    QCOMPARE(entry->standardOutput.head, lines);
}

// Exactly "1" switches to UTF-8; "0" and "true" count the same as an unset variable.
void WinPlatformTest::wslEncodingFollowsWslUtf8_data() {
    QTest::addColumn<QString>("wslUtf8"); // null: not set
    QTest::addColumn<bool>("utf8");
    QTest::newRow("not set: UTF-16LE") << QString() << false;
    QTest::newRow("1: UTF-8") << QStringLiteral("1") << true;
    QTest::newRow("0: UTF-16LE") << QStringLiteral("0") << false;
    QTest::newRow("true: UTF-16LE") << QStringLiteral("true") << false;
}

void WinPlatformTest::wslEncodingFollowsWslUtf8() {
    // The simulated wsl writes as wsl.exe does, by the WSL_UTF8 it inherits; read here byte for
    // byte through the code page, so that the encoding shows.
    QFETCH(QString, wslUtf8);
    QFETCH(bool, utf8);
    WinSimHost host;
    host.setEnvironmentVariable(L"WSL_UTF8",
                                wslUtf8.isNull() ? std::nullopt : std::optional(wslUtf8));
    const QString listing = QStringLiteral("Ubuntu-24.04\r\n");
    host.setAnswers({answer(QStringLiteral("wsl"), QStringLiteral("--list --quiet"), 0, listing,
                            QStringLiteral("wsl"))});
    const QStringList args{QStringLiteral("--list"), QStringLiteral("--quiet")};
    const auto result = coro_test::await(platform::run(QStringLiteral("wsl"), args), 60s);
    QVERIFY2(result.completed(), qPrintable(result.describe()));
    // The expected reading of UTF-16LE through the code page: each character followed by a NUL.
    QString utf16;
    for (const QChar c : listing) {
        utf16 += c;
        utf16 += QChar(0);
    }
    utf16.chop(1); // the last NUL, which Qt's decoder drops
    // The listing is plain ASCII, so its UTF-8 bytes read the same through the code page: 14
    // characters, against 27 for UTF-16LE.
    QCOMPARE(result.value->standardOutput, utf8 ? listing : utf16);
}

// Waiting for a program that was killed must end in an error, not in an exit code that could pass
// for the program's own.
void WinPlatformTest::killedProgramFailsItsWait() {
    WinSimHost host;
    QJsonObject hang = answer(QStringLiteral("wsl"), QStringLiteral("--hang"), 0);
    // Keeps the simulated tool from ending by itself, so that the kill is what ends it.
    hang.insert(QStringLiteral("hang"), true);
    host.setAnswers({hang});
    const QStringList args{QStringLiteral("--hang")};
    auto process = platform::StartedProcess::start(QStringLiteral("wsl"), args);
    // The log entry shows that the program is really running; killing it earlier would test a
    // start cut short instead.
    QTRY_COMPARE_WITH_TIMEOUT(host.log().size(), 1, 30000);
    process->kill();
    const auto result = coro_test::await(process->exited(), 30s);
    QVERIFY2(result.threw(), qPrintable(result.describe()));
}

// The command log lands in the user's local application data folder, as Windows names it, and
// the Windows version is read from Windows itself.
void WinPlatformTest::logFolderAndWindowsVersion() {
    const QString local = win32Environment(L"LOCALAPPDATA");
    // Checked first, because an empty value would make the comparison below meaningless.
    QVERIFY(!local.isEmpty());
    // Separators and letter case may differ between two spellings of the same Windows path, so
    // both sides are normalized before comparing.
    QCOMPARE(QDir::cleanPath(QDir::fromNativeSeparators(platform::localAppDataFolder())).toLower(),
             QDir::cleanPath(QDir::fromNativeSeparators(local)).toLower());
    const QString folder = platform::CommandRecord::defaultLogFolder();
    QVERIFY(folder.endsWith(QStringLiteral("\\Orvane Gridloom Setup\\logs")));
    {
        // A record of its own rather than the shared instance(), so the entries of other tests
        // stay out of it.
        platform::CommandRecord record(folder);
        record.begin(QStringLiteral("cmd"), {QStringLiteral("/c"), QStringLiteral("exit")});
        // The spy has to exist before flush(), or it could miss the signal.
        QSignalSpy flushed(&record, &platform::CommandRecord::logFlushed);
        record.flush();
        // wait() notices signals that arrive while it runs, so logFlushed must come through the
        // event loop after flush() has returned.
        QVERIFY(flushed.wait(10000));
        // Qt reports the path with forward slashes, so the folder is converted before the
        // comparison, which ignores case.
        QVERIFY(QFileInfo(record.logFilePath())
                    .absolutePath()
                    .compare(QDir::fromNativeSeparators(folder), Qt::CaseInsensitive) == 0);
        QVERIFY(QFile::exists(record.logFilePath()));
    }
    const QString version = platform::windowsVersion();
    // The word "simulated" would mean that the text came from the simulated host and not from
    // Windows.
    QVERIFY2(version.contains(QStringLiteral("Windows")) &&
                 version.contains(QStringLiteral("(build ")) &&
                 !version.contains(QStringLiteral("simulated")),
             qPrintable(version));
}

void WinPlatformTest::environmentAndPathsAreWindows() {
    // Taken from the real environment, with nothing simulated in between.
    qputenv("ORVANE_DRIVES_ROOT", "Z:\\nowhere");
    wchar_t temp[MAX_PATH + 1];
    const DWORD tempSize = GetTempPathW(MAX_PATH + 1, temp);
    QString expectedTemp = QString::fromWCharArray(temp, int(tempSize));
    while (expectedTemp.endsWith(QLatin1Char('\\'))) {
        expectedTemp.chop(1);
    }
    QCOMPARE(platform::temporaryDirectory(), expectedTemp);
    QCOMPARE(platform::environmentVariable(QStringLiteral("USERPROFILE")).value_or(QString()),
             win32Environment(L"USERPROFILE"));
    QCOMPARE(platform::environmentVariable(QStringLiteral("APPDATA")).value_or(QString()),
             win32Environment(L"APPDATA"));
    // An unset variable reads as empty on both sides and would compare equal, so APPDATA must have
    // a value for the check above to count.
    QVERIFY(!win32Environment(L"APPDATA").isEmpty());
    // An unset variable must give no value at all rather than an empty string.
    QVERIFY(!platform::environmentVariable(QStringLiteral("ORVANE_NOT_SET_ANYWHERE")));
    wchar_t user[257];
    // Goes in as the size of the buffer, 256 characters and the terminator, and comes back as the
    // length used.
    DWORD userSize = 257;
    QVERIFY(GetUserNameW(user, &userSize));
    // Unlike the calls above, this one counts the terminating NUL: "demo" gives 5, of which 4 are
    // the name.
    QCOMPARE(platform::userName(), QString::fromWCharArray(user, int(userSize) - 1));

    // A file written through the platform layer is where a Windows user finds it.
    const QString path =
        platform::joinWindowsPath({platform::temporaryDirectory(), QStringLiteral("orvane é.txt")});
    // ORVANE_DRIVES_ROOT points to a folder elsewhere at this moment; a Windows path must come
    // back unchanged all the same.
    QCOMPARE(platform::localPath(path), path);
    try {
        // Failures arrive as a TextError; catching it turns them into a failed test with the
        // reason.
        platform::writeUtf8File(path, QStringLiteral("héllo\n"));
    } catch (const TextError &error) {
        QFAIL(qPrintable(error.text()));
    }
    // Kept in a variable so that the pointer from c_str() stays valid for both calls.
    const std::wstring wide = path.toStdWString();
    // Asked of Windows directly, so the platform layer does not merely confirm itself.
    QVERIFY(GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES);
    QVERIFY(platform::fileExists(path));
    QFile raw(path);
    QVERIFY(raw.open(QIODevice::ReadOnly));
    // The é takes the two bytes C3 A9, the newline stays a single \n, and no byte order mark
    // stands in front.
    QCOMPARE(raw.readAll(), QByteArray("h\xc3\xa9llo\n"));
    // Windows does not delete a file that Qt still holds open, so it is closed before
    // deleteFile().
    raw.close();
    try {
        platform::deleteFile(path);
    } catch (const TextError &error) {
        QFAIL(qPrintable(error.text()));
    }
    QVERIFY(GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES);
    // The variable belongs to the whole process, so it must not stay set for the test that
    // follows.
    qunsetenv("ORVANE_DRIVES_ROOT");
}

void WinPlatformTest::mailtoHandlerIsTheRegisteredOne() {
    // The answer is the one of the registry, read here without the shell's association API.
    const QSettings mailto(QStringLiteral("HKEY_CLASSES_ROOT\\mailto\\shell\\open\\command"),
                           QSettings::NativeFormat);
    // "." names the key's default value, where Windows keeps the command. The expectation is read
    // here because a prefix may or may not have a mail program registered.
    const bool registered = !mailto.value(QStringLiteral(".")).toString().isEmpty();
    // A call that fails counts as false, and the order of the two conditions keeps the value from
    // being read when there is none.
    const auto canOpen = [](const QString &url) {
        const auto result = coro_test::await(platform::canOpenUrl(QUrl(url)), 30s);
        return result.completed() && *result.value;
    };
    QCOMPARE(canOpen(QStringLiteral("mailto:someone@example.com?subject=x")), registered);
    QVERIFY(!canOpen(QStringLiteral("orvane-no-such-scheme:x")));
    // An empty address must give a plain no.
    QVERIFY(!canOpen(QString()));
}

// A QCoreApplication suffices: the coroutines and signals here need an event loop, not a window
// system.
QTEST_GUILESS_MAIN(WinPlatformTest)
#include "tst_win_platform.moc"
