// The clock check service: how it reads wsl's output and finds out from the two listings whether
// the default distribution runs; and against the simulated Windows host, which commands run for
// which state of WSL, what each answer yields, the shared pending check, pausing, and the time
// limit that kills a hanging command.

#include "coro_harness.h"
#include "platform/output_decoding.h"
#include "platform/run.h"
#include "process_checks.h"
#include "record_fixtures.h"
#include "services/clock_check_service.h"
#include "simhost.h"
#include "wsl_languages.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

// The macros that make types usable as columns of a test's data table specialize a template of
// Qt's, so they must stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(std::optional<bool>)
Q_DECLARE_METATYPE(CommandResult)

namespace {

// These argument lists serve twice: they select the command that a fault or a hold applies to, and
// they are compared with the host's log, so each must match the service's arguments in content and
// order.
const QStringList verboseListing{u"--list"_qs, u"--verbose"_qs};
const QStringList runningListing{u"--list"_qs, u"--running"_qs, u"--quiet"_qs};
const QStringList clockCheck{u"-u"_qs, u"root"_qs, u"gridloom"_qs, u"clock-check"_qs, u"--json"_qs};
// What the gridloom program itself receives: wsl has by then consumed `-u root` and the program's
// name.
const QStringList clockCheckArgs{u"clock-check"_qs, u"--json"_qs};

// A single JSON line. Its message holds the sentence "New connections are paused.", which
// directCheckIgnoresPauseAndWslState expects to be missing from runningMessage().
const QString skewedAnswer =
    uR"({"state":"skewed","message":"Your clock is 75 s fast. New connections are paused. Set the time automatically.","offset_seconds":75.2})"_qs;

// How the clock check's commands are read: a listing (wsl's own message) or the node client's
// answer (a command in the distribution), with wsl's encoding and the command's exit code.
struct Reading {
    platform::Decoding decoding;
    platform::WslEncoding encoding;
    // For a command in the distribution this decides whose text the bytes are: -1 means that wsl
    // itself failed and wrote its own message in `encoding`, while with 0 the bytes are the node
    // client's UTF-8.
    int exitCode;
};

// The text of bytes fed to the platform's wsl decoder in pieces: cut at the given positions.
QString decodedInPieces(const QByteArray &bytes, const QList<qsizetype> &cuts,
                        const Reading &reading) {
    // One decoder takes all the pieces, since it has to carry half a character or half a
    // byte-order mark over from one piece to the next.
    platform::OutputDecoder decoder(reading.decoding, reading.encoding);
    QString text;
    qsizetype from = 0;
    for (const qsizetype cut : cuts) {
        text += decoder.decode(QByteArrayView(bytes).sliced(from, cut - from));
        from = cut;
    }
    // The piece behind the last cut. It is empty when that cut is at the end of the bytes, and it
    // is the whole input when there are no cuts.
    text += decoder.decode(QByteArrayView(bytes).sliced(from));
    // The exit code is known only once the command has ended, so the decoder may find at this
    // point that it read the pieces in the wrong encoding. replaced() then says that `rest` is the
    // whole text and takes the place of what was collected, instead of being appended to it.
    const QString rest = decoder.finish(reading.exitCode);
    return decoder.replaced() ? rest : text + rest;
}

// The counterpart of decodedInPieces for output that is there in one piece; the tests require both
// to agree on text and on refusal.
QString decodedWhole(const QByteArray &bytes, const Reading &reading) {
    return platform::decodeWslOutput(bytes, reading.decoding, reading.encoding, reading.exitCode);
}

// Every way of cutting bytes as the chunks of a stream might: in two at each position, and
// into single bytes.
QList<QList<qsizetype>> cutsOf(const QByteArray &bytes) {
    QList<QList<qsizetype>> all;
    QList<qsizetype> everyByte;
    // The cuts at 0 and at size() are meant to be included: they hand the decoder an empty first
    // or last piece. Three bytes give {0}, {1}, {2}, {3} and then {1,2}, five lists in all.
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
        all.push_back(QList<qsizetype>{cut});
        // The ends are left out here, as they would only add empty pieces to the cutting into
        // single bytes. For input of no or one byte the list stays empty, which means one uncut
        // piece.
        if (cut > 0 && cut < bytes.size()) {
            everyByte.append(cut);
        }
    }
    all.push_back(everyByte);
    return all;
}

// Names the cutting that failed, because the loops over cutsOf() run inside one data row and the
// row's name alone would not tell it.
QString shownCuts(const QList<qsizetype> &cuts) {
    QStringList numbers;
    for (const qsizetype cut : cuts) {
        numbers << QString::number(cut);
    }
    return QStringLiteral("cut at ") + numbers.join(u',');
}

// Ends the whole test program when the task does not complete in time or throws, since a QVERIFY
// cannot leave a function that returns a value. The default limit lies above the 10 s that
// initTestCase gives each command, so one hanging command is stopped by the service first.
ClockCheckResult awaitResult(QCoro::Task<ClockCheckResult> task,
                             std::chrono::milliseconds limit = 15s) {
    auto answer = coro_test::await(std::move(task), limit);
    if (!answer.completed())
        qFatal("clock check %s", qPrintable(answer.describe()));
    return *answer.value;
}

// Starts the default distribution the way any command does.
void startDistribution() {
    const QStringList args{u"-u"_qs, u"root"_qs, u"true"_qs};
    const auto ran = coro_test::await(platform::run(u"wsl"_qs, args));
    // A failure here marks the test as failed but returns only from this helper; the calling test
    // goes on.
    QVERIFY2(ran.completed() && ran.value->exitCode == 0, qPrintable(ran.describe()));
}

// Replaces the node client's whole clock answer and keeps the other keys of `node`. QJsonObject
// hands out values as copies, so the changed object has to be stored back into the state.
void setClockAnswer(SimHost &host, const QJsonObject &clock) {
    host.editState([&](QJsonObject &state) {
        QJsonObject node = state.value(u"node").toObject();
        node[u"clock"] = clock;
        state[u"node"] = node;
    });
}

