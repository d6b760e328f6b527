// The set-up wizard's controller against the simulated Windows host: the steps' status
// sequence through a whole set-up, the restart stop, the first failure of each step stopping
// the wizard with its error text, and a wizard closed while a step runs.

#include "expected_commands.h"
#include "platform/process.h"
#include "process_checks.h"
#include "screens/setup_screen.h"
#include "simhost.h"

#include <QFile>
#include <QJsonArray>
#include <QPointer>
#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

using Statuses = QList<StepStatus>;
using Arrange = void (*)(SimHost &);

const QStringList status{QStringLiteral("--status")};
const QStringList version{QStringLiteral("--version")};
const QStringList listQuiet{QStringLiteral("--list"), QStringLiteral("--quiet")};

Statuses statusesOf(const SetupScreenController &controller) {
    Statuses statuses;
    for (const SetupStep &step : controller.steps()) {
        statuses.append(step.status);
    }
    return statuses;
}

// Steps before k completed, step k with the given status, later steps pending.
Statuses stoppedAt(int k, StepStatus status) {
    Statuses statuses;
    for (int i = 0; i < 5; ++i) {
        statuses.append(i < k ? StepStatus::completed : i == k ? status : StepStatus::pending);
    }
    return statuses;
}

// A fault of wsl with exactly these arguments.
SimHost::Fault wslFault(const QStringList &args) {
    return SimHost::Fault(QStringLiteral("wsl")).args(args);
}

// The argument list with which WSLService.installWSL opens its elevated install window.
QStringList installWslWindow() {
    return {QStringLiteral("-Command"),
            QStringLiteral("Start-Process powershell -Verb RunAs -ArgumentList 'Get-AppxPackage "
                           "MicrosoftCorporationII.WindowsSubsystemforLinux -AllUsers | "
                           "Remove-AppxPackage; wsl --update --web-download' -PassThru "
                           "-WindowStyle Normal | Wait-Process")};
}

// ... and the window that installs Ubuntu as the signed-in user.
QStringList ubuntuWindow() {
    return {QStringLiteral("-Command"),
            QStringLiteral("Start-Process powershell -ArgumentList 'wsl --install --pre-release "
                           "--no-launch' -PassThru -WindowStyle Normal | Wait-Process")};
}

// A wizard with its observers: every status list it showed, and its hand-overs.
struct Wizard {
    std::unique_ptr<SetupScreenController> controller = std::make_unique<SetupScreenController>();
    QList<Statuses> shown;
    int handOvers = 0;
    Statuses atHandOver;

    Wizard() {
        QObject::connect(controller.get(), &SetupScreenController::stepsChanged, controller.get(),
                         [this] { shown.append(statusesOf(*controller)); });
        QObject::connect(controller.get(), &SetupScreenController::handOverToGridLoomScreen,
                         controller.get(), [this] {
                             ++handOvers;
                             atHandOver = statusesOf(*controller);
                         });
    }
    // The wizard has handed over, or stopped on a failure or for a restart.
    bool settled() const {
        const Statuses statuses = statusesOf(*controller);
        return handOvers > 0 || statuses.contains(StepStatus::failed) ||
               statuses.contains(StepStatus::requiresRestart);
    }
};

} // namespace

Q_DECLARE_METATYPE(Arrange)

class SetupScreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { process_checks::failWhenARunningProcessIsDestroyed(); }
    void cleanup() { process_checks::waitUntilEveryProcessIsReaped(20000); }
    void initialSteps();
    void runsEveryStepToTheGridLoomScreen_data();
    void runsEveryStepToTheGridLoomScreen();
    void featuresEnabledStopsForRestart();
    void freshPcThroughARestart_data();
    void freshPcThroughARestart();
    void firstFailureStopsTheWizard_data();
    void firstFailureStopsTheWizard();
    void closedWhileAStepRuns_data();
    void closedWhileAStepRuns();
    void setupAgainWhileAStepRuns_data();
    void setupAgainWhileAStepRuns();
};

