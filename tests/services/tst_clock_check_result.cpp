// The pure parts of the clock check: reading the node client's answer, decoding wsl's output,
// finding out from the two listings whether the default distribution runs, and the texts that
// the results and the refusal error carry.

#include "services/clock_check_service.h"

#include <QtTest>

#include <optional>

Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<bool>)
Q_DECLARE_METATYPE(CommandResult)

namespace {

QByteArray utf16le(const QString &text) {
    QByteArray bytes;
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

const QByteArray bom("\xff\xfe", 2);

CommandResult listing(int exitCode, const QString &out, const QString &err = {}) {
    return CommandResult{exitCode, out, err};
}

const QString verboseRunning = QStringLiteral("  NAME            STATE           VERSION\r\n"
                                              "* Ubuntu-24.04    Running         2\r\n"
                                              "  Debian          Stopped         2\r\n");

} // namespace

class ClockCheckParsingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void fixedResultsAndDerivedTexts();

    void decodeOutput_data();
    void decodeOutput();
    void decodeOutputRejectsMalformedUtf8_data();
    void decodeOutputRejectsMalformedUtf8();

    void defaultDistributionIsRunning_data();
    void defaultDistributionIsRunning();
    void runningState_data();
    void runningState();
};

void ClockCheckParsingTest::parse_data() {
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("state"); // empty: the No usable answer result
    QTest::addColumn<QString>("message");
    QTest::addColumn<std::optional<double>>("offset");

    const QString ok =
        QStringLiteral(R"({"state":"ok","message":"Clock fine.","offset_seconds":0.25})");
    const QString skewed =
        QStringLiteral(R"({"state":"skewed","message":"Clock is off.","offset_seconds":-42.5})");
    const QString unverified = QStringLiteral(
        R"({"state":"unverified","message":"No time source.","offset_seconds":3,"extra":[1]})");

    QTest::newRow("ok with exit code 0") << ok + u'\n' << 0 << "ok"
                                         << "Clock fine." << std::optional<double>(0.25);
    QTest::newRow("last qualifying line wins") << skewed + u'\n' + ok + u'\n' << 0 << "ok"
                                               << "Clock fine." << std::optional(0.25);
    QTest::newRow("ok with exit code 1 falls back to an earlier skewed line")
        << skewed + u'\n' + ok << 1 << "skewed"
        << "Clock is off." << std::optional(-42.5);
    QTest::newRow("only ok lines and exit code 1")
        << ok + u'\n' + ok << 1 << QString() << QString() << std::optional<double>();
    QTest::newRow("skewed counts whatever the exit code")
        << skewed << 3 << "skewed"
        << "Clock is off." << std::optional(-42.5);
    QTest::newRow("unverified, integer offset, extra keys ignored")
        << unverified << 1 << "unverified"
        << "No time source." << std::optional(3.0);
    QTest::newRow("offset 0 becomes 0.0")
        << R"({"state":"skewed","message":"m","offset_seconds":0})" << 0 << "skewed"
        << "m" << std::optional(0.0);
    QTest::newRow("noise around the answer, CRLF line ends, white space around the value")
        << "checking...\r\n  " + unverified + "  \r\nWARNING: slow NTP\r\n\r\n"
        << 0 << "unverified"
        << "No time source." << std::optional(3.0);
    QTest::newRow("a blank is a message")
        << R"({"state":"skewed","message":" ","offset_seconds":1.5})" << 0 << "skewed"
        << " " << std::optional(1.5);

    // Each of these lines is skipped, so the earlier skewed line counts.
    const QStringList skipped{
        R"({"state":"idle","message":"Stopped.","offset_seconds":0})",
        R"({"state":"OK","message":"Case matters.","offset_seconds":0})",
        R"({"message":"No state.","offset_seconds":0})",
        R"({"state":"ok","message":"","offset_seconds":0})",
        R"({"state":"ok","offset_seconds":0})",
        R"({"state":"ok","message":5,"offset_seconds":0})",
        R"({"state":"ok","message":"Text offset.","offset_seconds":"0.1"})",
        R"({"state":"ok","message":"No offset."})",
        R"({"state":"ok","message":"Null offset.","offset_seconds":null})",
        R"({"state":"ok","message":"Huge offset.","offset_seconds":1e999})",
        R"([{"state":"ok","message":"In an array.","offset_seconds":0}])",
        R"({"state":"ok","message":"Two values.","offset_seconds":0} {})",
        R"({"state":"ok","message":"Cut off.","offset_seconds":0)",
        R"("ok")",
        "",
    };
    for (const QString &line : skipped) {
        QTest::addRow("skipped: %s", qPrintable(line.isEmpty() ? u"empty line"_qs : line))
            << skewed + u'\n' + line << 0 << "skewed"
            << "Clock is off." << std::optional(-42.5);
        QTest::addRow("alone: %s", qPrintable(line.isEmpty() ? u"empty line"_qs : line))
            << line << 0 << QString() << QString() << std::optional<double>();
    }
    QTest::newRow("empty output") << QString() << 0 << QString() << QString()
                                  << std::optional<double>();
    QTest::newRow("error text") << "gridloom: unknown command 'clock-check'\n"
                                << 2 << QString() << QString() << std::optional<double>();
}