// Sets how the simulated wsl prints its listings: with or without a byte-order mark, and which
// exit code it gives when no distribution runs. The tests use -1 and 0 for the latter, as versions
// of WSL differ in it.
void setListings(SimHost &host, bool byteOrderMark, int noneRunningExitCode) {
    host.editState([&](QJsonObject &state) {
        QJsonObject wsl = state.value(u"wsl").toObject();
        wsl[u"listings"] = QJsonObject{{u"byteOrderMark"_qs, byteOrderMark},
                                       {u"noneRunningExitCode"_qs, noneRunningExitCode}};
        state[u"wsl"] = wsl;
    });
}

// A fault of wsl with exactly these arguments.
SimHost::Fault wslFault(const QStringList &args) {
    return SimHost::Fault(u"wsl"_qs).args(args);
}

// Copies the code units as they lie in memory, which is UTF-16LE on a little-endian machine only.
// Each unit takes two bytes, so a character outside the basic plane, a surrogate pair, takes four.
QByteArray utf16le(const QString &text) {
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

const QByteArray bom("\xff\xfe", 2);

// Puts the exit code first, then standard output, then standard error, in the order of
// CommandResult's members.
CommandResult listing(int exitCode, const QString &out, const QString &err = {}) {
    return CommandResult{exitCode, out, err};
}

// The star marks the default distribution, here Ubuntu-24.04. The name ends where two white-space
// characters follow it, so the width of the columns matters to the parser.
const QString verboseRunning = QStringLiteral("  NAME            STATE           VERSION\r\n"
                                              "* Ubuntu-24.04    Running         2\r\n"
                                              "  Debian          Stopped         2\r\n");

// Lets the host's JSON state carry bytes that are not valid text, which a JSON string could not
// hold.
QString base64(const QByteArray &bytes) {
    return QString::fromLatin1(bytes.toBase64());
}

// A process without a stat file has ended and been reaped. The program's name may itself contain
// blanks and parentheses, so the state is looked up behind the last ')': in "42 (wsl) S 1" that is
// at index 7, and the letter two places on, at 9, is S.
bool processAlive(qint64 pid) {
    QFile stat(u"/proc/%1/stat"_qs.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "pid (name) S ...": a zombie has ended
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
}

// Records when a task ended, so that tests can tell the order in which several tasks ended.
template<typename T>
QCoro::Task<> recordEnd(QCoro::Task<T> task, std::shared_ptr<QStringList> events, QString name,
                        std::shared_ptr<std::optional<ClockCheckResult>> result = {}) {
    // A QCoro task starts running as soon as it is called and goes on when its Task object is
    // dropped, so the tests call recordEnd without keeping what it returns. The parameters are
    // taken by value because they must live in the coroutine's frame after the caller's
    // temporaries are gone.
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
    } else {
        const T value = co_await std::move(task);
        if (result)
            *result = value;
    }
    // Appended after the result is stored, so a test that has seen the event may read the result.
    // A task that throws leaves no event, and the waiting test then runs into its time limit.
    events->append(name);
}

} // namespace

// Stands behind the namespace because the type must be complete here and the macro needs global
// scope.
Q_DECLARE_METATYPE(Reading)

class ClockCheckServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // Qt Test calls init and cleanup around every data row, not just once for each test function.
    void init();
    void cleanup();

    // reading the listings
    void decodeOutput_data();
    void decodeOutput();
    void decodeOutputRejectsMalformedUtf8_data();
    void decodeOutputRejectsMalformedUtf8();
    void defaultDistributionIsRunning_data();
    void defaultDistributionIsRunning();
    void runningState_data();
    void runningState();

    // against the simulated host
    void monitoringCheck_data();
    void monitoringCheck();
    void followsTheDistributionsRealState();
    void translatedWslFailureIsReadAsText_data();
    void translatedWslFailureIsReadAsText();
    void directCheckIgnoresPauseAndWslState();

    void concurrentCallersShareOneCheck();
    void pausedRunsNothingAndLeavesPendingCheck();
    void pauseWaitsForClockCheckAlreadyAsked();
    void pausesDoNotCount();

    void hangingCommandKilledAfterLimit_data();
    void hangingCommandKilledAfterLimit();

private:
    // The command limit the service had before the tests shortened it; the last row of
    // hangingCommandKilledAfterLimit puts it back to measure it.
    std::chrono::milliseconds _productLimit{};
};

void ClockCheckServiceTest::initTestCase() {
    // Must be read before the next line overwrites it, as the limit is one static value of the
    // service.
    _productLimit = ClockCheckService::commandLimit();
    ClockCheckService::setCommandLimit(10s); // hangs in tests end sooner
}

void ClockCheckServiceTest::init() {
    process_checks::failWhenARunningProcessIsDestroyed();
    // Pausing is static state of the service and outlives a test. Some tests end while still
    // paused, so without this the next one would get paused() from checkRunning().
    ClockCheckService::resumeMonitoring();
}

void ClockCheckServiceTest::cleanup() {
    // Gives the commands of the finished test up to 5 s to end, so that they do not run on into
    // the next one.
    process_checks::waitUntilEveryProcessIsReaped(5000);
}

