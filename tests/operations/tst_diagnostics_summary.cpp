// The diagnostics summary against the simulated Windows host: a working PC, and a hung wsl whose
// lines first wait and then time out while the others are there at once.
#include "operations/diagnostics_summary.h"
#include "platform/command_record.h"
#include "process_checks.h"
#include "record_fixtures.h"
#include "simhost.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

const DiagnosticsFact &fact(const DiagnosticsSummary &summary, const QString &label) {
    for (const DiagnosticsFact &f : summary.facts()) {
        if (f.label == label) {
            return f;
        }
    }
    qFatal("no fact %s", qPrintable(label));
}

// A summary followed, as a Diagnostics screen follows it, for the life of the test.
class Gathered {
public:
    Gathered() : _summary(DiagnosticsSummary::create()) { _summary->follow(&_follower); }
    DiagnosticsSummary &summary() { return *_summary; }

private:
    QObject _follower;
    QPointer<DiagnosticsSummary> _summary;
};

} // namespace

class DiagnosticsSummaryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { process_checks::failWhenARunningProcessIsDestroyed(); }

    void summaryOfAWorkingPc();
    void summaryWithAHungWsl();
};

void DiagnosticsSummaryTest::summaryOfAWorkingPc() {
    SimHost host(SimHost::Preset::Installed);
    host.writeWslConfig("[wsl2]\nnetworkingMode=mirrored\n");
    InstalledRecord installed;
    Gathered gathered;
    DiagnosticsSummary &summary = gathered.summary();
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
void DiagnosticsSummaryTest::summaryWithAHungWsl() {
    SimHost host(SimHost::Preset::Wsl);
    host.setWslServiceHung();
    host.addFault(SimHost::Fault(QStringLiteral("wsl")).args({QStringLiteral("--version")}).hang());
    const ProbeLimit limit(1500ms);
    InstalledRecord installed;
    Gathered gathered;
    DiagnosticsSummary &summary = gathered.summary();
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

    // Two timers end a hung fact at the same limit: the summary's own and the command's. Either
    // may fire first; both settle the fact as timed out, which is all that is checked below.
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

QTEST_GUILESS_MAIN(DiagnosticsSummaryTest)
#include "tst_diagnostics_summary.moc"
