// The readiness probes against the simulated Windows host: exact command lines, answers, and
// the faults under which every probe answers false without hanging.

#include "coro_harness.h"
#include "platform/process.h"
#include "process_checks.h"
#include "services/gridloom_service.h"
#include "services/probe_limit.h"
#include "services/wsl_config_service.h"
#include "services/wsl_service.h"
#include "simhost.h"

#include <QFile>
#include <QJsonArray>
#include <QtTest>

#include <csignal>

using namespace std::chrono_literals;

// Runs the yes/no probes for WSL, the node client and mirrored networking against a simulated
// Windows host and compares both the answer and the logged wsl command lines. A test builds a
// SimHost from a preset, bends it with a fault, a missing tool or a config file, and then waits
// for the probe's coroutine through probe(). Process checks run around every test row, so a probe
// that leaves a wsl process behind is noticed there. The time limit and USERPROFILE are shared by
// the whole process, so the tests that change them put them back before their first comparison
// that could fail.
Q_DECLARE_METATYPE(SimHost::Preset)

namespace {

const QStringList status{QStringLiteral("--status")};
const QStringList whichGridloom{QStringLiteral("-u"), QStringLiteral("root"),
                                QStringLiteral("which"), QStringLiteral("gridloom")};

// A probe's answer; nothing when it did not answer in time (or threw), which never equals an
// answer, so a hanging probe fails the comparison.
std::optional<bool> probe(QCoro::Task<bool> task) {
    // This wait is shorter than the probes' normal limit of 120 s. A probe that hangs under the
    // normal limit therefore comes back as nullopt after 20 s and the test goes on.
    const auto answer = coro_test::await(std::move(task), std::chrono::seconds(20));
    if (!answer.completed()) {
        qInfo() << "probe" << answer.describe();
        return std::nullopt;
    }
    return *answer.value;
}

// Typed as optionals because QCOMPARE needs the same type on both sides, and so that a probe that
// gave no answer differs from "no" as well as from "yes".
const std::optional<bool> yes = true;
const std::optional<bool> no = false;

} // namespace

class ProbesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt calls init and cleanup around each data row, so a leftover process is blamed on the row
    // that started it.
    void init() { process_checks::failWhenARunningProcessIsDestroyed(); }
    void cleanup() { process_checks::waitUntilEveryProcessIsReaped(10000); }
    void answersPerMachine_data();
    void answersPerMachine();
    void failingStatusSkipsNodeClientQuestion();
    void faultsAnswerFalse_data();
    void faultsAnswerFalse();
    void hangingWslIsKilledAfterTheLimit();
    void outputIsNotLookedAt();

    void mirroredNetworking_data();
    void mirroredNetworking();
    void mirroredNetworkingWithoutProfileOrFile();
};

// The last column holds the whole list of wsl calls expected from the node client probe. On a
// fresh PC it ends after --status, because there is no point in asking a missing WSL for gridloom.
void ProbesTest::answersPerMachine_data() {
    QTest::addColumn<SimHost::Preset>("preset");
    QTest::addColumn<bool>("wslInstalled");
    QTest::addColumn<bool>("nodeClientInstalled");
    QTest::addColumn<QList<QStringList>>("nodeClientCommands");
    QTest::newRow("fresh PC") << SimHost::Preset::Fresh << false << false
                              << QList<QStringList>{status};
    QTest::newRow("WSL without node client")
        << SimHost::Preset::Wsl << true << false << QList<QStringList>{status, whichGridloom};
    QTest::newRow("node client installed")
        << SimHost::Preset::Installed << true << true << QList<QStringList>{status, whichGridloom};
}

void ProbesTest::answersPerMachine() {
    QFETCH(SimHost::Preset, preset);
    QFETCH(bool, wslInstalled);
    QFETCH(bool, nodeClientInstalled);
    QFETCH(QList<QStringList>, nodeClientCommands);
    SimHost host(preset);

    QCOMPARE(probe(WSLService::isWSLInstalled()), std::optional<bool>(wslInstalled));
    QCOMPARE(host.commands(QStringLiteral("wsl")), QList<QStringList>{status});

    // The node client probe asks --status itself. Without clearing, the list for an installed
    // client would be --status, --status, which instead of --status, which.
    host.clearLog();
    QCOMPARE(probe(GridLoomService::isGridLoomInstalled()),
             std::optional<bool>(nodeClientInstalled));
    QCOMPARE(host.commands(QStringLiteral("wsl")), nodeClientCommands);
}