// Each row gives the bytes, how they are to be read and the text they must yield, both as a whole
// and under every cutting of cutsOf().
void ClockCheckServiceTest::decodeOutput_data() {
    QTest::addColumn<Reading>("reading");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    const Reading listing{platform::Decoding::WslMessage, platform::WslEncoding::Utf16le, 0};
    const Reading utf8Listing{platform::Decoding::WslMessage, platform::WslEncoding::Utf8, 0};
    const Reading answer{platform::Decoding::WslLinux, platform::WslEncoding::Utf16le, 0};
    // Exit code -1 on a command in the distribution: wsl could not run it, so the bytes are wsl's
    // own message and no longer the node client's UTF-8.
    const Reading failed{platform::Decoding::WslLinux, platform::WslEncoding::Utf16le, -1};
    const Reading failedUtf8{platform::Decoding::WslLinux, platform::WslEncoding::Utf8, -1};
    const QString names = u"Ubuntu-24.04\r\nDebian\r\n"_qs;
    const QString russian = u"Отсутствует распределение с указанным именем.\r\n"_qs;
    const QString greek = u"Δεν υπάρχει διανομή με το όνομα που δόθηκε.\r\n"_qs;
    const QString chinese = u"不存在具有所提供名称的分发。\r\n"_qs;
    QTest::newRow("listing: no bytes") << listing << QByteArray() << QString();
    QTest::newRow("listing: UTF-16LE without byte-order mark")
        << listing << utf16le(names) << names;
    QTest::newRow("listing: UTF-16LE with byte-order mark")
        << listing << bom + utf16le(names) << names;
    QTest::newRow("listing: byte-order mark only") << listing << bom << QString();
    // Five bytes: two complete units and the first half of a third. The half unit is dropped
    // without an error.
    QTest::newRow("listing: odd last byte dropped")
        << listing << utf16le(u"Ub"_qs) + 'x' << u"Ub"_qs;
    // The bytes are 61 00 3D D8 00 DE. A cut at 4 separates the two halves of the pair, and cuts
    // at 3 and 5 split a single unit, so the decoder must hold back both kinds of remainder.
    QTest::newRow("listing: surrogate pair forms its character")
        << listing << utf16le(u"a\U0001F600"_qs) << u"a\U0001F600"_qs;
    // The letter's two bytes, E5 65, contain no NUL, so UTF-16LE cannot be recognized here by
    // looking for zero bytes.
    QTest::newRow("listing: a name of one CJK letter") << listing << utf16le(u"日"_qs) << u"日"_qs;
    // Half a UTF-16 unit, hence no text. The same byte in an answer, further down, is the complete
    // UTF-8 letter A.
    QTest::newRow("listing: one byte") << listing << QByteArray("A") << QString();
    QTest::newRow("listing under WSL_UTF8=1: UTF-8")
        << utf8Listing << QByteArray("Ubuntu\nDébian\n") << u"Ubuntu\nDébian\n"_qs;
    // The setting does not settle the encoding of a listing: bytes in UTF-16LE must still be read
    // as such when WSL_UTF8=1 is set.
    QTest::newRow("listing under WSL_UTF8=1: the inbox wsl's UTF-16LE")
        << utf8Listing << utf16le(russian) << russian;
    QTest::newRow("answer: UTF-8")
        << answer << QByteArray("{\"state\":\"ok\"}\n") << u"{\"state\":\"ok\"}\n"_qs;
    QTest::newRow("answer: one byte") << answer << QByteArray("A") << u"A"_qs;
    // Unlike in a listing, the mark is not removed from an answer but arrives as the character
    // U+FEFF.
    QTest::newRow("answer: UTF-8 byte-order mark stays")
        << answer << QByteArray("\xef\xbb\xbfok") << u"\uFEFFok"_qs;
    QTest::newRow("answer: Cyrillic UTF-8") << answer << russian.toUtf8() << russian;
    // The bytes are 0D 4E 58 5B 28 57, which are also valid ASCII. Neither a search for NUL nor a
    // failed UTF-8 decoding would reveal UTF-16LE here, so the exit code has to decide.
    QTest::newRow("wsl could not ask: letters without a NUL byte in UTF-16LE")
        << failed << utf16le(u"不存在"_qs) << u"不存在"_qs;
    // Each language is tried in both encodings that wsl may use for its own message, with the
    // reading that belongs to the encoding.
    for (const auto &[name, text] : {std::pair{"Russian", russian}, std::pair{"Greek", greek},
                                     std::pair{"Chinese", chinese}}) {
        QTest::addRow("wsl could not ask: %s in UTF-16LE", name) << failed << utf16le(text) << text;
        QTest::addRow("wsl could not ask: %s in UTF-8 under WSL_UTF8=1", name)
            << failedUtf8 << text.toUtf8() << text;
    }
}

void ClockCheckServiceTest::decodeOutput() {
    QFETCH(Reading, reading);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(decodedWhole(bytes, reading), text);
    // The same text however the bytes arrive, a character or the byte-order mark split.
    for (const QList<qsizetype> &cuts : cutsOf(bytes)) {
        QVERIFY2(decodedInPieces(bytes, cuts, reading) == text, qPrintable(shownCuts(cuts)));
    }
}

// Here the decoding is strict: one bad byte refuses the whole output, and no replacement character
// is put in.
void ClockCheckServiceTest::decodeOutputRejectsMalformedUtf8_data() {
    QTest::addColumn<Reading>("reading");
    QTest::addColumn<QByteArray>("bytes");
    const Reading answer{platform::Decoding::WslLinux, platform::WslEncoding::Utf16le, 0};
    const Reading utf8Failure{platform::Decoding::WslLinux, platform::WslEncoding::Utf8, -1};
    const Reading utf8Listing{platform::Decoding::WslMessage, platform::WslEncoding::Utf8, 0};
    QTest::newRow("one invalid byte") << answer << QByteArray("\xff");
    QTest::newRow("invalid byte inside text") << answer << QByteArray("Ubuntu \xff Running");
    // C3 opens a sequence of two bytes whose second never comes. In pieces this shows only in
    // finish(), because until then the missing byte could still arrive.
    QTest::newRow("truncated sequence at the end") << answer << QByteArray("ok \xc3");
    // C0 AF would spell '/' in two bytes, a longer form than needed, which UTF-8 forbids.
    QTest::newRow("overlong encoding") << answer << QByteArray("a\xc0\xaf");
    // ED A0 80 would stand for U+D800, half of a surrogate pair, which is no character of its own.
    QTest::newRow("encoded surrogate") << answer << QByteArray("a\xed\xa0\x80");
    // The literal is in two parts because a hexadecimal escape takes in all hexadecimal digits
    // that follow: without the break, the b of "bian" would become part of it.
    QTest::newRow("Latin-1 text") << answer
                                  << QByteArray("D\xe9"
                                                "bian");
    QTest::newRow("wsl's failure under WSL_UTF8=1, not UTF-8") << utf8Failure
                                                               << QByteArray("D\xe9"
                                                                             "bian");
    // C3 calls for a continuation byte, but '(' is an ordinary ASCII character.
    QTest::newRow("listing under WSL_UTF8=1, not UTF-8") << utf8Listing << QByteArray("\xc3(");
}

