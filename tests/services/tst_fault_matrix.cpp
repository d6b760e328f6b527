// The fault matrix: every question the services ask of the PC, against every fault the simulated
// host can put in the way (a missing tool, a hang, a crash, undecodable output, non-zero and -1
// exit codes, an unset environment variable, a missing folder, an unreadable file). Each cell
// names the answer or the error the operation gives; none may crash, and none may wait beyond its
// time limit. Operations without a time limit (the set-up's listings and commands, which wait as
// long as WSL takes) are not put against the hang.

#include "coro_harness.h"
#include "services/clock_check_service.h"
#include "services/gridloom_service.h"
#include "services/probe_limit.h"
#include "services/wsl_config_service.h"
#include "services/wsl_service.h"
#include "simhost.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <functional>

using namespace std::chrono_literals;

namespace {

constexpr auto limit = 1500ms;

QString describeBool(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString describeClock(const ClockCheckResult &result) {
    if (result == ClockCheckResult::wslUnavailable()) {
        return QStringLiteral("clock: WSL unavailable");
    }
    if (result == ClockCheckResult::noUsableAnswer()) {
        return QStringLiteral("clock: no usable answer");
    }
    if (result == ClockCheckResult::stopped()) {
        return QStringLiteral("clock: stopped");
    }
    return QStringLiteral("clock: ") + result.state();
}

// Runs the named operation to its end and describes what it gave: its value, or "error: TEXT".
using Operation = std::function<QString(qint64 &elapsedMs)>;

template<typename T, typename Describe>
QString outcome(QCoro::Task<T> task, Describe describe, qint64 &elapsedMs) {
    const auto awaited = coro_test::await(std::move(task), limit + 10s);
    elapsedMs = awaited.elapsedMs;
    if (awaited.threw()) {
        return QStringLiteral("error: ") + awaited.error;
    }
    if (!awaited.completed()) {
        return QStringLiteral("(did not end)");
    }
    if constexpr (std::is_void_v<T>) {
        return QStringLiteral("done");
    } else {
        return describe(*awaited.value);
    }
}

const QMap<QString, Operation> &operations() {
    static const QMap<QString, Operation> all{
        {QStringLiteral("isWSLInstalled"),
         [](qint64 &ms) { return outcome(WSLService::isWSLInstalled(), describeBool, ms); }},
        {QStringLiteral("isGridLoomInstalled"),
         [](qint64 &ms) {
             return outcome(GridLoomService::isGridLoomInstalled(), describeBool, ms);
         }},
        {QStringLiteral("isRootUser"),
         [](qint64 &ms) { return outcome(WSLConfigService::isRootUser(), describeBool, ms); }},
        {QStringLiteral("hasMirroredNetworking"),
         [](qint64 &ms) {
             return outcome(WSLConfigService::hasMirroredNetworking(), describeBool, ms);
         }},
        {QStringLiteral("listDistributions"),
         [](qint64 &ms) {
             return outcome(
                 WSLService::listDistributions(),
                 [](const QStringList &names) { return names.join(QLatin1Char(',')); }, ms);
         }},
        {QStringLiteral("getLatestUbuntuVersion"),
         [](qint64 &ms) {
             return outcome(
                 WSLService::getLatestUbuntuVersion(),
                 [](const std::optional<QString> &name) {
                     return name.value_or(QStringLiteral("(none)"));
                 },
                 ms);
         }},
        {QStringLiteral("setDefaultDistribution"),
         [](qint64 &ms) {
             return outcome(WSLService::setDefaultDistribution(QStringLiteral("Ubuntu-24.04")),
                            describeBool, ms);
         }},
        {QStringLiteral("clock check"),
         [](qint64 &ms) { return outcome(ClockCheckService::check(), describeClock, ms); }},
        {QStringLiteral("clock monitoring"),
         [](qint64 &ms) { return outcome(ClockCheckService::checkRunning(), describeClock, ms); }},
    };
    return all;
}

// The faults, each applied to every invocation of the tool.
enum class Fault { None, Missing, Hang, Crash, Undecodable, ExitOne, ExitMinusOne };

void apply(SimHost &host, Fault fault) {
    const auto wslFault = [&host](QJsonObject fields) {
        fields.insert(QStringLiteral("tool"), QStringLiteral("wsl"));
        host.addFault(fields);
    };
    switch (fault) {
    case Fault::None:
        break;
    case Fault::Missing:
        host.setToolMissing(QStringLiteral("wsl"));
        break;
    case Fault::Hang:
        wslFault({{QStringLiteral("hang"), true}});
        break;
    case Fault::Crash:
        wslFault({{QStringLiteral("crash"), true}});
        break;
    case Fault::Undecodable:
        // Not UTF-8 and not UTF-16LE: "\xC3(\xFF\xFE" then a line feed
        wslFault({{QStringLiteral("stdoutBase64"), QStringLiteral("wyj//go=")},
                  {QStringLiteral("exitCode"), 0}});
        break;
    case Fault::ExitOne:
        wslFault(
            {{QStringLiteral("stderr"), QStringLiteral("boom")}, {QStringLiteral("exitCode"), 1}});
        break;
    case Fault::ExitMinusOne:
        wslFault({{QStringLiteral("exitCode"), -1}});
        break;
    }
}

} // namespace

class FaultMatrixTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void wslFaults_data();
    void wslFaults();
    void profileFaults_data();
    void profileFaults();

private:
    std::chrono::milliseconds _probeLimit{};
    std::chrono::milliseconds _clockLimit{};
};

