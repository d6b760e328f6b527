// The readiness probes and the services' readings of WSL's outputs, built for Windows, under Wine
// against the Windows side of the simulated host and the user's real profile folder.

#include "coro_harness.h"
#include "services/clock_check_service.h"
#include "services/gridloom_service.h"
#include "services/wsl_config_service.h"
#include "services/wsl_service.h"
#include "winsimhost.h"

#include <QFile>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// Runs one probe to its end and hands back its bool. A plain throw reports the failure because
// QVERIFY leaves a function with a bare return, which a function returning bool can't use.
bool probe(QCoro::Task<bool> task) {
    const auto result = coro_test::await(std::move(task), 60s);
    // A probe that did not end is a failure of the test, not a "false".
    if (!result.completed()) {
        // The exception text is fixed, so the reason from describe(), such as a timeout, has to be
        // printed here before the throw.
        qWarning("probe %s", qPrintable(result.describe()));
        throw std::runtime_error("probe did not complete");
    }
    return *result.value;
}

} // namespace

class WinProbesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void isWSLInstalled_data();
    void isWSLInstalled();
    void isGridLoomInstalled_data();
    void isGridLoomInstalled();
    void hasMirroredNetworking_data();
    void hasMirroredNetworking();

    void distributionListingInUtf16();
    void clockCheckReadsRunningState_data();
    void clockCheckReadsRunningState();
    void hungClockCheckIsKilled();
};

void WinProbesTest::isWSLInstalled_data() {
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("installed");
    QTest::newRow("0") << 0 << true;
    QTest::newRow("1") << 1 << false;
    // Negative exit codes count as failure too; a check for values above zero alone would take
    // this row for an installed WSL.
    QTest::newRow("-1") << -1 << false;
}

void WinProbesTest::isWSLInstalled() {
    QFETCH(int, exitCode);
    QFETCH(bool, installed);
    WinSimHost host;
    // The log must then hold exactly one entry with these arguments, so the verdict rests on the
    // exit code of this single command.
    host.setAnswers({answer(QStringLiteral("wsl"), QStringLiteral("--status"), exitCode)});
    QCOMPARE(probe(WSLService::isWSLInstalled()), installed);
    QCOMPARE(host.log().size(), 1);
    QCOMPARE(host.log().first().value(QStringLiteral("argumentText")).toString(),
             QStringLiteral("--status"));
}

void WinProbesTest::isGridLoomInstalled_data() {
    QTest::addColumn<int>("statusExit");
    QTest::addColumn<int>("whichExit");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<int>("commands");
    QTest::newRow("found") << 0 << 0 << true << 2;
    QTest::newRow("not found") << 0 << 1 << false << 2;
    // The second command is set to succeed here, so false can come only from the failed status,
    // and the count of 1 shows that the lookup was skipped.
    QTest::newRow("WSL fails: nothing else runs") << -1 << 0 << false << 1;
}

void WinProbesTest::isGridLoomInstalled() {
    QFETCH(int, statusExit);
    QFETCH(int, whichExit);
    QFETCH(bool, installed);
    QFETCH(int, commands);
    WinSimHost host;
    // Both answers are set in each row, including the one where the second must stay unused; the
    // log size tells the two cases apart.
    host.setAnswers(
        {answer(QStringLiteral("wsl"), QStringLiteral("--status"), statusExit),
         answer(QStringLiteral("wsl"), QStringLiteral("-u root which gridloom"), whichExit)});
    QCOMPARE(probe(GridLoomService::isGridLoomInstalled()), installed);
    QCOMPARE(host.log().size(), commands);
}

void WinProbesTest::hasMirroredNetworking_data() {
    QTest::addColumn<QByteArray>("content"); // empty: no file
    QTest::addColumn<bool>("mirrored");
    QTest::newRow("no file") << QByteArray() << false;
    QTest::newRow("mirrored") << QByteArray("[wsl2]\r\nnetworkingMode=mirrored\r\n") << true;
    QTest::newRow("nat") << QByteArray("[wsl2]\r\nnetworkingMode=nat\r\n") << false;
    // The line holds the same text as the mirrored row behind a #, so a plain search for
    // networkingMode=mirrored would wrongly answer true.
    QTest::newRow("commented") << QByteArray("[wsl2]\r\n#networkingMode=mirrored\r\n") << false;
}