void ClockCheckServiceTest::decodeOutputRejectsMalformedUtf8() {
    QFETCH(Reading, reading);
    QFETCH(QByteArray, bytes);
    QVERIFY_THROWS_EXCEPTION(TextError, decodedWhole(bytes, reading));
    for (const QList<qsizetype> &cuts : cutsOf(bytes)) {
        // The error may come from any decode() call or from finish(), depending on the cut, so the
        // whole run stands in one try block. If nothing is thrown the flag stays false and the
        // check below names the cut.
        bool refused = false;
        try {
            decodedInPieces(bytes, cuts, reading);
        } catch (const TextError &error) {
            refused = error.text() ==
                      QStringLiteral("The command's output is neither UTF-16 nor UTF-8 text");
        }
        QVERIFY2(refused, qPrintable(shownCuts(cuts)));
    }
}

// The rows fix the rules of the parser: the default is the first line with a star whose name is
// followed by two white-space characters, and it runs if the quiet listing has a line with exactly
// that name once NULs and padding are gone.
void ClockCheckServiceTest::defaultDistributionIsRunning_data() {
    QTest::addColumn<QString>("verbose");
    QTest::addColumn<QString>("running");
    QTest::addColumn<bool>("answer");

    const QString nul(QChar(u'\0'));
    QTest::newRow("default runs") << verboseRunning << u"Ubuntu-24.04\r\n"_qs << true;
    QTest::newRow("another one runs") << verboseRunning << u"Debian\r\n"_qs << false;
    QTest::newRow("nothing runs") << verboseRunning << QString() << false;
    QTest::newRow("several run, blank lines and padding")
        << verboseRunning << u"\r\n  Debian \r\n\r\nUbuntu-24.04\r\n"_qs << true;
    QTest::newRow("NUL characters are removed from both")
        << QString(verboseRunning).replace(u"Ubuntu"_qs, u"U"_qs + nul + u"buntu"_qs)
        << u"Ubuntu-24.04"_qs + nul + u"\r\n"_qs << true;
    // The lambda is called on the spot and puts a NUL behind each character of the listing. In the
    // literal for the second column, a NUL before a digit is written \000, because an octal escape
    // takes up to three digits and would otherwise swallow the digit.
    QTest::newRow("NUL after every character (UTF-16 read as bytes)") << [&] {
        QString s;
        for (const QChar c : verboseRunning)
            s += c + nul;
        return s;
    }() << u"U\0b\0u\0n\0t\0u\0-\0002\0004\0.\0000\0004\0\r\0\n\0"_qs << true;
    // Ubuntu-24.04 does run, but without a star there is no default distribution to look for, so
    // the answer is false.
    QTest::newRow("no marked line") << u"  NAME  STATE\r\n  Ubuntu-24.04    Running   2\r\n"_qs
                                    << u"Ubuntu-24.04\r\n"_qs << false;
    // The newline that ends the line does not count as the second white-space character, whereas a
    // carriage return does: compare the row with a blank and a carriage return.
    QTest::newRow("marked name only followed by one blank does not match")
        << u"* Ubuntu-24.04 \n"_qs << u"Ubuntu-24.04"_qs << false;
    QTest::newRow("marked name followed by a carriage return only does not match")
        << u"* Ubuntu-24.04\r\n"_qs << u"Ubuntu-24.04"_qs << false;
    QTest::newRow("blank and carriage return are two white-space characters")
        << u"* Ubuntu-24.04 \r\n"_qs << u"Ubuntu-24.04"_qs << true;
    // The first marked line has just a carriage return behind its name and does not match. Debian
    // on the next line becomes the default, and it is among the running ones.
    QTest::newRow("a non-matching marked line is passed over; the next one counts")
        << u"* Ubuntu-24.04\r\n* Debian   Running   2\r\n"_qs << u"Debian\r\nUbuntu-24.04"_qs
        << true;
    // Debian is taken as the default and is not running. The second marked line is not consulted,
    // although its distribution runs.
    QTest::newRow("only the first matching line counts")
        << u"* Debian   Stopped   2\n* Ubuntu-24.04   Running   2\n"_qs << u"Ubuntu-24.04"_qs
        << false;
    // A single blank belongs to the name, and the first double blank ends it. The star needs no
    // blank behind it.
    QTest::newRow("name is as short as possible, up to two blanks")
        << u"*Ubuntu Preview  Running  2\n"_qs << u"Ubuntu Preview"_qs << true;
    QTest::newRow("leading white space and tabs")
        << u"  \t*\tUbuntu\t\tRunning\n"_qs << u"Ubuntu"_qs << true;
    QTest::newRow("names are compared exactly") << verboseRunning << u"ubuntu-24.04"_qs << false;
    QTest::newRow("empty listings") << QString() << QString() << false;
}

void ClockCheckServiceTest::defaultDistributionIsRunning() {
    QFETCH(QString, verbose);
    QFETCH(QString, running);
    QFETCH(bool, answer);
    QCOMPARE(ClockCheckService::defaultDistributionIsRunning(verbose, running), answer);
}

// The answer has three values: true, false, and none when the listings do not allow a conclusion.
// A failed listing must not pass for a stopped distribution.
void ClockCheckServiceTest::runningState_data() {
    QTest::addColumn<CommandResult>("verbose");
    QTest::addColumn<CommandResult>("running");
    QTest::addColumn<std::optional<bool>>("answer");

    const CommandResult verboseOk = listing(0, verboseRunning);
    const std::optional<bool> absent;
    QTest::newRow("running") << verboseOk << listing(0, u"Ubuntu-24.04\r\n"_qs)
                             << std::optional(true);
    QTest::newRow("exit 0 and nothing listed (older WSL)")
        << verboseOk << listing(0, QString()) << std::optional(false);
    QTest::newRow("none running: -1, empty outputs")
        << verboseOk << listing(-1, QString()) << std::optional(false);
    // wsl's -1 seen as an unsigned 32-bit number; converted to int it is -1 again. Outputs of
    // nothing but white space count as empty.
    QTest::newRow("none running: 4294967295, blank outputs")
        << verboseOk << listing(int(4294967295u), u" \r\n"_qs, u"\n"_qs) << std::optional(false);
    // Exit code -1 means "none running" only when both outputs are blank. With any text on either
    // of them it may be a real failure, so there is no answer.
    QTest::newRow("-1 with text on standard output")
        << verboseOk << listing(-1, u"There are no running distributions.\r\n"_qs) << absent;
    QTest::newRow("-1 with text on standard error")
        << verboseOk << listing(-1, QString(), u"Error code: Wsl/Service/E_UNEXPECTED"_qs)
        << absent;
    QTest::newRow("other exit code") << verboseOk << listing(1, u"Ubuntu-24.04\r\n"_qs) << absent;
    // A Unix process that exits with -1 is seen with 255, its low eight bits, but that value is
    // not accepted as wsl's "none running".
    QTest::newRow("255 is not -1") << verboseOk << listing(255, QString()) << absent;
    // The verbose listing has to succeed even when its text looks usable, since the name of the
    // default comes from it.
    QTest::newRow("failed verbose listing")
        << listing(1, verboseRunning) << listing(0, u"Ubuntu-24.04\r\n"_qs) << absent;
    // The same -1 with empty outputs that means "none running" in the quiet listing is a failure
    // in the verbose one.
    QTest::newRow("verbose -1 (no distributions), running none")
        << listing(-1, QString()) << listing(-1, QString()) << absent;
}