void FaultMatrixTest::initTestCase() {
    _probeLimit = services::probeTimeLimit;
    _clockLimit = ClockCheckService::commandLimit();
    services::probeTimeLimit = limit;
    ClockCheckService::setCommandLimit(limit);
}

void FaultMatrixTest::cleanupTestCase() {
    services::probeTimeLimit = _probeLimit;
    ClockCheckService::setCommandLimit(_clockLimit);
}

void FaultMatrixTest::wslFaults_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<Fault>("fault");
    // The answer, or the beginning of the error's text.
    QTest::addColumn<QString>("expected");

    const QString couldNotStart = QStringLiteral("Could not start wsl");
    const QString crashed = QStringLiteral("wsl ended abnormally");
    const QString list = QStringLiteral("error: Failed to list WSL distributions: ");
    const QString latest = QStringLiteral("error: Failed to get latest Ubuntu version: ") +
                           list.mid(QStringLiteral("error: ").size());
    const QString setDefault = QStringLiteral("error: Failed to set default distribution: ");
    const QString unavailable = QStringLiteral("clock: WSL unavailable");

    struct Row {
        const char *operation;
        QString none, missing, hang, crash, undecodable, exitOne, exitMinusOne;
    };
    const QString noLimit; // not run: the operation has no time limit
    // The simulated PC: WSL with Ubuntu-24.04 as the default distribution, stopped, and the
    // node client installed.
    const QList<Row> rows{
        {"isWSLInstalled", "true", "false", "false", "false", "true", "false", "false"},
        {"isGridLoomInstalled", "true", "false", "false", "false", "true", "false", "false"},
        {"isRootUser", "true", "false", noLimit, "false", "false", "false", "false"},
        {"listDistributions", "Ubuntu-24.04", list + couldNotStart, noLimit, list + crashed,
         // wsl's listing is read with the system's code page: undecodable bytes become
         // replacement characters, kept as they are
         QStringLiteral("\uFFFD(\uFFFD\uFFFD"), list + QStringLiteral("boom"), list},
        {"getLatestUbuntuVersion", "Ubuntu-24.04", latest + couldNotStart, noLimit,
         latest + crashed, "(none)", latest + QStringLiteral("boom"), latest},
        {"setDefaultDistribution", "done", setDefault + couldNotStart, noLimit,
         setDefault + crashed, "done", setDefault + QStringLiteral("boom"), setDefault},
        {"clock check", "clock: ok", unavailable, unavailable, unavailable, unavailable,
         "clock: no usable answer", "clock: no usable answer"},
        {"clock monitoring", "clock: stopped", unavailable, unavailable, unavailable, unavailable,
         unavailable, unavailable},
    };
    for (const Row &row : rows) {
        const QList<std::pair<Fault, QString>> cells{{Fault::None, row.none},
                                                     {Fault::Missing, row.missing},
                                                     {Fault::Hang, row.hang},
                                                     {Fault::Crash, row.crash},
                                                     {Fault::Undecodable, row.undecodable},
                                                     {Fault::ExitOne, row.exitOne},
                                                     {Fault::ExitMinusOne, row.exitMinusOne}};
        static const char *const faultNames[] = {
            "no fault",           "missing wsl", "hanging wsl", "crashing wsl",
            "undecodable output", "exit code 1", "exit code -1"};
        for (const auto &[fault, expected] : cells) {
            if (expected.isNull()) {
                continue;
            }
            QTest::addRow("%s, %s", row.operation, faultNames[int(fault)])
                << QString::fromLatin1(row.operation) << fault << expected;
        }
    }
}