void SetupScreenTest::initialSteps() {
    SimHost host(SimHost::Preset::Wsl);
    host.addFault(SimHost::Fault(QStringLiteral("wsl")).delayMs(500).times(1));
    host.holdCommands(SimHost::Fault(QStringLiteral("wsl"))); // the first step runs until released
    SetupScreenController controller;
    QVERIFY(controller.steps().isEmpty());
    controller.shown();
    QTRY_COMPARE(host.commands(QStringLiteral("wsl")).size(), 1);
    const QList<SetupStep> expected{
        {QStringLiteral("Checking Windows Features"),
         QStringLiteral("Verifying Virtual Machine Platform and WSL features"),
         StepStatus::inProgress},
        {QStringLiteral("WSL2 Installation"),
         QStringLiteral("Checking and installing WSL2 if needed"), StepStatus::pending},
        {QStringLiteral("Setting Ubuntu as Default"),
         QStringLiteral("Configuring the latest Ubuntu version as the default WSL distribution"),
         StepStatus::pending},
        {QStringLiteral("WSL Configuration"),
         QStringLiteral("Setting up required modules and startup configuration"),
         StepStatus::pending},
        {QStringLiteral("GridLoom Installation"),
         QStringLiteral("Installing GridLoom and its dependencies"), StepStatus::pending},
    };
    QCOMPARE(controller.steps(), expected);
    QCOMPARE(controller.currentStep(), 0);
    QVERIFY(!controller.hasErrorMessage());
    // What QML reads: the same steps, with the status in words.
    const QVariantList list = controller.stepList();
    QCOMPARE(list.size(), 5);
    QCOMPARE(list.at(0).value<SetupStep>().statusText(), QStringLiteral("In progress"));
    QCOMPARE(list.at(4).value<SetupStep>().statusText(), QStringLiteral("Pending"));
    QCOMPARE(list.at(0).value<SetupStep>().statusName(), QStringLiteral("inProgress"));

    // Shown a second time (drawn again), the wizard starts nothing new.
    controller.shown();
    QVERIFY(process_checks::waitUntilQuiet(host, 1)); // the held first command only
    QCOMPARE(host.commands(QStringLiteral("wsl")).size(), 1);
    QCOMPARE(controller.steps(), expected);
    host.releaseCommands();
    controller.closed();
}

void SetupScreenTest::runsEveryStepToTheGridLoomScreen_data() {
    QTest::addColumn<Arrange>("arrange");
    QTest::addColumn<int>("wslInstalls");    // runs of WSLService.installWSL
    QTest::addColumn<int>("ubuntuListings"); // runs of `wsl --list --quiet`
    QTest::newRow("everything in place") << Arrange([](SimHost &) {}) << 0 << 1;
    QTest::newRow("WSL needs repairing") << Arrange([](SimHost &host) {
        // WSL answers, but with a failing exit code: the features check (which reads the
        // output) passes, the WSL probe (which reads the exit code) does not.
        host.addFault(wslFault(status)
                          .standardOutput(QStringLiteral("Default Version: 2\n"))
                          .exitCode(1)
                          .times(2));
    }) << 1 << 1;
    QTest::newRow("no Ubuntu listed at first") << Arrange([](SimHost &host) {
        host.addFault(wslFault(listQuiet).standardOutput(QString()).times(1));
    }) << 1 << 2;
}