// The client is installed on this host, so the answer "no" can come from nothing but the failed
// --status. The log shows that the second question was not asked.
void ProbesTest::failingStatusSkipsNodeClientQuestion() {
    SimHost host(SimHost::Preset::Installed);
    host.addFault(QJsonObject{{QStringLiteral("tool"), QStringLiteral("wsl")},
                              {QStringLiteral("args"), QJsonArray{QStringLiteral("--status")}},
                              {QStringLiteral("exitCode"), 1}});
    QCOMPARE(probe(GridLoomService::isGridLoomInstalled()), no);
    QCOMPARE(host.commands(QStringLiteral("wsl")), QList<QStringList>{status});
}

void ProbesTest::faultsAnswerFalse_data() {
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<bool>("missing");
    // The fault is empty here because the test takes the program away instead of giving it a
    // fault.
    QTest::newRow("missing wsl") << QJsonObject{} << true;
    QTest::newRow("crashing wsl") << QJsonObject{{QStringLiteral("tool"), QStringLiteral("wsl")},
                                                 {QStringLiteral("crash"), true}}
                                  << false;
    // A process exit status keeps just the low eight bits on the simulating system, so -1 is given
    // as 255.
    QTest::newRow("wsl exit code -1")
        << QJsonObject{{QStringLiteral("tool"), QStringLiteral("wsl")},
                       {QStringLiteral("exitCode"), 255}}
        << false;
}

void ProbesTest::faultsAnswerFalse() {
    QFETCH(QJsonObject, fault);
    QFETCH(bool, missing);
    SimHost host(SimHost::Preset::Installed);
    if (missing) {
        host.setToolMissing(QStringLiteral("wsl"));
    } else {
        host.addFault(fault);
    }
    // One clock covers both probes, so together they must stay under a second when the program is
    // missing.
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(probe(WSLService::isWSLInstalled()), no);
    QCOMPARE(probe(GridLoomService::isGridLoomInstalled()), no);
    if (missing) {
        QVERIFY2(clock.elapsed() < 1000, "a missing program must fail at once");
        QVERIFY(host.log().isEmpty());
    }
}

void ProbesTest::hangingWslIsKilledAfterTheLimit() {
    // A hung wsl is killed when the probe's time limit has passed, and the probe answers false.
    SimHost host(SimHost::Preset::Installed);
    host.addFault(QJsonObject{{QStringLiteral("tool"), QStringLiteral("wsl")},
                              {QStringLiteral("hang"), true}});
    // The limit is a global that other tests use too. It is saved here and put back before the
    // answers are compared, because a failing QCOMPARE leaves the function at once and would keep
    // the 500 ms limit for later tests.
    const auto limit = services::probeTimeLimit;
    QCOMPARE(limit, std::chrono::milliseconds(120s));
    services::probeTimeLimit = 500ms;
    QElapsedTimer clock;
    clock.start();
    const std::optional<bool> wsl = probe(WSLService::isWSLInstalled());
    const std::optional<bool> node = probe(GridLoomService::isGridLoomInstalled());
    services::probeTimeLimit = limit;
    QCOMPARE(wsl, no);
    QCOMPARE(node, no);
    // Two probes of 500 ms each need about one second. The wide bound of 10 s allows for a slow
    // machine and still lies far below the normal limit.
    QVERIFY2(clock.elapsed() < 10000, "the probes waited far longer than their limit");
    const QList<SimLogEntry> runs = host.log(QStringLiteral("wsl"));
    QCOMPARE(runs.size(), 2); // one hung --status per probe
    for (const SimLogEntry &run : runs) {
        // Signal 0 delivers nothing and just asks whether the process exists. A killed process
        // that is not yet reaped still exists, so the check is repeated for a while.
        QTRY_VERIFY2(::kill(pid_t(run.pid), 0) != 0, "a hung wsl still runs");
    }
}