void ClockCheckServiceTest::runningState() {
    QFETCH(CommandResult, verbose);
    QFETCH(CommandResult, running);
    QFETCH(std::optional<bool>, answer);
    QCOMPARE(ClockCheckService::runningState(verbose, running), answer);
}

// Each row describes a machine and then the result and the number of commands expected: 3 when the
// node client was asked, 2 when the listings settled it, 1 when the first listing already did.
void ClockCheckServiceTest::monitoringCheck_data() {
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("byteOrderMark");
    QTest::addColumn<int>("noneRunningExitCode");
    QTest::addColumn<QJsonObject>("clock"); // state.node.clock; empty: the default answer
    QTest::addColumn<QList<SimHost::Fault>>("faults");
    QTest::addColumn<QString>("state");   // of the expected result
    QTest::addColumn<QString>("message"); // of the expected result
    QTest::addColumn<int>("commandsRun"); // the listings, then the node client
    QTest::addColumn<bool>("wslUtf8");    // WSL_UTF8=1 in the application's environment

    const QString verified = u"Node clock verified."_qs;
    // Taken from the service's own results, so these rows check which result was chosen and do not
    // fix its wording.
    const QString unavailable = ClockCheckResult::wslUnavailable().message();
    const QString stopped = ClockCheckResult::stopped().message();
    const QString noAnswer = ClockCheckResult::noUsableAnswer().message();

    QTest::newRow("running, clock ok") << true << false << -1 << QJsonObject()
                                       << QList<SimHost::Fault>() << "ok" << verified << 3 << false;
    QTest::newRow("running, listings with byte-order mark")
        << true << true << -1 << QJsonObject() << QList<SimHost::Fault>() << "ok" << verified << 3
        << false;
    // The JSON line is found behind other output, and exit code 1 does not spoil a skewed answer.
    QTest::newRow("running, skewed answer with exit code 1")
        << true << false << -1
        << QJsonObject{{u"stdout"_qs, u"probing\n"_qs + skewedAnswer + u"\n"_qs},
                       {u"exitCode"_qs, 1}}
        << QList<SimHost::Fault>() << "skewed"
        << u"Your clock is 75 s fast. New connections are paused. Set the time automatically."_qs
        << 3 << false;
    // An "ok" with a failing exit code contradicts itself and is not believed: the result is
    // unverified, unlike the skewed answer in the row before.
    QTest::newRow("running, ok answer with exit code 1")
        << true << false << -1
        << QJsonObject{{u"stdout"_qs, uR"({"state":"ok","message":"m","offset_seconds":0})"_qs},
                       {u"exitCode"_qs, 1}}
        << QList<SimHost::Fault>() << "unverified" << noAnswer << 3 << false;
    QTest::newRow("running, empty answer")
        << true << false << -1 << QJsonObject{{u"stdout"_qs, QString()}} << QList<SimHost::Fault>()
        << "unverified" << noAnswer << 3 << false;
    // Undecodable output counts as wsl being unavailable, whereas an empty but readable one, in
    // the row before, counts as no usable answer.
    QTest::newRow("running, answer is not text")
        << true << false << -1 << QJsonObject{{u"stdoutBase64"_qs, base64("ok \xff\x80")}}
        << QList<SimHost::Fault>() << "unverified" << unavailable << 3 << false;
    QTest::newRow("stopped, none running is -1")
        << false << false << -1 << QJsonObject() << QList<SimHost::Fault>() << "idle" << stopped
        << 2 << false;
    QTest::newRow("stopped, none running is 0, with byte-order mark")
        << false << true << 0 << QJsonObject() << QList<SimHost::Fault>() << "idle" << stopped << 2
        << false;

    using Faults = QList<SimHost::Fault>;
    QTest::newRow("running listing -1 with a text")
        << false << false << -1 << QJsonObject()
        << Faults{wslFault(runningListing)
                      .exitCode(-1)
                      .standardError(u"Error\r\n"_qs, SimHost::Fault::Encoding::Utf16le)}
        << "unverified" << unavailable << 2 << false;
    QTest::newRow("running listing other exit code")
        << true << false << -1 << QJsonObject() << Faults{wslFault(runningListing).exitCode(1)}
        << "unverified" << unavailable << 2 << false;
    // The exit code is judged only after both listings have run, hence 2 commands although the
    // first has failed.
    QTest::newRow("verbose listing fails, whatever runs")
        << true << false << -1 << QJsonObject() << Faults{wslFault(verboseListing).exitCode(1)}
        << "unverified" << unavailable << 2 << false;
    // Output that cannot be decoded ends the check at once, before the second listing, hence 1
    // command. The row sets WSL_UTF8=1 because it is the strict UTF-8 decoding that refuses the
    // byte.
    QTest::newRow("verbose listing undecodable under WSL_UTF8=1")
        << true << false << -1 << QJsonObject()
        << Faults{wslFault(verboseListing).standardOutputBytes("* Ubuntu-24.04  \xff")}
        << "unverified" << unavailable << 1 << true;
    // Both listings succeed but name no default, so the result is "stopped" although Ubuntu-24.04
    // does run; the node client is not asked.
    QTest::newRow("verbose listing without a marked line")
        << true << false << -1 << QJsonObject()
        << Faults{wslFault(verboseListing)
                      .standardOutput(u"  Ubuntu-24.04    Running         2\r\n"_qs,
                                      SimHost::Fault::Encoding::Utf16le)}
        << "idle" << stopped << 2 << false;
    QTest::newRow("wsl crashes on the running listing")
        << true << false << -1 << QJsonObject() << Faults{wslFault(runningListing).crash()}
        << "unverified" << unavailable << 2 << false;
}