void SetupScreenTest::runsEveryStepToTheGridLoomScreen() {
    QFETCH(Arrange, arrange);
    QFETCH(int, wslInstalls);
    QFETCH(int, ubuntuListings);
    SimHost host(SimHost::Preset::Wsl);
    arrange(host);
    Wizard wizard;
    wizard.controller->shown();
    QTRY_VERIFY_WITH_TIMEOUT(wizard.settled(), 30000);

    QCOMPARE(wizard.handOvers, 1);
    QCOMPARE(wizard.atHandOver, Statuses(5, StepStatus::completed));
    QCOMPARE(wizard.controller->currentStep(), 5);
    QVERIFY(!wizard.controller->hasErrorMessage());
    // Each row turned from hourglass to spinner to check, one after the other, in order.
    QList<Statuses> expected{Statuses(5, StepStatus::pending)};
    for (int k = 0; k < 5; ++k) {
        expected.append(stoppedAt(k, StepStatus::inProgress));
        expected.append(stoppedAt(k + 1, StepStatus::pending));
    }
    expected.append(Statuses(5, StepStatus::completed)); // drawn anew before the hand-over
    for (Statuses &statuses : expected) {
        statuses.resize(5, StepStatus::completed);
    }
    QCOMPARE(wizard.shown, expected);

    // The WSL installation runs only when WSL does not work or no Ubuntu is listed.
    QCOMPARE(host.commands(QStringLiteral("wsl")).count(version), wslInstalls);
    QCOMPARE(host.commands(QStringLiteral("powershell")).count(installWslWindow()), wslInstalls);
    QCOMPARE(host.commands(QStringLiteral("wsl")).count(listQuiet), ubuntuListings);
    // The set-up really happened on the simulated PC.
    QVERIFY(QFile::exists(host.distroPath(QStringLiteral("/usr/local/bin/gridloom"))));
    QVERIFY(QFile::exists(host.distroPath(QStringLiteral("/etc/wsl.conf"))));
}

void SetupScreenTest::featuresEnabledStopsForRestart() {
    SimHost host(SimHost::Preset::Fresh);
    Wizard wizard;
    wizard.controller->shown();
    QTRY_VERIFY_WITH_TIMEOUT(wizard.settled(), 30000);
    QVERIFY(process_checks::waitUntilQuiet(host)); // nothing more happens

    QCOMPARE(statusesOf(*wizard.controller), stoppedAt(0, StepStatus::requiresRestart));
    QCOMPARE(wizard.controller->errorMessage(),
             QStringLiteral("Windows features have been enabled. Please restart your PC and run "
                            "this setup again."));
    QCOMPARE(wizard.controller->currentStep(), 0);
    QCOMPARE(wizard.handOvers, 0);
    QCOMPARE(wizard.shown.size(), 3); // put in, running, stopped for restart
    // Only the features check ran: no later step asked WSL anything.
    QCOMPARE(host.commands(QStringLiteral("wsl")), QList<QStringList>{status});
    QCOMPARE(host.state()[QStringLiteral("features")][QStringLiteral("VirtualMachinePlatform")]
                 .toString(),
             QStringLiteral("pending"));
}

void SetupScreenTest::freshPcThroughARestart_data() {
    QTest::addColumn<int>("pendingReads"); // Win32_OptionalFeature's reading of a pending feature
    QTest::addColumn<QString>("administrator"); // a standard user's PC: whose password elevates
    QTest::newRow("administrator's account, pending reads as enabled") << 1 << QString();
    QTest::newRow("administrator's account, pending reads as disabled") << 2 << QString();
    QTest::newRow("standard account") << 1 << QStringLiteral("admin");
}

