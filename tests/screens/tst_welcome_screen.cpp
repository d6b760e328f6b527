// The welcome screen's controller against the simulated Windows host: what it offers for each
// machine, the probes that each drawing runs, and answers of older drawings being dropped.

#include "platform/process.h"
#include "process_checks.h"
#include "screens/welcome_screen.h"
#include "simhost.h"

#include <QFile>
#include <QtTest>

#include <algorithm>
#include <array>
#include <new>

using MainArea = WelcomeScreenController::MainArea;

namespace {

const QStringList status{QStringLiteral("--status")};
const QStringList whichGridloom{QStringLiteral("-u"), QStringLiteral("root"),
                                QStringLiteral("which"), QStringLiteral("gridloom")};

// Waits until no probe of the controller is pending: all answers of the latest drawing are in.
bool settled(const WelcomeScreenController &controller, bool expectCaution) {
    if (controller.mainArea() == MainArea::Probing) {
        return false;
    }
    return controller.mainArea() != MainArea::NotInstalled || !expectCaution ||
           controller.showCaution();
}

} // namespace

class WelcomeScreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { process_checks::failWhenARunningProcessIsDestroyed(); }
    void cleanup() { process_checks::waitUntilEveryProcessIsReaped(10000); }
    void offersNextStep_data();
    void offersNextStep();
    void probesPerDrawing();
    void answersOfOlderDrawingsAreDropped();
    void setupPressAndFailure();
    void closingWhileProbesRunIsSafe();
};

void WelcomeScreenTest::offersNextStep_data() {
    QTest::addColumn<SimHost::Preset>("preset");
    QTest::addColumn<bool>("mirrored");
    QTest::addColumn<MainArea>("mainArea");
    QTest::addColumn<bool>("caution");
    QTest::addColumn<bool>("corner");
    QTest::newRow("fresh PC: Setup only")
        << SimHost::Preset::Fresh << false << MainArea::NotInstalled << false << false;
    QTest::newRow("WSL works: caution above Setup")
        << SimHost::Preset::Wsl << false << MainArea::NotInstalled << true << false;
    QTest::newRow("installed: Start and corner Setup")
        << SimHost::Preset::Installed << false << MainArea::Installed << false << true;
    QTest::newRow("installed, mirrored networking")
        << SimHost::Preset::Installed << true << MainArea::Installed << false << true;
    QTest::newRow("not installed, mirrored networking: no warning state")
        << SimHost::Preset::Wsl << true << MainArea::NotInstalled << true << false;
}

void WelcomeScreenTest::offersNextStep() {
    QFETCH(SimHost::Preset, preset);
    QFETCH(bool, mirrored);
    QFETCH(MainArea, mainArea);
    QFETCH(bool, caution);
    QFETCH(bool, corner);
    SimHost host(preset);
    if (mirrored) {
        host.writeWslConfig("[wsl2]\nnetworkingMode=mirrored\n");
    }
    WelcomeScreenController controller;
    QCOMPARE(controller.mainArea(), MainArea::Probing);
    controller.shown();
    QCOMPARE(controller.mainArea(), MainArea::Probing);
    QTRY_VERIFY_WITH_TIMEOUT(settled(controller, caution), 10000);
    QTRY_COMPARE(controller.showCornerSetup(), corner);
    QCOMPARE(controller.mainArea(), mainArea);
    QCOMPARE(controller.showCaution(), caution);
    QCOMPARE(controller.mirroredNetworking(), mirrored);
    QVERIFY(controller.errorMessage().isEmpty());
}