void ClockCheckServiceTest::monitoringCheck() {
    QFETCH(bool, running);
    QFETCH(bool, byteOrderMark);
    QFETCH(int, noneRunningExitCode);
    QFETCH(QJsonObject, clock);
    QFETCH(QList<SimHost::Fault>, faults);
    QFETCH(QString, state);
    QFETCH(QString, message);
    QFETCH(int, commandsRun);
    QFETCH(bool, wslUtf8);
    // Has to be in place before the first command is started, so that the commands see it.
    const wsl_languages::ScopedWslUtf8 environment(wslUtf8 ? std::optional(QByteArray("1"))
                                                           : std::nullopt);

    SimHost host(SimHost::Preset::Installed);
    setListings(host, byteOrderMark, noneRunningExitCode);
    if (!clock.isEmpty())
        setClockAnswer(host, clock);
    // Without this the Installed preset leaves the default distribution stopped. It comes before
    // the log is cleared, so the command that starts it is not counted below.
    if (running)
        startDistribution();
    for (const SimHost::Fault &fault : faults)
        host.addFault(fault);
    host.clearLog();

    const ClockCheckResult result = awaitResult(ClockCheckService::checkRunning());
    QCOMPARE(result.state(), state);
    QCOMPARE(result.message(), message);
    const QList<QStringList> all{verboseListing, runningListing, clockCheck};
    // commandsRun picks the first entries of the full sequence, so the order is checked along with
    // the number: 2 stands for exactly the two listings.
    QCOMPARE(host.commands(u"wsl"_qs), all.first(commandsRun));
    // Asks the other side as well: the node client really ran once if the third command was
    // reached, and otherwise not at all.
    QCOMPARE(host.commands(u"gridloom"_qs).size(), commandsRun == 3 ? 1 : 0);
}

void ClockCheckServiceTest::translatedWslFailureIsReadAsText_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("wslUtf8"); // WSL_UTF8=1 in the application's environment
    QTest::addColumn<QString>("reason");
    // Every language runs twice, with and without WSL_UTF8=1, and must yield the same reason both
    // times.
    for (const wsl_languages::Language &language : wsl_languages::translated()) {
        for (const bool utf8 : {false, true}) {
            QTest::addRow("%s%s", language.code, utf8 ? ", WSL_UTF8=1" : "")
                << QString::fromLatin1(language.code) << utf8 << language.noDistributions;
        }
    }
}

// The node client's check when wsl itself fails in the display language (no distribution): the
// answer is text, not an output that fails the strict decoding, and the command record shows
// wsl's reason letter for letter.
void ClockCheckServiceTest::translatedWslFailureIsReadAsText() {
    QFETCH(QString, language);
    QFETCH(bool, wslUtf8);
    QFETCH(QString, reason);
    const wsl_languages::ScopedWslUtf8 environment(wslUtf8 ? std::optional(QByteArray("1"))
                                                           : std::nullopt);
    SimHost host(SimHost::Preset::Installed);
    host.setWslDisplayLanguage(language);
    // With no distribution left, wsl cannot run the command and fails with its own message in the
    // chosen language.
    host.editState([](QJsonObject &state) { state[u"distros"] = QJsonArray(); });
    // Collects an entry for each command while it is in scope, so it must exist before the check
    // starts.
    InstalledRecord installed;

    const ClockCheckResult result = awaitResult(ClockCheckService::check());
    // This tells the two failures apart: had the message failed to decode, the result would be
    // wslUnavailable().
    QCOMPARE(result, ClockCheckResult::noUsableAnswer());
    QCOMPARE(host.commands(u"wsl"_qs), QList<QStringList>{clockCheck});
    QCOMPARE(installed.record.entries().size(), size_t(1));
    const platform::CommandEntry &entry = installed.record.entries().front();
    QCOMPARE(entry.exitCode, -1);
    // The record keeps the output as lines, so the reason is split at its line breaks before they
    // are compared.
    QCOMPARE(entry.standardOutput.head, reason.split(u"\r\n"_qs));
    QVERIFY2(entry.plainText().contains(reason.split(u"\r\n"_qs).first()),
             qPrintable(entry.plainText()));
}

void ClockCheckServiceTest::followsTheDistributionsRealState() {
    SimHost host(SimHost::Preset::Installed);
    QCOMPARE(awaitResult(ClockCheckService::checkRunning()), ClockCheckResult::stopped());
    startDistribution();
    QVERIFY(awaitResult(ClockCheckService::checkRunning()).isHealthy());
    // only the default distribution counts
    host.editState([](QJsonObject &s) {
        // toArray() returns a copy; the list with Debian added takes effect only once it is stored
        // back below.
        QJsonArray distros = s.value(u"distros").toArray();
        distros.append(QJsonObject{{u"name"_qs, u"Debian"_qs},
                                   {u"version"_qs, 2},
                                   {u"state"_qs, u"Running"_qs},
                                   {u"default"_qs, false}});
        s[u"distros"] = distros;
    });
    // Stops Ubuntu-24.04, which the test started above. Afterwards only Debian is started, so
    // something runs but not the default.
    const QStringList shutdown{u"--shutdown"_qs};
    QVERIFY(coro_test::await(platform::run(u"wsl"_qs, shutdown)).completed());
    const QStringList startDebian{u"-d"_qs, u"Debian"_qs, u"true"_qs};
    QVERIFY(coro_test::await(platform::run(u"wsl"_qs, startDebian)).completed());
    host.clearLog();
    QCOMPARE(awaitResult(ClockCheckService::checkRunning()), ClockCheckResult::stopped());
    // The inner parentheses keep the preprocessor from splitting the braced list at its comma into
    // two macro arguments.
    QCOMPARE(host.commands(u"wsl"_qs), (QList<QStringList>{verboseListing, runningListing}));
}