void ClockCheckParsingTest::parse() {
    QFETCH(QString, output);
    QFETCH(int, exitCode);
    QFETCH(QString, state);
    QFETCH(QString, message);
    QFETCH(std::optional<double>, offset);

    const ClockCheckResult result =
        ClockCheckResult::parse(CommandResult{exitCode, output, u"ignored: {}"_qs});
    if (state.isEmpty()) {
        QCOMPARE(result, ClockCheckResult::noUsableAnswer());
        return;
    }
    QCOMPARE(result.state(), state);
    QCOMPARE(result.message(), message);
    QCOMPARE(result.offsetSeconds(), offset);
    QCOMPARE(result.isHealthy(), state == u"ok"_qs);
}

void ClockCheckParsingTest::fixedResultsAndDerivedTexts() {
    struct Fixed {
        const ClockCheckResult &result;
        QString state;
        QString message;
    };
    const Fixed fixed[] = {
        {ClockCheckResult::paused(), u"unverified"_qs,
         u"Clock monitoring is paused while the node starts or stops. Check again when the "
         "operation finishes."_qs},
        {ClockCheckResult::wslUnavailable(), u"unverified"_qs,
         u"Unable to verify the Ubuntu/WSL clock. Check that WSL and your network connection are "
         "available, then retry."_qs},
        {ClockCheckResult::stopped(), u"idle"_qs,
         u"Ubuntu/WSL is stopped. The node clock will be checked before the next start."_qs},
        {ClockCheckResult::noUsableAnswer(), u"unverified"_qs,
         u"The node clock could not be verified. Update the GridLoom client inside Ubuntu using "
         "Update GridLoom, then retry. If it is already updated, check that WSL and your network "
         "connection are available."_qs},
    };
    for (const Fixed &f : fixed) {
        QCOMPARE(f.result.state(), f.state);
        QCOMPARE(f.result.message(), f.message);
        QVERIFY(!f.result.offsetSeconds());
        QVERIFY(!f.result.isHealthy());
        QCOMPARE(f.result.runningMessage(), f.message);
    }

    // runningMessage drops both sentences (each with its blank), every occurrence; the full
    // message stays as it was.
    const QString full =
        u"Clock is 40 s fast. Joining is paused until the clock can be verified. New connections "
        "are paused. Fix the time. New connections are paused. Joining is paused until the clock "
        "can be verified."_qs;
    const ClockCheckResult skewed(u"skewed"_qs, full, 40.0);
    QCOMPARE(skewed.runningMessage(),
             u"Clock is 40 s fast. Fix the time. Joining is paused until the clock can be "
             "verified."_qs);
    QCOMPARE(skewed.message(), full);

    // The refusal error carries the result and its message, unchanged, as its text.
    try {
        throw ClockCheckException(skewed);
    } catch (const TextError &error) {
        QCOMPARE(error.text(), full);
        QCOMPARE(QString::fromUtf8(error.what()), full);
        const auto *refusal = dynamic_cast<const ClockCheckException *>(&error);
        QVERIFY(refusal);
        QCOMPARE(refusal->result(), skewed);
    }
}

void ClockCheckParsingTest::decodeOutput_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    const QString listing = u"Ubuntu-24.04\r\nDebian\r\n"_qs;
    QTest::newRow("no bytes") << QByteArray() << QString();
    QTest::newRow("one byte is UTF-8") << QByteArray("A") << u"A"_qs;
    QTest::newRow("one NUL byte is UTF-8") << QByteArray("\0", 1) << QString(QChar(u'\0'));
    QTest::newRow("UTF-16LE without byte-order mark") << utf16le(listing) << listing;
    QTest::newRow("UTF-16LE with byte-order mark") << bom + utf16le(listing) << listing;
    QTest::newRow("byte-order mark only") << bom << QString();
    QTest::newRow("odd last byte dropped") << utf16le(u"Ub"_qs) + 'x' << u"Ub"_qs;
    QTest::newRow("odd last byte after a byte-order mark dropped")
        << bom + utf16le(u"U"_qs) + 'x' << u"U"_qs;
    QTest::newRow("surrogate pair forms its character")
        << utf16le(u"a\U0001F600"_qs) << u"a\U0001F600"_qs;
    QTest::newRow("non-ASCII name in UTF-16LE") << utf16le(u"Übuntu"_qs) << u"Übuntu"_qs;
    QTest::newRow("UTF-8") << QByteArray("Ubuntu\nDébian\n") << u"Ubuntu\nDébian\n"_qs;
    QTest::newRow("UTF-8 with NUL characters kept")
        << QByteArray("U\0b\0", 4).prepend("xy")
        << u"xyU"_qs + QChar(u'\0') + u"b"_qs + QChar(u'\0');
    QTest::newRow("UTF-8 byte-order mark stays") << QByteArray("\xef\xbb\xbfok") << u"\uFEFFok"_qs;
}

