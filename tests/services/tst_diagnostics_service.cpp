// The diagnostics summary against the simulated Windows host (a working PC, and a hung wsl whose
// lines first wait and then time out while the others are there at once), the default
// distribution's line, the clock monitoring's commands marked in the record, and a wallet backup
// whose commands leave no byte of the wallet's keys in the record or its log file.
#include "coro_harness.h"
#include "platform/command_record.h"
#include "platform/system.h"
#include "process_checks.h"
#include "record_fixtures.h"
#include "services/clock_check_service.h"
#include "services/diagnostics_service.h"
#include "services/diagnostics_summary.h"
#include "services/gridloom_service.h"
#include "services/time_limits.h"
#include "simhost.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

using namespace std::chrono_literals;
using platform::CommandRecord;

namespace {

const DiagnosticsFact &fact(const DiagnosticsSummary &summary, const QString &label) {
    for (const DiagnosticsFact &f : summary.facts()) {
        if (f.label == label) {
            return f;
        }
    }
    qFatal("no fact %s", qPrintable(label));
}

QByteArray readBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class DiagnosticsServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { process_checks::failWhenARunningProcessIsDestroyed(); }

    void summaryOfAWorkingPc();
    void summaryWithAHungWsl();
    void defaultDistributionLine_data();
    void defaultDistributionLine();
    void clockMonitoringIsMarked();
    void backupLogsNoKeyBytes();
};

void DiagnosticsServiceTest::summaryOfAWorkingPc() {
    SimHost host(SimHost::Preset::Installed);
    host.writeWslConfig("[wsl2]\nnetworkingMode=mirrored\n");
    InstalledRecord installed;
    DiagnosticsSummary summary;
    QSignalSpy changed(&summary, &DiagnosticsSummary::factChanged);
    summary.gather(QStringLiteral("Failed to start: line one\nline two"));
    QTRY_VERIFY_WITH_TIMEOUT(summary.isComplete(), 30000);

    QVERIFY(fact(summary, QStringLiteral("WSL version"))
                .value.startsWith(QStringLiteral("WSL version: 2.4.13.0; Kernel version: ")));
    QCOMPARE(fact(summary, QStringLiteral("Default distribution")).value,
             QStringLiteral("Ubuntu-24.04, Stopped, WSL 2"));
    QCOMPARE(fact(summary, QStringLiteral("Windows features")).value,
             QStringLiteral("VirtualMachinePlatform enabled, Microsoft-Windows-Subsystem-Linux "
                            "enabled"));
    QCOMPARE(fact(summary, QStringLiteral("Node client")).value, QStringLiteral("installed"));
    QCOMPARE(fact(summary, QStringLiteral(".wslconfig networking")).value,
             QStringLiteral("mirrored (the node cannot run with it)"));
    for (const DiagnosticsFact &f : summary.facts()) {
        QVERIFY2(f.state == DiagnosticsFact::State::Known, qPrintable(f.line()));
    }

    // the plain text: one line per fact, in order, the error's line break escaped
    const QStringList lines = summary.plainText().split(u'\n');
    QCOMPARE(lines.size(), summary.facts().size());
    QCOMPARE(lines.last(),
             QStringLiteral("Last error shown: Failed to start: line one\\nline two"));
    QVERIFY(lines.first().startsWith(QStringLiteral("Application: ")));
    QVERIFY(lines.contains(QStringLiteral("Node client: installed")));

    // each command of the summary is in the record, and ended
    QVERIFY(!installed.record.entries().empty());
    for (const platform::CommandEntry &entry : installed.record.entries()) {
        QVERIFY2(entry.outcome == platform::CommandOutcome::Exited, qPrintable(entry.headerLine()));
    }
    QVERIFY(changed.count() >= summary.facts().size() + 5);
}