void ClockCheckServiceTest::directCheckIgnoresPauseAndWslState() {
    SimHost host(SimHost::Preset::Installed);
    // Exit code 3 along with a skewed answer: as with code 1 in monitoringCheck_data, the answer
    // still counts.
    setClockAnswer(host, {{u"stdout"_qs, skewedAnswer}, {u"exitCode"_qs, 3}});
    // The pause stays in force to the end of the test; checkRunning() would answer paused() here,
    // while check() goes ahead.
    QVERIFY(coro_test::await(ClockCheckService::pauseMonitoring()).completed());
    const ClockCheckResult result = awaitResult(ClockCheckService::check());
    QCOMPARE(result.state(), u"skewed"_qs);
    QCOMPARE(result.offsetSeconds(), 75.2);
    // The sentence about paused connections is left out of this form of the message, and the rest
    // stays as it was.
    QCOMPARE(result.runningMessage(), u"Your clock is 75 s fast. Set the time automatically."_qs);
    // no listing first; the stopped distribution is started by the command itself
    QCOMPARE(host.commands(u"wsl"_qs), QList<QStringList>{clockCheck});
    QCOMPARE(host.state()[u"distros"][0][u"state"].toString(), u"Running"_qs);

    host.setToolMissing(u"wsl"_qs);
    QCOMPARE(awaitResult(ClockCheckService::check()), ClockCheckResult::wslUnavailable());
}

void ClockCheckServiceTest::concurrentCallersShareOneCheck() {
    SimHost host(SimHost::Preset::Installed);
    startDistribution();
    // The delay applies once, so the check started at the end of the test is not slowed down.
    host.addFault(wslFault(verboseListing).delayMs(400).times(1));
    host.holdCommands(wslFault(verboseListing)); // the first check waits until the second asks
    host.clearLog();

    auto events = std::make_shared<QStringList>();
    auto first = std::make_shared<std::optional<ClockCheckResult>>();
    auto second = std::make_shared<std::optional<ClockCheckResult>>();
    recordEnd(ClockCheckService::checkRunning(), events, u"first"_qs, first);
    // Runs the event loop so that the first check gets its listing under way. That listing is
    // held, so the check is certain to be pending when the second caller asks.
    QTest::qWait(100);
    recordEnd(ClockCheckService::checkRunning(), events, u"second"_qs, second);
    host.releaseCommands();
    QTRY_COMPARE_WITH_TIMEOUT(events->size(), 2, 15000);
    QVERIFY(first->has_value() && second->has_value());
    QVERIFY((*first)->isHealthy());
    QCOMPARE((*second)->state(), (*first)->state());
    QCOMPARE((*second)->message(), (*first)->message());
    QCOMPARE((*second)->offsetSeconds(), (*first)->offsetSeconds());
    // Three commands for two callers: the second one joined the pending check and started nothing
    // of its own.
    QCOMPARE(host.commands(u"wsl"_qs),
             (QList<QStringList>{verboseListing, runningListing, clockCheck}));

    // once that check has completed, the next call starts a new one
    const ClockCheckResult again = awaitResult(ClockCheckService::checkRunning());
    QVERIFY(again.isHealthy());
    // The log was not cleared in between, so the count of 2 is one listing from the shared check
    // and one from the new one.
    QCOMPARE(host.commands(u"wsl"_qs).count(verboseListing), 2);
}

void ClockCheckServiceTest::pausedRunsNothingAndLeavesPendingCheck() {
    SimHost host(SimHost::Preset::Installed);
    startDistribution();
    host.addFault(wslFault(runningListing).delayMs(600).times(1));
    host.holdCommands(wslFault(runningListing)); // until the pause and a check have asked
    host.clearLog();

    auto events = std::make_shared<QStringList>();
    auto pending = std::make_shared<std::optional<ClockCheckResult>>();
    auto whilePaused = std::make_shared<std::optional<ClockCheckResult>>();
    recordEnd(ClockCheckService::checkRunning(), events, u"pending check"_qs, pending);
    // The second entry means that the verbose listing is done and the running listing has started,
    // where it is now held. The pause therefore falls between the listings and the node client.
    QTRY_COMPARE(host.commands(u"wsl"_qs).size(), 2); // the running listing is under way
    recordEnd(ClockCheckService::pauseMonitoring(), events, u"pause"_qs);
    recordEnd(ClockCheckService::checkRunning(), events, u"while paused"_qs, whilePaused);
    // answered at once, before the pending check
    QCOMPARE(*events, QStringList{u"while paused"_qs});
    QCOMPARE(**whilePaused, ClockCheckResult::paused());
    host.releaseCommands();

    QTRY_COMPARE_WITH_TIMEOUT(events->size(), 3, 15000);
    // The pause completes only after the check that was pending when it was asked for, so whoever
    // awaits it knows that no monitoring check is still at work.
    QCOMPARE(*events, (QStringList{u"while paused"_qs, u"pending check"_qs, u"pause"_qs}));
    // The check began before the pause but had not yet asked the node client. It looks again after
    // the listings, stops there and reports paused instead of a clock state.
    QCOMPARE(**pending, ClockCheckResult::paused());
    QCOMPARE(host.commands(u"wsl"_qs), (QList<QStringList>{verboseListing, runningListing}));
    QVERIFY(host.commands(u"gridloom"_qs).isEmpty());

    // still paused: nothing runs at all
    host.clearLog();
    QCOMPARE(awaitResult(ClockCheckService::checkRunning()), ClockCheckResult::paused());
    QVERIFY(host.log().isEmpty());
}

void ClockCheckServiceTest::pauseWaitsForClockCheckAlreadyAsked() {
    SimHost host(SimHost::Preset::Installed);
    startDistribution();
    host.addFault(SimHost::Fault(u"gridloom"_qs).args(clockCheckArgs).delayMs(600));
    host.clearLog();

    auto events = std::make_shared<QStringList>();
    auto pending = std::make_shared<std::optional<ClockCheckResult>>();
    recordEnd(ClockCheckService::checkRunning(), events, u"pending check"_qs, pending);
    QTRY_COMPARE(host.commands(u"gridloom"_qs).size(), 1); // the node client is being asked
    // its wsl goes on only once the pause has asked
    QVERIFY(host.holdCommand(host.log(u"wsl"_qs).constLast().pid));
    recordEnd(ClockCheckService::pauseMonitoring(), events, u"pause"_qs);
    // The pause must not complete while the node client is being asked.
    QVERIFY(events->isEmpty());
    host.releaseCommands();
    QTRY_COMPARE_WITH_TIMEOUT(events->size(), 2, 15000);
    QCOMPARE(*events, (QStringList{u"pending check"_qs, u"pause"_qs}));
    // Compare pausedRunsNothingAndLeavesPendingCheck, where the pause came one step earlier and
    // the check gave up its question.
    QVERIFY((*pending)->isHealthy()); // the check that had reached the node client finished it
}