void ProbesTest::outputIsNotLookedAt() {
    // Output that is not text in the system code page changes nothing: only exit codes count.
    SimHost host(SimHost::Preset::Wsl);
    // The bytes are given in base64 because a JSON string holds text and could not carry arbitrary
    // bytes.
    host.addFault(QJsonObject{{QStringLiteral("tool"), QStringLiteral("wsl")},
                              {QStringLiteral("args"), QJsonArray{QStringLiteral("--status")}},
                              {QStringLiteral("stdoutBase64"), QStringLiteral("/v8A2ADcgICA")},
                              {QStringLiteral("stderrBase64"), QStringLiteral("wyjA")},
                              {QStringLiteral("exitCode"), 0}});
    QCOMPARE(probe(WSLService::isWSLInstalled()), yes);

    // The first fault answers --status with exit code 0. It is dropped so that it cannot compete
    // with the new one, which ends with 1.
    host.editState([](QJsonObject &state) { state.remove(QStringLiteral("faults")); });
    host.addFault(QJsonObject{{QStringLiteral("tool"), QStringLiteral("wsl")},
                              {QStringLiteral("stdoutBase64"), QStringLiteral("/v8A2ADcgICA")},
                              {QStringLiteral("exitCode"), 1}});
    QCOMPARE(probe(WSLService::isWSLInstalled()), no);
    QCOMPARE(probe(GridLoomService::isGridLoomInstalled()), no);
}

// The rows fix how loosely the setting is read. The section does not matter, letter case and
// blanks around the key and value are ignored, and the value needs just to begin with "mirrored".
// The key must be the first thing on its line after blanks, so "myNetworkingMode" and lines
// starting with # or ; do not count.
void ProbesTest::mirroredNetworking_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("mirrored");
    QTest::newRow("under [wsl2]") << QByteArray("[wsl2]\nnetworkingMode=mirrored\n") << true;
    QTest::newRow("under another section")
        << QByteArray("[experimental]\nautoMemoryReclaim=gradual\nnetworkingMode=mirrored\n")
        << true;
    QTest::newRow("blanks and letter case")
        << QByteArray("[wsl2]\r\n   NetworkingMODE  =   Mirrored\r\n") << true;
    QTest::newRow("value begins with mirrored") << QByteArray("networkingMode=mirroredX\n") << true;
    QTest::newRow("comment after value") << QByteArray("networkingMode=mirrored # yes\n") << true;
    QTest::newRow("commented out") << QByteArray("[wsl2]\n# networkingMode=mirrored\n") << false;
    QTest::newRow("semicolon comment") << QByteArray("[wsl2]\n;networkingMode=mirrored\n") << false;
    QTest::newRow("other value") << QByteArray("[wsl2]\nnetworkingMode=NAT\n") << false;
    QTest::newRow("other key") << QByteArray("[wsl2]\nmyNetworkingMode=mirrored\n") << false;
    QTest::newRow("empty file") << QByteArray() << false;
    // The length is given because the text is full of NUL bytes, and a plain C string would end at
    // the first one. It is 2 bytes of byte order mark plus 2 bytes for each of the 23 characters
    // of "networkingMode=mirrored".
    QTest::newRow("UTF-16")
        << QByteArray(
               "\xff\xfen\0e\0t\0w\0o\0r\0k\0i\0n\0g\0M\0o\0d\0e\0=\0m\0i\0r\0r\0o\0r\0e\0d\0",
               2 + 2 * 23)
        << false;
}

void ProbesTest::mirroredNetworking() {
    QFETCH(QByteArray, content);
    QFETCH(bool, mirrored);
    SimHost host(SimHost::Preset::Fresh);
    host.writeWslConfig(content);
    QCOMPARE(probe(WSLConfigService::hasMirroredNetworking()), std::optional<bool>(mirrored));
    // The same content goes straight to the text function as well, which tells a wrong reading of
    // the text from a wrong search for the file.
    QCOMPARE(WSLConfigService::selectsMirroredNetworking(QString::fromUtf8(content)),
             mirrored && !content.startsWith("\xff\xfe"));
    QVERIFY2(host.log().isEmpty(), "the .wslconfig probe runs no command");
}

void ProbesTest::mirroredNetworkingWithoutProfileOrFile() {
    SimHost host(SimHost::Preset::Fresh);
    QCOMPARE(probe(WSLConfigService::hasMirroredNetworking()), no); // no file

    host.writeWslConfig("[wsl2]\nnetworkingMode=mirrored\n");
    // This "yes" proves that the file is found through the profile, so the later "no" comes from
    // the missing variable.
    QCOMPARE(probe(WSLConfigService::hasMirroredNetworking()), yes);

    const QByteArray profile = qgetenv("USERPROFILE");
    qunsetenv("USERPROFILE");
    const std::optional<bool> withoutProfile = probe(WSLConfigService::hasMirroredNetworking());
    // The variable is put back before the comparison, since a failing QCOMPARE would return and
    // leave the later tests without a profile.
    qputenv("USERPROFILE", profile);
    QCOMPARE(withoutProfile, no);
}

QTEST_GUILESS_MAIN(ProbesTest)
#include "tst_probes.moc"