void FaultMatrixTest::wslFaults() {
    QFETCH(QString, operation);
    QFETCH(Fault, fault);
    QFETCH(QString, expected);
    SimHost host(SimHost::Preset::Installed);
    apply(host, fault);

    qint64 elapsedMs = 0;
    const QString answer = operations().value(operation)(elapsedMs);
    if (expected.startsWith(QStringLiteral("error: "))) {
        QVERIFY2(answer.startsWith(expected), qPrintable(answer));
    } else {
        QCOMPARE(answer, expected);
    }
    if (fault == Fault::Hang) {
        // Ended by the limit, not long after it (the monitoring check runs up to two commands).
        QVERIFY2(elapsedMs < 2 * limit.count() + 3000, qPrintable(QString::number(elapsedMs)));
    }
}

void FaultMatrixTest::profileFaults_data() {
    QTest::addColumn<QByteArray>("wslConfig"); // the file's bytes; null: no file
    QTest::addColumn<QString>("profile");      // "unset", "missing folder" or "" (the user's)
    QTest::addColumn<QString>("expected");

    const QByteArray mirrored = "[wsl2]\nnetworkingMode=mirrored\n";
    QTest::newRow("mirrored") << mirrored << QString() << "true";
    QTest::newRow("no file") << QByteArray() << QString() << "false";
    QTest::newRow("profile variable unset") << mirrored << "unset"
                                            << "false";
    QTest::newRow("profile folder missing") << mirrored << "missing folder"
                                            << "false";
    QTest::newRow("file not UTF-8")
        << QByteArray("networkingMode=mirrored\n\xC3(") << QString() << "false";
}

void FaultMatrixTest::profileFaults() {
    QFETCH(QByteArray, wslConfig);
    QFETCH(QString, profile);
    QFETCH(QString, expected);
    SimHost host(SimHost::Preset::Installed);
    if (!wslConfig.isNull()) {
        host.writeWslConfig(wslConfig);
    }
    const QByteArray saved = qgetenv("USERPROFILE");
    const auto restore = qScopeGuard([saved] { qputenv("USERPROFILE", saved); });
    if (profile == QStringLiteral("unset")) {
        qunsetenv("USERPROFILE");
    } else if (profile == QStringLiteral("missing folder")) {
        qputenv("USERPROFILE", "C:\\Users\\nobody-here");
    }
    qint64 elapsedMs = 0;
    QCOMPARE(operations().value(QStringLiteral("hasMirroredNetworking"))(elapsedMs), expected);
}

QTEST_GUILESS_MAIN(FaultMatrixTest)
#include "tst_fault_matrix.moc"
