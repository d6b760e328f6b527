// A slow first boot of the distribution, as some PCs take 40 to 90 seconds after a shutdown or a
// restart of Windows: the commands that boot it must wait for it under their own time limits, not
// fail. These cases take real time (the simulated boot cannot be shortened without shortening the
// limits it is measured against), so they stand apart from the quick service tests.

#include "coro_harness.h"
#include "process_checks.h"
#include "service_checks.h"
#include "services/clock_check_service.h"
#include "services/gridloom_service.h"
#include "services/wsl_config_service.h"
#include "simhost.h"

#include <QtTest>

using namespace std::chrono_literals;
using namespace service_checks;

class ColdStartTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { process_checks::failWhenARunningProcessIsDestroyed(); }
    void cleanup() { process_checks::waitUntilEveryProcessIsReaped(10000); }
    void configurationWaitsForANinetySecondBoot();
    void firstStartAfterAShutdownWaitsForTheBoot();
};

void ColdStartTest::configurationWaitsForANinetySecondBoot() {
    // The WSL Configuration step's first command, `wsl -u root whoami`, boots the stopped
    // distribution; with the application's own limits it waits the 90 seconds out.
    SimHost host(SimHost::Preset::Wsl);
    host.setColdStartSeconds(90);
    const auto configured = coro_test::await(WSLConfigService::configureWSL(), 150s);
    QVERIFY2(configured.completed(), qPrintable(configured.describe()));
    QVERIFY2(configured.elapsedMs >= 90000, qPrintable(configured.describe()));
    QCOMPARE(fileBytes(host.distroPath(u"/etc/wsl.conf"_qs)),
             QByteArray("[boot]\nsystemd=true\ncommand=/etc/startup.sh\n"));
}

void ColdStartTest::firstStartAfterAShutdownWaitsForTheBoot() {
    // The node start's clock check has 20 seconds; on a stopped distribution the start boots it
    // first under the application's own limit, so a 60-second boot does not refuse the start.
    // After the clock check the start shuts WSL down and boots it again for dbus-launch, which
    // waits the 60 seconds out once more.
    SimHost host(SimHost::Preset::Installed);
    host.setColdStartSeconds(60);
    const auto started = coro_test::await(GridLoomService::startGridLoom(), 200s);
    QVERIFY2(started.completed(), qPrintable(started.describe()));
    QVERIFY2(started.elapsedMs >= 120000, qPrintable(started.describe()));
    QVERIFY(host.state()[u"node"_qs][u"running"_qs].toBool());
    QVERIFY(!ClockCheckService::isMonitoringPaused());
    // the boot came first, the clock check after it
    const Calls wsl = host.commands(u"wsl"_qs);
    QVERIFY2(wsl.size() >= 4, qPrintable(QString::number(wsl.size())));
    QCOMPARE(
        wsl.mid(0, 4),
        (Calls{call({u"--exec"_qs, u"true"_qs}),
               call({u"-u"_qs, u"root"_qs, u"gridloom"_qs, u"clock-check"_qs, u"--json"_qs}),
               call({u"--shutdown"_qs}), call({u"--exec"_qs, u"dbus-launch"_qs, u"true"_qs})}));
}

QTEST_GUILESS_MAIN(ColdStartTest)
#include "tst_cold_start.moc"