void SetupScreenTest::freshPcThroughARestart() {
    // A PC with the Store's WSL but both features off and no distribution: wsl --status answers
    // on standard output with exit code 0, as it does there, yet the features script runs and the
    // wizard asks for a restart. "Setup" again before the restart asks for it again, without an
    // elevated window. After it, the five steps complete: with no distribution listed (an empty
    // listing, exit code 0), WSL's installation adds Ubuntu, the signed-in user's also where the
    // elevated windows ran as an administrator.
    QFETCH(int, pendingReads);
    QFETCH(QString, administrator);
    SimHost host(SimHost::Preset::Fresh);
    if (!administrator.isEmpty())
        host.setStandardUser(administrator);
    host.editState([&](QJsonObject &state) {
        QJsonObject wsl = state[QStringLiteral("wsl")].toObject();
        wsl[QStringLiteral("installed")] = true;
        state[QStringLiteral("wsl")] = wsl;
        state[QStringLiteral("cimPendingInstallState")] = pendingReads;
    });
    {
        Wizard wizard;
        wizard.controller->shown();
        QTRY_VERIFY_WITH_TIMEOUT(wizard.settled(), 30000);
        QCOMPARE(statusesOf(*wizard.controller), stoppedAt(0, StepStatus::requiresRestart));
        QCOMPARE(host.commands(QStringLiteral("wsl")), QList<QStringList>{status});
        const QList<QStringList> powershell = host.commands(QStringLiteral("powershell"));
        QVERIFY(std::any_of(powershell.cbegin(), powershell.cend(), [](const QStringList &args) {
            return args.value(1) == QStringLiteral("-ExecutionPolicy"); // the elevated script
        }));
        QCOMPARE(host.state()[QStringLiteral("features")][QStringLiteral("VirtualMachinePlatform")]
                     .toString(),
                 QStringLiteral("pending"));
    }
    host.clearLog();
    {
        Wizard wizard;
        wizard.controller->shown();
        QTRY_VERIFY_WITH_TIMEOUT(wizard.settled(), 30000);
        QCOMPARE(statusesOf(*wizard.controller), stoppedAt(0, StepStatus::requiresRestart));
        QCOMPARE(wizard.controller->errorMessage(),
                 QStringLiteral("Windows features have been enabled. Please restart your PC and "
                                "run this setup again."));
        // asked without elevation: wsl's status and Windows' answer, no window
        QCOMPARE(host.commands(QStringLiteral("wsl")), QList<QStringList>{status});
        QCOMPARE(host.commands(QStringLiteral("powershell")),
                 QList<QStringList>{expected::installStateQueryArgs()});
    }
    host.restartWindows();
    host.clearLog();

    Wizard wizard;
    wizard.controller->shown();
    QTRY_VERIFY_WITH_TIMEOUT(wizard.settled(), 60000);
    QCOMPARE(wizard.handOvers, 1);
    QCOMPARE(wizard.atHandOver, Statuses(5, StepStatus::completed));
    QCOMPARE(host.commands(QStringLiteral("wsl")).count(listQuiet), 2);
    QCOMPARE(host.commands(QStringLiteral("powershell")).count(installWslWindow()), 1);
    QCOMPARE(host.commands(QStringLiteral("powershell")).count(ubuntuWindow()), 1);
    const QStringList setDefault{QStringLiteral("--set-default"), QStringLiteral("Ubuntu")};
    QCOMPARE(host.commands(QStringLiteral("wsl")).count(setDefault), 1);
    QVERIFY(QFile::exists(host.distroPath(QStringLiteral("/usr/local/bin/gridloom"))));
    QVERIFY(QFile::exists(host.distroPath(QStringLiteral("/etc/wsl.conf"))));
    QCOMPARE(host.distributionNames(), QStringList{QStringLiteral("Ubuntu")});
    if (!administrator.isEmpty())
        QCOMPARE(host.distributionNames(administrator), QStringList{});
}

