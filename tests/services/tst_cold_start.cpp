// A slow first boot of the distribution, as some PCs take 40 to 90 seconds after a shutdown or a
// restart of Windows: the commands that boot it must wait for it under their own time limits, not
// fail. These cases take real time (the simulated boot cannot be shortened without shortening the
// limits it is measured against), so they stand apart from the quick service tests.

#include "coro_harness.h"
#include "process_checks.h"
#include "service_checks.h"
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

QTEST_GUILESS_MAIN(ColdStartTest)
#include "tst_cold_start.moc"