void ClockCheckServiceTest::pausesDoNotCount() {
    SimHost host(SimHost::Preset::Installed);
    QVERIFY(coro_test::await(ClockCheckService::pauseMonitoring()).completed());
    QVERIFY(coro_test::await(ClockCheckService::pauseMonitoring()).completed());
    QCOMPARE(awaitResult(ClockCheckService::checkRunning()), ClockCheckResult::paused());
    // One resume undoes both pauses: being paused is a state, not a counter.
    ClockCheckService::resumeMonitoring();
    QCOMPARE(awaitResult(ClockCheckService::checkRunning()), ClockCheckResult::stopped());
    // The two listings of the last check. Neither the pauses nor the check made while paused ran
    // anything.
    QCOMPARE(host.commands(u"wsl"_qs).size(), 2);
}

void ClockCheckServiceTest::hangingCommandKilledAfterLimit_data() {
    QTest::addColumn<bool>("direct");
    QTest::addColumn<QList<SimHost::Fault>>("faults");
    QTest::addColumn<QJsonObject>("clock"); // state.node.clock; empty: the default answer
    QTest::addColumn<int>("limitMs");       // 0: the product's own (20 s)

    using Faults = QList<SimHost::Fault>;
    QTest::newRow("verbose listing")
        << false << Faults{wslFault(verboseListing).hang()} << QJsonObject() << 1500;
    QTest::newRow("running listing")
        << false << Faults{wslFault(runningListing).hang()} << QJsonObject() << 1500;
    // The beginning of an answer arrives before the hang. It must be discarded with the killed
    // command and not be read as an unusable answer.
    QTest::newRow("node client after a partial answer")
        << false << Faults() << QJsonObject{{u"stdout"_qs, u"{\"state\":"_qs}, {u"hang"_qs, true}}
        << 1500;
    QTest::newRow("direct check")
        << true << Faults{SimHost::Fault(u"gridloom"_qs).args(clockCheckArgs).hang()}
        << QJsonObject() << 1500;
    // Uses the limit saved in initTestCase, so this row takes about 20 s.
    QTest::newRow("direct check, the product's limit")
        << true << Faults{SimHost::Fault(u"gridloom"_qs).args(clockCheckArgs).hang()}
        << QJsonObject() << 0;
}

void ClockCheckServiceTest::hangingCommandKilledAfterLimit() {
    QFETCH(bool, direct);
    QFETCH(QList<SimHost::Fault>, faults);
    QFETCH(QJsonObject, clock);
    QFETCH(int, limitMs);

    SimHost host(SimHost::Preset::Installed);
    startDistribution();
    for (const SimHost::Fault &fault : faults)
        host.addFault(fault);
    if (!clock.isEmpty())
        setClockAnswer(host, clock);
    host.clearLog();

    const std::chrono::milliseconds limit =
        limitMs > 0 ? std::chrono::milliseconds(limitMs) : _productLimit;
    ClockCheckService::setCommandLimit(limit);
    InstalledRecord installed;
    // The outer limit lies 30 s above the command's own, so it is reached only if the service
    // fails to stop the command, and the test then fails with a description instead of waiting
    // forever.
    auto answer = coro_test::await(
        direct ? ClockCheckService::check() : ClockCheckService::checkRunning(), limit + 30s);
    // Taken right behind the await, as the delay between the kill and the answer is measured from
    // it further down.
    const QDateTime ended = QDateTime::currentDateTime();
    // Restored before the first check below, because a failing QVERIFY2 returns from the test and
    // would leave this row's limit to the tests that follow.
    ClockCheckService::setCommandLimit(10s);
    QVERIFY2(answer.completed(), qPrintable(answer.describe()));
    QCOMPARE(*answer.value, ClockCheckResult::wslUnavailable());

    // the hung command was stopped at the limit, measured from its own start (20 s when the
    // product's own limit holds), and the answer came soon after
    const auto &entries = installed.record.entries();
    // Finds the stopped command by its outcome, since commands that ended normally, such as the
    // verbose listing in the "running listing" row, stand in the record before it.
    const auto hung = std::find_if(entries.cbegin(), entries.cend(), [](const auto &entry) {
        return entry.outcome == platform::CommandOutcome::TimedOut;
    });
    QVERIFY(hung != entries.cend());
    // The 20 s are written out instead of taken from _productLimit, so a change of the product's
    // limit makes this row fail.
    const qint64 expectedMs = limitMs > 0 ? limitMs : 20000;
    // With a limit of 1500 the duration must lie from 1500 up to, but not including, 4500 ms: not
    // killed early, and not much too late.
    QVERIFY2(hung->durationMs >= expectedMs && hung->durationMs < expectedMs + 3000,
             qPrintable(hung->headerLine()));
    // The time from the end of the hung command, its start plus its duration, to the moment the
    // answer was in.
    const qint64 afterHung = hung->started.addMSecs(hung->durationMs).msecsTo(ended);
    QVERIFY2(afterHung < 3000, qPrintable(QString::number(afterHung)));

    // the hanging program was killed
    const QList<SimLogEntry> wsl = host.log(u"wsl"_qs);
    QVERIFY(!wsl.isEmpty());
    // The hung command is the last wsl started, since nothing follows it in the check. The process
    // may need a moment to disappear after the kill, so this is tried repeatedly.
    QTRY_VERIFY(!processAlive(wsl.last().pid));
    // For the direct rows and the partial answer the program inside the distribution must be gone
    // too, not just the wsl that started it. In the listing rows the log has no gridloom entry and
    // the loop does nothing.
    for (const SimLogEntry &entry : host.log(u"gridloom"_qs))
        QTRY_VERIFY(!processAlive(entry.pid));
}

// Runs the tests under a QCoreApplication, which supplies the event loop for processes and
// coroutines without needing a display. The moc file is included below because the class with
// Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(ClockCheckServiceTest)
#include "tst_clock_check_service.moc"