// A hung wsl: the summary is there at once, its wsl lines say that they wait, and within their
// limit they say that they timed out; the lines that need no wsl are known from the start.
void DiagnosticsServiceTest::summaryWithAHungWsl() {
    SimHost host(SimHost::Preset::Wsl);
    host.setWslServiceHung();
    host.addFault(SimHost::Fault(QStringLiteral("wsl")).args({QStringLiteral("--version")}).hang());
    const ProbeLimit limit(1500ms);
    InstalledRecord installed;
    DiagnosticsSummary summary;
    QElapsedTimer clock;
    clock.start();
    summary.gather(QString());
    QVERIFY(clock.elapsed() < 1000);

    QCOMPARE(fact(summary, QStringLiteral("WSL version")).line(),
             QStringLiteral("WSL version: waiting for wsl --version..."));
    QCOMPARE(fact(summary, QStringLiteral("Default distribution")).line(),
             QStringLiteral("Default distribution: waiting for wsl --list --verbose..."));
    QCOMPARE(fact(summary, QStringLiteral("Node client")).state, DiagnosticsFact::State::Waiting);
    QCOMPARE(fact(summary, QStringLiteral("Application")).state, DiagnosticsFact::State::Known);
    QCOMPARE(fact(summary, QStringLiteral(".wslconfig networking")).line(),
             QStringLiteral(".wslconfig networking: not mirrored"));
    QCOMPARE(fact(summary, QStringLiteral("Last error shown")).line(),
             QStringLiteral("Last error shown: none"));
    QVERIFY(summary.plainText().contains(QStringLiteral("waiting for wsl --version...")));

    QTRY_VERIFY_WITH_TIMEOUT(summary.isComplete(), 10000);
    QVERIFY2(clock.elapsed() < 6000, qPrintable(QString::number(clock.elapsed())));
    for (const QString &label :
         {QStringLiteral("WSL version"), QStringLiteral("Default distribution"),
          QStringLiteral("Windows features"), QStringLiteral("Node client")}) {
        const DiagnosticsFact &f = fact(summary, label);
        QVERIFY2(f.state == DiagnosticsFact::State::TimedOut, qPrintable(f.line()));
        QVERIFY2(f.line().startsWith(label + QStringLiteral(": timed out (")),
                 qPrintable(f.line()));
    }
    // the hung commands were stopped at their limit, as the record tells
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(installed.record.entries().cbegin(),
                                         installed.record.entries().cend(),
                                         [](const platform::CommandEntry &e) {
                                             return e.outcome == platform::CommandOutcome::TimedOut;
                                         }),
                             5000);
}

void DiagnosticsServiceTest::defaultDistributionLine_data() {
    QTest::addColumn<QString>("listing");
    QTest::addColumn<QString>("line");
    QTest::newRow("default running")
        << "  NAME            STATE           VERSION\r\n* Ubuntu-24.04    Running         2\r\n"
           "  Debian          Stopped         1\r\n"
        << "Ubuntu-24.04, Running, WSL 2";
    QTest::newRow("default second, name with a blank")
        << "  NAME            STATE           VERSION\r\n  Debian          Stopped         1\r\n"
           "* My Ubuntu       Stopped         2\r\n"
        << "My Ubuntu, Stopped, WSL 2";
    QTest::newRow("NUL after each character")
        << QStringLiteral("*\0 \0U\0b\0  \0R\0u\0n\0n\0i\0n\0g\0  \0 2\0\r\0\n\0")
        << "Ub, Running, WSL 2";
    QTest::newRow("no default") << "  NAME   STATE    VERSION\r\n"
                                << "none";
}

void DiagnosticsServiceTest::defaultDistributionLine() {
    QFETCH(QString, listing);
    QFETCH(QString, line);
    QCOMPARE(DiagnosticsService::describeDefaultDistribution(listing), line);
}