void WinProbesTest::hasMirroredNetworking() {
    QFETCH(QByteArray, content);
    QFETCH(bool, mirrored);
    // The real profile folder of the Wine user, as the application finds it.
    const QString profile = qEnvironmentVariable("USERPROFILE");
    // With an empty variable the path below would become \.wslconfig at the root of the current
    // drive, and the test would delete and write there.
    QVERIFY(!profile.isEmpty());
    const QString path = profile + QStringLiteral("\\.wslconfig");
    // Clears what an earlier run may have left. For the "no file" row this is the whole
    // preparation, and a false from remove just means there was nothing to delete.
    QFile::remove(path);
    if (!content.isEmpty()) {
        // The QFile lives only in this block: its destructor flushes and closes the file before
        // the probe reads the path.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // The verdict is kept in a variable so that the file is deleted before QCOMPARE, which returns
    // from the function on a mismatch and would leave the file in the profile.
    const bool answer = probe(WSLConfigService::hasMirroredNetworking());
    QFile::remove(path);
    QCOMPARE(answer, mirrored);
}

void WinProbesTest::distributionListingInUtf16() {
    // WSL prints its listings in UTF-16LE; read through the code page and cleaned up by the
    // service, the names come out whole.
    WinSimHost host;
    host.setAnswers({answer(QStringLiteral("wsl"), QStringLiteral("--list --quiet"), 0,
                            QStringLiteral("Ubuntu-24.04\r\nUbuntu\r\nDebian\r\n"),
                            QStringLiteral("utf16le"))});
    const auto result = coro_test::await(WSLService::listDistributions(), 60s);
    QVERIFY2(result.completed(), qPrintable(result.describe()));
    QCOMPARE(*result.value, (QStringList{QStringLiteral("Ubuntu-24.04"), QStringLiteral("Ubuntu"),
                                         QStringLiteral("Debian")}));
}

void WinProbesTest::clockCheckReadsRunningState_data() {
    QTest::addColumn<int>("runningExit");
    QTest::addColumn<QString>("running");
    QTest::addColumn<QString>("state");
    // The first two rows differ in the exit code alone: an empty list of running distributions
    // means idle whether wsl reports it with -1 or with 0.
    QTest::newRow("none running: -1, no output") << -1 << QString() << QStringLiteral("idle");
    QTest::newRow("none running: 0, no output") << 0 << QString() << QStringLiteral("idle");
    QTest::newRow("default running")
        << 0 << QStringLiteral("Ubuntu-24.04\r\n") << QStringLiteral("ok");
}

void WinProbesTest::clockCheckReadsRunningState() {
    QFETCH(int, runningExit);
    QFETCH(QString, running);
    QFETCH(QString, state);
    WinSimHost host;
    // The verbose listing has to agree with the row: empty running output gives "Stopped", a
    // listed name gives "Running". Otherwise the two listings would contradict each other.
    const QString verbose =
        QStringLiteral("  NAME            STATE           VERSION\r\n"
                       "* Ubuntu-24.04    %1         2\r\n")
            .arg(running.isEmpty() ? QStringLiteral("Stopped") : QStringLiteral("Running"));
    // The clock check is set to answer "ok" in each row, so an expected "idle" can't have come
    // from it.
    host.setAnswers(
        {answer(QStringLiteral("wsl"), QStringLiteral("--list --verbose"), 0, verbose,
                QStringLiteral("utf16le")),
         answer(QStringLiteral("wsl"), QStringLiteral("--list --running --quiet"), runningExit,
                running, QStringLiteral("utf16le")),
         answer(QStringLiteral("wsl"), QStringLiteral("-u root gridloom clock-check --json"), 0,
                QStringLiteral("{\"state\":\"ok\",\"message\":\"Node clock "
                               "verified.\",\"offset_seconds\":0.012}\n"),
                QStringLiteral("utf8"))});
    const auto result = coro_test::await(ClockCheckService::checkRunning(), 60s);
    QVERIFY2(result.completed(), qPrintable(result.describe()));
    QCOMPARE(result.value->state(), state);
}

void WinProbesTest::hungClockCheckIsKilled() {
    WinSimHost host;
    QJsonObject hang = answer(QStringLiteral("wsl"), QStringLiteral("--list --verbose"), 0);
    hang.insert(QStringLiteral("hang"), true);
    host.setAnswers({hang});
    // The limit is a setting of the service that outlasts this function. It is put back before the
    // first check, since a failing QVERIFY2 returns at once and would leave 3 seconds in force for
    // later code.
    const auto saved = ClockCheckService::commandLimit();
    // Far below the 60 seconds of the await, so the service's own limit ends the command and the
    // harness does not give up first.
    ClockCheckService::setCommandLimit(3s);
    const auto result = coro_test::await(ClockCheckService::checkRunning(), 60s);
    ClockCheckService::setCommandLimit(saved);
    QVERIFY2(result.completed(), qPrintable(result.describe()));
    QCOMPARE(result.value->message(), ClockCheckResult::wslUnavailable().message());
    QCOMPARE(host.log().size(), 1); // nothing else was asked
}

QTEST_GUILESS_MAIN(WinProbesTest)
#include "tst_win_probes.moc"
