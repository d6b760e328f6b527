// ClockCheckResult: reading the node client's answer, and the texts that the results and the
// refusal error carry.

#include "services/clock_check_exception.h"
#include "services/clock_check_result.h"

#include <QtTest>

#include <optional>

// Feeds command results to ClockCheckResult::parse and compares what it reads with a table of
// expected states, messages and offsets. parse_data supplies the rows and parse runs once for
// each, with an empty state standing for the result that says no usable answer was found. The
// remaining test pins the exact wording of the four fixed results, the shortening done by
// runningMessage, and the exception that carries a result to its catcher. The tests share no state
// and run no commands, so they can run in any order.
Q_DECLARE_METATYPE(std::optional<double>)

class ClockCheckResultTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void fixedResultsAndDerivedTexts();
};

void ClockCheckResultTest::parse_data() {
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
    // With exit code 0 both lines would qualify, and the later one decides: ok with 0.25, not
    // skewed with -42.5.
    QTest::newRow("last qualifying line wins") << skewed + u'\n' + ok + u'\n' << 0 << "ok"
                                               << "Clock fine." << std::optional(0.25);
    // An ok line counts only together with exit code 0. With code 1 the last line is passed over
    // and the search goes on backwards to the skewed line, which gives -42.5.
    QTest::newRow("ok with exit code 1 falls back to an earlier skewed line")
        << skewed + u'\n' + ok << 1 << "skewed"
        << "Clock is off." << std::optional(-42.5);
    // Both lines are refused because of the exit code and nothing else is left, so the outcome is
    // the fixed result and not an ok state.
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
    // A warning and an empty line follow the answer, so looking at the last line alone would not
    // find it. The blanks and the carriage return around the JSON must not spoil it either.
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
    // Each text makes two rows. After a skewed line it must leave that line in force; alone it
    // must give no usable answer, which shows that it was not accepted in some other form.
    for (const QString &line : skipped) {
        // The line is passed as an argument of the format, not as the format itself, so its
        // characters cannot be taken for placeholders. An empty line gets a readable name instead.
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

void ClockCheckResultTest::parse() {
    QFETCH(QString, output);
    QFETCH(int, exitCode);
    QFETCH(QString, state);
    QFETCH(QString, message);
    QFETCH(std::optional<double>, offset);

    // The error text holds braces so that a parser reading standard error as well would meet
    // something like JSON. No expected value depends on it.
    const ClockCheckResult result =
        ClockCheckResult::parse(CommandResult{exitCode, output, u"ignored: {}"_qs});
    // Rows without a state leave message and offset empty too, so the whole result is compared
    // with the fixed one and the field checks below are left out.
    if (state.isEmpty()) {
        QCOMPARE(result, ClockCheckResult::noUsableAnswer());
        return;
    }
    QCOMPARE(result.state(), state);
    QCOMPARE(result.message(), message);
    // The optionals are compared exactly, without tolerance. That works because offsets such as
    // 0.25, -42.5 and 1.5 have exact binary forms; a new row with a value like 0.1 must parse to
    // the identical double.
    QCOMPARE(result.offsetSeconds(), offset);
    QCOMPARE(result.isHealthy(), state == u"ok"_qs);
}

void ClockCheckResultTest::fixedResultsAndDerivedTexts() {
    // The reference member avoids copying the results. Brace initialization of the array keeps
    // even a returned temporary alive as long as the array itself.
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
        // None of the four messages contains a sentence that runningMessage removes, so the text
        // must come back whole. The paused message speaks of a pause too, but in other words.
        QCOMPARE(f.result.runningMessage(), f.message);
    }

    // runningMessage drops both sentences (each with its blank), every occurrence; the full
    // message stays as it was.
    const QString full =
        u"Clock is 40 s fast. Joining is paused until the clock can be verified. New connections "
        "are paused. Fix the time. New connections are paused. Joining is paused until the clock "
        "can be verified."_qs;
    // The first "Joining" sentence and both "New connections" sentences are followed by a blank
    // and disappear. The last "Joining" sentence ends the text with no blank after it, so it
    // stays.
    const ClockCheckResult skewed(u"skewed"_qs, full, 40.0);
    QCOMPARE(skewed.runningMessage(),
             u"Clock is 40 s fast. Fix the time. Joining is paused until the clock can be "
             "verified."_qs);
    QCOMPARE(skewed.message(), full);

    // The refusal error carries the result and its message, unchanged, as its text.
    try {
        // Catching by the base type shows that code which handles only TextError still gets the
        // message, while the cast shows that the result can be recovered from the same object.
        throw ClockCheckException(skewed);
    } catch (const TextError &error) {
        QCOMPARE(error.text(), full);
        QCOMPARE(QString::fromUtf8(error.what()), full);
        const auto *refusal = dynamic_cast<const ClockCheckException *>(&error);
        QVERIFY(refusal);
        QCOMPARE(refusal->result(), skewed);
    }
}

QTEST_GUILESS_MAIN(ClockCheckResultTest)
#include "tst_clock_check_result.moc"