// The monitoring check's commands serve the clock monitoring: the record marks them, so that an
// action's failed command is never taken from them; a direct check's commands are not marked.
// Either check is the last clock check that the summary names.
void DiagnosticsServiceTest::clockMonitoringIsMarked() {
    SimHost host(SimHost::Preset::Installed);
    host.editState([](QJsonObject &state) {
        QJsonArray distros = state.value(QStringLiteral("distros")).toArray();
        QJsonObject first = distros.at(0).toObject();
        first.insert(QStringLiteral("state"), QStringLiteral("Running"));
        distros.replace(0, first);
        state.insert(QStringLiteral("distros"), distros);
    });
    InstalledRecord installed;
    const auto monitored = coro_test::await(ClockCheckService::checkRunning());
    QVERIFY2(monitored.completed(), qPrintable(monitored.describe()));
    QCOMPARE(installed.record.entries().size(), size_t(3)); // two listings, then the check
    for (const platform::CommandEntry &entry : installed.record.entries()) {
        QCOMPARE(entry.context, QStringLiteral("clock monitoring"));
    }
    QCOMPARE(ClockCheckService::lastCheck()->result, *monitored.value);
    QVERIFY(DiagnosticsService::lastClockCheck().startsWith(monitored.value->state() +
                                                            QStringLiteral(" at ")));

    const auto direct = coro_test::await(ClockCheckService::check());
    QVERIFY(direct.completed());
    QCOMPARE(installed.record.entries().size(), size_t(4));
    QVERIFY(installed.record.entries().back().context.isEmpty());
    QCOMPARE(installed.record.entries().back().arguments.last(), QStringLiteral("--json"));
}

// The wallet's keys are never read by the application, and none of the backup's commands prints
// them: no byte of a key file reaches the record or the log file.
void DiagnosticsServiceTest::backupLogsNoKeyBytes() {
    SimHost host(SimHost::Preset::Installed);
    const QString keyFolder = host.distroPath(QStringLiteral("/root/.gridloom/key"));
    QMap<QString, QByteArray> secrets;
    for (const QString &name : QDir(keyFolder).entryList(QDir::Files)) {
        secrets.insert(name, readBytes(keyFolder + u'/' + name).trimmed());
    }
    QVERIFY(secrets.size() >= 2);
    const QString folder = QStringLiteral("C:\\Users\\demo\\Backups");
    QVERIFY(QDir().mkpath(host.drivePath(folder)));
    QTemporaryDir logs;
    InstalledRecord installed(logs.path());

    const auto backup = coro_test::await(GridLoomService::backupWallet(folder), 60s);
    QVERIFY2(backup.completed(), qPrintable(backup.describe()));
    QVERIFY(QFile::exists(host.drivePath(folder + QStringLiteral("\\key\\node.key"))));
    QSignalSpy flushed(&installed.record, &CommandRecord::logFlushed);
    installed.record.flush();
    QVERIFY(flushed.wait(5000));

    const QByteArray file = readBytes(installed.record.logFilePath());
    const QString memory = installed.record.plainText();
    // the copy ran, and its command is in the record
    QVERIFY(std::any_of(installed.record.entries().cbegin(), installed.record.entries().cend(),
                        [](const platform::CommandEntry &entry) {
                            return entry.arguments.contains(QStringLiteral("cp"));
                        }));
    for (auto it = secrets.cbegin(); it != secrets.cend(); ++it) {
        // the whole content, and any piece of 12 bytes of it
        for (qsizetype at = 0; at + 12 <= it.value().size(); at += 6) {
            const QByteArray piece = it.value().mid(at, 12);
            QVERIFY2(!file.contains(piece), qPrintable(it.key() + QStringLiteral(" in the log")));
            QVERIFY2(!memory.contains(QString::fromUtf8(piece)),
                     qPrintable(it.key() + QStringLiteral(" in the record")));
        }
    }
}

QTEST_GUILESS_MAIN(DiagnosticsServiceTest)
#include "tst_diagnostics_service.moc"