void SetupScreenTest::firstFailureStopsTheWizard_data() {
    QTest::addColumn<SimHost::Preset>("preset");
    QTest::addColumn<Arrange>("arrange");
    QTest::addColumn<int>("failingStep");
    QTest::addColumn<QString>("error");   // the whole text, or its start when prefixOnly
    QTest::addColumn<bool>("prefixOnly"); // the rest is the platform's own error text
    QTest::addColumn<int>("ubuntuListings");

    QTest::newRow("0: elevation declined")
        << SimHost::Preset::Fresh << Arrange([](SimHost &host) {
               host.editState([](QJsonObject &state) {
                   state.insert(QStringLiteral("elevation"), QStringLiteral("decline"));
               });
           })
        << 0
        << QStringLiteral("Failed to check/enable Windows features: Failed to check Windows "
                          "features: Failed to run setup script")
        << false << 0;
    QTest::newRow("1: WSL cannot be installed")
        << SimHost::Preset::Wsl << Arrange([](SimHost &host) {
               host.addFault(wslFault(status)
                                 .standardOutput(QStringLiteral("Default Version: 2\n"))
                                 .exitCode(1));
               host.addFault(wslFault(version).crash());
           })
        << 1 << QStringLiteral("Failed to check/install WSL2: Failed to install WSL: ") << true
        << 0;
    QTest::newRow("2: distributions cannot be listed")
        << SimHost::Preset::Wsl << Arrange([](SimHost &host) {
               host.addFault(
                   wslFault(listQuiet).standardError(QStringLiteral("list broke")).exitCode(1));
           })
        << 2
        << QStringLiteral("Failed to set Ubuntu as default: Failed to get latest Ubuntu version: "
                          "Failed to list WSL distributions: list broke")
        << false << 1;
    QTest::newRow("2: no Ubuntu, also after installing")
        << SimHost::Preset::Wsl << Arrange([](SimHost &host) {
               host.editState([](QJsonObject &state) {
                   QJsonArray distros = state[QStringLiteral("distros")].toArray();
                   QJsonObject debian = distros.at(0).toObject();
                   debian.insert(QStringLiteral("name"), QStringLiteral("Debian"));
                   distros.replace(0, debian);
                   state.insert(QStringLiteral("distros"), distros);
               });
           })
        << 2
        << QStringLiteral("Failed to set Ubuntu as default: No Ubuntu distribution found. Please "
                          "install Ubuntu from the Microsoft Store first or run `wsl --install "
                          "--pre-release --no-launch` in powershell as administrator to install "
                          "it.")
        << false << 2;
    QTest::newRow("2: installing Ubuntu fails")
        << SimHost::Preset::Wsl << Arrange([](SimHost &host) {
               host.addFault(wslFault(listQuiet).standardOutput(QString()).times(1));
               host.addFault(wslFault(version).crash());
           })
        << 2
        << QStringLiteral("Failed to set Ubuntu as default: Failed to install Ubuntu: Failed to "
                          "install WSL: ")
        << true << 1;
    QTest::newRow("3: not root in the distribution")
        << SimHost::Preset::Wsl << Arrange([](SimHost &host) {
               host.addFault(wslFault({QStringLiteral("-u"), QStringLiteral("root"),
                                       QStringLiteral("whoami")})
                                 .standardOutput(QStringLiteral("demo\n")));
           })
        << 3
        << QStringLiteral("Failed to configure WSL: Password is required to configure WSL when "
                          "not running as root")
        << false << 1;
    QTest::newRow("4: installation window fails")
        << SimHost::Preset::Wsl << Arrange([](SimHost &host) {
               host.addFault(SimHost::Fault(QStringLiteral("powershell"))
                                 .argsPrefix({QStringLiteral("-Command")})
                                 .exitCode(1));
           })
        << 4 << QStringLiteral("Failed to install GridLoom: Installation failed with exit code 1")
        << false << 1;
    QTest::newRow("4: node client missing after installing")
        << SimHost::Preset::Wsl << Arrange([](SimHost &host) {
               host.addFault(SimHost::Fault(QStringLiteral("apt-get"))
                                 .argsPrefix({QStringLiteral("install"), QStringLiteral("-y"),
                                              QStringLiteral("gridloom")})
                                 .exitCode(100));
           })
        << 4
        << QStringLiteral("Failed to install GridLoom: Installation failed: the GridLoom client "
                          "was not found after installation")
        << false << 1;
}