void WelcomeScreenTest::probesPerDrawing() {
    SimHost host(SimHost::Preset::Wsl);
    WelcomeScreenController controller;
    controller.shown();
    // First drawing, then the .wslconfig answer draws anew.
    QCOMPARE(controller.drawings(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(settled(controller, true), 10000);
    // Each drawing asks the node-client probe twice (main area and corner), each asking
    // `wsl --status` and then `which gridloom`; only the newest drawing's main area goes on to
    // the WSL probe, because the first drawing's answers are dropped.
    QTRY_COMPARE(host.commands(QStringLiteral("wsl")).count(whichGridloom), 4);
    QTRY_COMPARE(host.commands(QStringLiteral("wsl")).count(status), 5);

    host.clearLog();
    controller.draw();
    QCOMPARE(controller.mainArea(), MainArea::Probing);
    QVERIFY(!controller.showCaution());
    QTRY_VERIFY_WITH_TIMEOUT(settled(controller, true), 10000);
    QTRY_COMPARE(host.commands(QStringLiteral("wsl")).count(status), 3);
    QCOMPARE(host.commands(QStringLiteral("wsl")).count(whichGridloom), 2);

    // Installed: no WSL probe.
    host.setNodeClientInstalled(true);
    host.clearLog();
    controller.draw();
    QTRY_COMPARE(controller.mainArea(), MainArea::Installed);
    QTRY_VERIFY(controller.showCornerSetup());
    QVERIFY(process_checks::waitUntilQuiet(host));
    QCOMPARE(host.commands(QStringLiteral("wsl")).count(status), 2);
    QCOMPARE(host.commands(QStringLiteral("wsl")).count(whichGridloom), 2);
}

void WelcomeScreenTest::answersOfOlderDrawingsAreDropped() {
    SimHost host(SimHost::Preset::Wsl);
    WelcomeScreenController controller;
    controller.shown();
    QTRY_VERIFY_WITH_TIMEOUT(settled(controller, true), 10000);
    // Every command of the first drawings has ended, so the log below holds only newer ones.
    process_checks::waitUntilEveryProcessIsReaped(10000);

    // An older drawing's probes answer "installed", slowly.
    host.addFault(
        SimHost::Fault(QStringLiteral("wsl")).args(whichGridloom).delayMs(1500).exitCode(0));
    host.clearLog();
    controller.draw();
    QTRY_COMPARE(host.commands(QStringLiteral("wsl")).count(whichGridloom), 2);

    // The newest drawing answers "not installed" at once.
    host.editState([](QJsonObject &state) { state.remove(QStringLiteral("faults")); });
    controller.draw();
    QTRY_VERIFY_WITH_TIMEOUT(settled(controller, true), 10000);
    QVERIFY(process_checks::waitUntilQuiet(host)); // the older answers arrive meanwhile
    QCOMPARE(host.commands(QStringLiteral("wsl")).count(whichGridloom), 4);
    QCOMPARE(controller.mainArea(), MainArea::NotInstalled);
    QVERIFY(controller.showCaution());
    QVERIFY(!controller.showCornerSetup());
}

void WelcomeScreenTest::setupPressAndFailure() {
    SimHost host(SimHost::Preset::Fresh);
    WelcomeScreenController controller;
    controller.shown();
    QTRY_VERIFY(settled(controller, false));
    const int before = controller.drawings();

    controller.setupFailed(QStringLiteral("component not found"));
    QCOMPARE(controller.errorMessage(), QStringLiteral("Error during setup: component not found"));
    QCOMPARE(controller.drawings(), before + 1);

    controller.setupPressed();
    QVERIFY(controller.errorMessage().isEmpty());
    QCOMPARE(controller.drawings(), before + 2);
    QCOMPARE(controller.mainArea(), MainArea::Probing);
    QTRY_VERIFY(settled(controller, false));
}

void WelcomeScreenTest::closingWhileProbesRunIsSafe() {
    SimHost host(SimHost::Preset::Installed);
    host.addFault(SimHost::Fault(QStringLiteral("wsl")).delayMs(300));
    host.holdCommands(SimHost::Fault(QStringLiteral("wsl"))); // until the screen has closed
    // The controller lives in memory that stays ours after it is destroyed: once it is gone the
    // memory is filled with a pattern, and any resumed probe that wrote through the dead object
    // would change it (or crash on it), with or without the sanitizer.
    alignas(WelcomeScreenController) std::array<unsigned char, sizeof(WelcomeScreenController)>
        storage;
    auto *controller = new (storage.data()) WelcomeScreenController;
    controller->shown();
    QTest::qWait(50);
    QCOMPARE(controller->mainArea(), MainArea::Probing);
    controller->~WelcomeScreenController(); // the screen closes while every probe waits for wsl
    storage.fill(0xA5);
    host.releaseCommands();
    // the probes' commands run to their end and their answers are dropped
    QVERIFY(process_checks::waitUntilQuiet(host));
    QVERIFY(host.log(QStringLiteral("wsl")).size() >= 2);
    QVERIFY2(
        std::all_of(storage.cbegin(), storage.cend(), [](unsigned char b) { return b == 0xA5; }),
        "a probe's answer was written into the closed screen");
}

QTEST_GUILESS_MAIN(WelcomeScreenTest)
#include "tst_welcome_screen.moc"