void ClockCheckParsingTest::decodeOutput() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(ClockCheckService::decodeOutput(bytes), text);
}

void ClockCheckParsingTest::decodeOutputRejectsMalformedUtf8_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("one invalid byte") << QByteArray("\xff");
    QTest::newRow("invalid byte inside text") << QByteArray("Ubuntu \xff Running");
    QTest::newRow("truncated sequence at the end") << QByteArray("ok \xc3");
    QTest::newRow("overlong encoding") << QByteArray("a\xc0\xaf");
    QTest::newRow("encoded surrogate") << QByteArray("a\xed\xa0\x80");
    QTest::newRow("Latin-1 text") << QByteArray("D\xe9"
                                                "bian");
}

void ClockCheckParsingTest::decodeOutputRejectsMalformedUtf8() {
    QFETCH(QByteArray, bytes);
    QVERIFY_THROWS_EXCEPTION(TextError, ClockCheckService::decodeOutput(bytes));
}

void ClockCheckParsingTest::defaultDistributionIsRunning_data() {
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
    QTest::newRow("NUL after every character (UTF-16 read as bytes)") << [&] {
        QString s;
        for (const QChar c : verboseRunning)
            s += c + nul;
        return s;
    }() << u"U\0b\0u\0n\0t\0u\0-\0002\0004\0.\0000\0004\0\r\0\n\0"_qs << true;
    QTest::newRow("no marked line") << u"  NAME  STATE\r\n  Ubuntu-24.04    Running   2\r\n"_qs
                                    << u"Ubuntu-24.04\r\n"_qs << false;
    QTest::newRow("marked name only followed by one blank does not match")
        << u"* Ubuntu-24.04 \n"_qs << u"Ubuntu-24.04"_qs << false;
    QTest::newRow("marked name followed by a carriage return only does not match")
        << u"* Ubuntu-24.04\r\n"_qs << u"Ubuntu-24.04"_qs << false;
    QTest::newRow("blank and carriage return are two white-space characters")
        << u"* Ubuntu-24.04 \r\n"_qs << u"Ubuntu-24.04"_qs << true;
    QTest::newRow("a non-matching marked line is passed over; the next one counts")
        << u"* Ubuntu-24.04\r\n* Debian   Running   2\r\n"_qs << u"Debian\r\nUbuntu-24.04"_qs
        << true;
    QTest::newRow("only the first matching line counts")
        << u"* Debian   Stopped   2\n* Ubuntu-24.04   Running   2\n"_qs << u"Ubuntu-24.04"_qs
        << false;
    QTest::newRow("name is as short as possible, up to two blanks")
        << u"*Ubuntu Preview  Running  2\n"_qs << u"Ubuntu Preview"_qs << true;
    QTest::newRow("leading white space and tabs")
        << u"  \t*\tUbuntu\t\tRunning\n"_qs << u"Ubuntu"_qs << true;
    QTest::newRow("names are compared exactly") << verboseRunning << u"ubuntu-24.04"_qs << false;
    QTest::newRow("empty listings") << QString() << QString() << false;
}

void ClockCheckParsingTest::defaultDistributionIsRunning() {
    QFETCH(QString, verbose);
    QFETCH(QString, running);
    QFETCH(bool, answer);
    QCOMPARE(ClockCheckService::defaultDistributionIsRunning(verbose, running), answer);
}

void ClockCheckParsingTest::runningState_data() {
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
    QTest::newRow("none running: 4294967295, blank outputs")
        << verboseOk << listing(int(4294967295u), u" \r\n"_qs, u"\n"_qs) << std::optional(false);
    QTest::newRow("-1 with text on standard output")
        << verboseOk << listing(-1, u"There are no running distributions.\r\n"_qs) << absent;
    QTest::newRow("-1 with text on standard error")
        << verboseOk << listing(-1, QString(), u"Error code: Wsl/Service/E_UNEXPECTED"_qs)
        << absent;
    QTest::newRow("other exit code") << verboseOk << listing(1, u"Ubuntu-24.04\r\n"_qs) << absent;
    QTest::newRow("255 is not -1") << verboseOk << listing(255, QString()) << absent;
    QTest::newRow("failed verbose listing")
        << listing(1, verboseRunning) << listing(0, u"Ubuntu-24.04\r\n"_qs) << absent;
    QTest::newRow("verbose -1 (no distributions), running none")
        << listing(-1, QString()) << listing(-1, QString()) << absent;
}

void ClockCheckParsingTest::runningState() {
    QFETCH(CommandResult, verbose);
    QFETCH(CommandResult, running);
    QFETCH(std::optional<bool>, answer);
    QCOMPARE(ClockCheckService::runningState(verbose, running), answer);
}

QTEST_GUILESS_MAIN(ClockCheckParsingTest)
#include "tst_clock_check_result.moc"