void SetupScreenTest::firstFailureStopsTheWizard() {
    QFETCH(SimHost::Preset, preset);
    QFETCH(Arrange, arrange);
    QFETCH(int, failingStep);
    QFETCH(QString, error);
    QFETCH(bool, prefixOnly);
    QFETCH(int, ubuntuListings);
    SimHost host(preset);
    arrange(host);

    Wizard wizard;
    wizard.controller->shown();
    QTRY_VERIFY_WITH_TIMEOUT(wizard.settled(), 30000);
    const int commandsWhenStopped = host.log().size();
    QVERIFY(process_checks::waitUntilQuiet(host)); // nothing more happens

    QCOMPARE(statusesOf(*wizard.controller), stoppedAt(failingStep, StepStatus::failed));
    const QString shown = wizard.controller->errorMessage();
    if (prefixOnly) {
        QVERIFY2(shown.startsWith(error) && shown.size() > error.size(), qPrintable(shown));
    } else {
        QCOMPARE(shown, error);
    }
    QVERIFY(wizard.controller->hasErrorMessage());
    QCOMPARE(wizard.controller->currentStep(), failingStep);
    QCOMPARE(wizard.handOvers, 0);
    QCOMPARE(host.log().size(), commandsWhenStopped);
    QCOMPARE(host.commands(QStringLiteral("wsl")).count(listQuiet), ubuntuListings);
}

void SetupScreenTest::closedWhileAStepRuns_data() {
    QTest::addColumn<bool>("destroyed"); // else the view told it that it was closed
    QTest::addColumn<int>("step");
    QTest::newRow("features check, closed") << false << 0;
    QTest::newRow("features check, destroyed") << true << 0;
    QTest::newRow("node client installation, closed") << false << 4;
    QTest::newRow("node client installation, destroyed") << true << 4;
}

void SetupScreenTest::closedWhileAStepRuns() {
    QFETCH(bool, destroyed);
    QFETCH(int, step);
    SimHost host(SimHost::Preset::Wsl);
    // the features check's first command, or the node client's installation window
    const SimHost::Fault slowed =
        step == 0
            ? wslFault(status)
            : SimHost::Fault(QStringLiteral("powershell")).argsPrefix({QStringLiteral("-Command")});
    host.addFault(SimHost::Fault(slowed).delayMs(800).times(1));
    // the slowed command goes on only once the wizard is closed
    host.holdCommands(slowed);
    auto *controller = new SetupScreenController;
    QPointer<SetupScreenController> guard(controller);
    controller->shown();
    QTRY_VERIFY_WITH_TIMEOUT(controller->steps().at(step).status == StepStatus::inProgress, 30000);
    const auto slowedStarted = [&] {
        const QList<SimLogEntry> log = host.log();
        return std::any_of(log.cbegin(), log.cend(),
                           [&](const SimLogEntry &entry) { return slowed.selects(entry); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(slowedStarted(), 10000);
    const Statuses before = statusesOf(*controller);
    int changes = 0;
    int handOvers = 0;
    if (destroyed) {
        delete controller;
    } else {
        connect(controller, &SetupScreenController::stepsChanged, this, [&] { ++changes; });
        connect(controller, &SetupScreenController::errorMessageChanged, this, [&] { ++changes; });
        connect(controller, &SetupScreenController::currentStepChanged, this, [&] { ++changes; });
        connect(controller, &SetupScreenController::handOverToGridLoomScreen, this,
                [&] { ++handOvers; });
        controller->closed();
    }
    host.releaseCommands();

    // The operation under way runs to its end: the features check asks nothing more; the
    // installation's window closes, its script is deleted, and the node client is looked for.
    if (step == 0) {
        QVERIFY(process_checks::waitUntilQuiet(host));
        QCOMPARE(host.commands(QStringLiteral("wsl")), QList<QStringList>{status});
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(
            !QFile::exists(host.drivePath(qEnvironmentVariable("TEMP") +
                                          QStringLiteral("\\install_gridloom.sh"))),
            10000);
        QVERIFY(QFile::exists(host.distroPath(QStringLiteral("/usr/local/bin/gridloom"))));
        const QStringList which{QStringLiteral("-u"), QStringLiteral("root"),
                                QStringLiteral("which"), QStringLiteral("gridloom")};
        QTRY_COMPARE(host.commands(QStringLiteral("wsl")).count(which), 1);
    }
    QVERIFY(process_checks::waitUntilQuiet(host));
    process_checks::waitUntilEveryProcessIsReaped(10000);

    // ... and the closed wizard shows nothing more and starts no further step.
    if (destroyed) {
        QVERIFY(!guard);
    } else {
        QCOMPARE(changes, 0);
        QCOMPARE(handOvers, 0);
        QCOMPARE(statusesOf(*controller), before);
        QVERIFY(!controller->hasErrorMessage());
        delete controller;
    }
}

void SetupScreenTest::setupAgainWhileAStepRuns_data() {
    QTest::addColumn<bool>("stepEndsFirst"); // the closed wizard's step ends before "Setup"
    QTest::newRow("step still running: the running wizard comes back") << false;
    QTest::newRow("step ended unseen: a new set-up") << true;
}

void SetupScreenTest::setupAgainWhileAStepRuns() {
    // "Setup" pressed again while a closed wizard's step still runs must not start a second
    // set-up beside it (its wsl --shutdown would kill the first one's installation window).
    QFETCH(bool, stepEndsFirst);
    SimHost host(SimHost::Preset::Wsl);
    // The node client's installation window, held from the moment it starts.
    const SimHost::Fault window =
        SimHost::Fault(QStringLiteral("powershell")).argsPrefix({QStringLiteral("-Command")});
    host.addFault(SimHost::Fault(window).delayMs(800).times(1));
    host.holdCommands(window);
    auto first = std::make_unique<SetupScreenController>();
    first->shown();
    QTRY_VERIFY_WITH_TIMEOUT(
        !first->steps().isEmpty() && first->steps().at(4).status == StepStatus::inProgress, 30000);
    const auto windowStarted = [&] {
        const QList<SimLogEntry> log = host.log();
        return std::any_of(log.cbegin(), log.cend(),
                           [&](const SimLogEntry &entry) { return window.selects(entry); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(windowStarted(), 10000);
    first->closed();
    const qsizetype commandsBefore = host.log().size();
    if (stepEndsFirst) {
        host.releaseCommands();
        const QStringList which{QStringLiteral("-u"), QStringLiteral("root"),
                                QStringLiteral("which"), QStringLiteral("gridloom")};
        QTRY_COMPARE_WITH_TIMEOUT(host.commands(QStringLiteral("wsl")).count(which), 1, 10000);
        process_checks::waitUntilEveryProcessIsReaped(10000);
    }

    Wizard second;
    second.controller->shown();
    if (!stepEndsFirst) {
        // The same run: its last step still running, nothing new started.
        QCOMPARE(statusesOf(*second.controller), stoppedAt(4, StepStatus::inProgress));
        QCOMPARE(second.controller->currentStep(), 4);
        QVERIFY(process_checks::waitUntilQuiet(host, 1)); // the held last step only
        QCOMPARE(host.log().size(), commandsBefore);
        host.releaseCommands();
        // ... which goes on to its end in the wizard shown now.
        QTRY_VERIFY_WITH_TIMEOUT(second.settled(), 30000);
        QCOMPARE(second.handOvers, 1);
        QCOMPARE(second.atHandOver, Statuses(5, StepStatus::completed));
        QCOMPARE(host.commands(QStringLiteral("powershell")).count(installWslWindow()), 0);
        const QStringList shutdown{QStringLiteral("--shutdown")};
        QCOMPARE(host.commands(QStringLiteral("wsl")).count(shutdown), 1); // one set-up only
    } else {
        // The closed wizard's run is over: a new set-up starts from its first step.
        QCOMPARE(statusesOf(*second.controller).first(), StepStatus::inProgress);
        QTRY_VERIFY_WITH_TIMEOUT(second.settled(), 30000);
        QCOMPARE(second.handOvers, 1);
        const QStringList shutdown{QStringLiteral("--shutdown")};
        QCOMPARE(host.commands(QStringLiteral("wsl")).count(shutdown), 2); // two set-ups
    }
    QCOMPARE(first->steps().at(4).status, StepStatus::inProgress); // the closed one shows no more
    second.controller->closed();
}

QTEST_GUILESS_MAIN(SetupScreenTest)
#include "tst_setup_screen.moc"
