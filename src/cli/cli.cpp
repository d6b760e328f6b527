#include "cli.h"

#include "operations/diagnostics_summary.h"
#include "operations/node_operation.h"
#include "operations/screen_controller.h"
#include "operations/setup_run.h"
#include "platform/run_once.h"
#include "services/clock_check_exception.h"
#include "services/clock_check_service.h"
#include "services/gridloom_service.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QLocale>
#include <QUrl>

#include <cmath>
#include <memory>

namespace cli {

namespace {

const QString programName = QStringLiteral("orvane-gridloom");

// The commands and the number of values each takes.
struct CommandUsage {
    QString name;
    QString value; // its value's name in the usage; empty: none
};

const QList<CommandUsage> &commandUsages() {
    static const QList<CommandUsage> usages = {
        {QStringLiteral("status"), {}},
        {QStringLiteral("start"), {}},
        {QStringLiteral("stop"), {}},
        {QStringLiteral("update"), {}},
        {QStringLiteral("price"), QStringLiteral("VALUE")},
        {QStringLiteral("backup"), QStringLiteral("FOLDER")},
        {QStringLiteral("logon"), QStringLiteral("on|off")},
        {QStringLiteral("clock"), {}},
        {QStringLiteral("diagnostics"), {}},
        {QStringLiteral("setup"), {}},
    };
    return usages;
}

QString seeHelp() {
    return QStringLiteral(" (see ") + programName + QStringLiteral(" --help)");
}

// Every key of the JSON object, null until the command knows it.
QJsonObject emptyJson(const QString &command) {
    QJsonObject json;
    json[QStringLiteral("command")] = command;
    for (const char *key :
         {"status", "nodeState", "walletExists", "authenticationSignatureExists", "startAtLogon",
          "clockState", "clockMessage", "setupStep", "message", "error"}) {
        json[QLatin1String(key)] = QJsonValue::Null;
    }
    return json;
}

void fail(Outcome &outcome, int exitCode, const QString &error) {
    outcome.exitCode = exitCode;
    outcome.error = error;
}

void tell(Outcome &outcome, const QString &message) {
    outcome.lines.append(message);
    outcome.json[QStringLiteral("message")] = message;
}

QString presence(bool present) {
    return present ? QStringLiteral("present") : QStringLiteral("missing");
}

void showOverview(Outcome &outcome, const NodeOverview &overview) {
    outcome.json[QStringLiteral("status")] = overview.status;
    outcome.json[QStringLiteral("nodeState")] = overview.state();
    outcome.json[QStringLiteral("walletExists")] = overview.walletExists;
    outcome.json[QStringLiteral("authenticationSignatureExists")] =
        overview.authenticationSignatureExists;
    outcome.json[QStringLiteral("startAtLogon")] = overview.startupEnabled;
    outcome.lines.append(QStringLiteral("Status: ") + overview.status);
    outcome.lines.append(QStringLiteral("Node: ") + overview.state());
    outcome.lines.append(QStringLiteral("Wallet: ") + presence(overview.walletExists));
    outcome.lines.append(QStringLiteral("Authentication signature: ") +
                         presence(overview.authenticationSignatureExists));
    outcome.lines.append(QStringLiteral("Start at logon: ") +
                         (overview.startupEnabled ? QStringLiteral("on") : QStringLiteral("off")));
}

void showClock(Outcome &outcome, const ClockCheckResult &clock) {
    outcome.json[QStringLiteral("clockState")] = clock.state();
    outcome.json[QStringLiteral("clockMessage")] = clock.message();
    outcome.lines.append(QStringLiteral("Clock: ") + clock.state() + QStringLiteral(": ") +
                         clock.message());
}

// The control panel's refresh: the status and the indicators. A node without a wallet yet is
// no error (the first start creates one); the other indicators are still asked.
QCoro::Task<> refreshOverview(Outcome &outcome) {
    QString error;
    try {
        showOverview(outcome, co_await GridLoomService::getOverview());
        co_return;
    } catch (...) {
        error = ScreenController::currentErrorText();
    }
    if (!GridLoomService::isNoWalletYet(error)) {
        fail(outcome, failed, QStringLiteral("Error getting GridLoom status: ") + error);
        co_return;
    }
    outcome.json[QStringLiteral("walletExists")] = false;
    outcome.json[QStringLiteral("authenticationSignatureExists")] =
        co_await GridLoomService::authenticationSignatureExists();
    outcome.json[QStringLiteral("startAtLogon")] = co_await GridLoomService::startupFileExists();
    outcome.lines.append(QStringLiteral("Wallet: missing (the first start creates one)"));
}

// What keeps an operation of this kind from beginning, for the user.
QString refusal(Operation::Kind kind) {
    if (const Operation *barring = Operation::barring(kind)) {
        return barring->runningNote();
    }
    return Operation::anotherCopyNote;
}

QCoro::Task<> status(Outcome &outcome) {
    co_await refreshOverview(outcome);
    // the clock notice's check: it asks only while the distribution runs
    showClock(outcome, co_await ClockCheckService::checkRunning());
}

QCoro::Task<> nodeOperation(Outcome &outcome, NodeOperation::Kind kind) {
    NodeOperation *operation = NodeOperation::begin(kind);
    if (!operation) {
        fail(outcome, failed, refusal(Operation::Kind::Node));
        co_return;
    }
    const QString errorPrefix = operation->errorPrefix();
    QObject follower;
    operation->follow(&follower);
    try {
        co_await operation->finished();
    } catch (const ClockCheckException &e) {
        showClock(outcome, e.result());
        fail(outcome, refusedByClockCheck, errorPrefix + e.text());
        co_return;
    } catch (...) {
        fail(outcome, failed, errorPrefix + ScreenController::currentErrorText());
        co_return;
    }
    operation->unfollow(&follower);
    // as the control panel does after the operation
    co_await refreshOverview(outcome);
}

QCoro::Task<> price(Outcome &outcome, QString value) {
    try {
        co_await GridLoomService::setGridLoomPrice(value);
    } catch (...) {
        fail(outcome, failed,
             QStringLiteral("Error setting price: ") + ScreenController::currentErrorText());
        co_return;
    }
    tell(outcome, QStringLiteral("Price set to ") + value);
    co_await refreshOverview(outcome);
}

QCoro::Task<> backup(Outcome &outcome, QString folder) {
    try {
        // the folder as the window's folder picker hands it over
        const WalletBackup backup =
            co_await GridLoomService::backupWalletToChosenFolder(QUrl::fromLocalFile(folder));
        tell(outcome, backup.notification());
        if (!backup.permissionsProblem.isEmpty()) {
            fail(outcome, failed,
                 QStringLiteral("Wallet backed up, but its permissions could not be set: ") +
                     backup.permissionsProblem);
        }
    } catch (...) {
        fail(outcome, failed,
             QStringLiteral("Error backing up wallet: ") + ScreenController::currentErrorText());
    }
}

QCoro::Task<> logon(Outcome &outcome, bool on) {
    try {
        if (on) {
            co_await GridLoomService::enableStartup();
        } else {
            co_await GridLoomService::disableStartup();
        }
    } catch (...) {
        fail(outcome, failed,
             (on ? QStringLiteral("Error enabling startup: ")
                 : QStringLiteral("Error disabling startup: ")) +
                 ScreenController::currentErrorText());
        co_return;
    }
    tell(outcome, on ? QStringLiteral("Gridloom startup enabled successfully")
                     : QStringLiteral("Gridloom startup disabled successfully"));
    outcome.json[QStringLiteral("startAtLogon")] = co_await GridLoomService::startupFileExists();
}

QCoro::Task<> clock(Outcome &outcome) {
    // the check that a start makes: a start would be refused unless it is "ok"
    const ClockCheckResult result = co_await ClockCheckService::check();
    showClock(outcome, result);
    if (!result.isHealthy()) {
        fail(outcome, refusedByClockCheck, result.message());
    }
}

QCoro::Task<> diagnostics(Outcome &outcome) {
    DiagnosticsSummary *summary = DiagnosticsSummary::current();
    if (!summary) {
        summary = DiagnosticsSummary::create();
        summary->gather(QString());
    }
    QObject follower;
    summary->follow(&follower);
    co_await summary->finished();
    const QString text = summary->plainText();
    summary->unfollow(&follower);
    outcome.lines.append(text);
    outcome.json[QStringLiteral("diagnostics")] = text;
}

QJsonObject stepJson(int number, const SetupStep &step) {
    QJsonObject json;
    json[QStringLiteral("number")] = number;
    json[QStringLiteral("title")] = step.title;
    json[QStringLiteral("status")] = setup_models::statusName(step.status);
    return json;
}

QCoro::Task<> setup(Outcome &outcome, Command command, QString program) {
    SetupRun *run = SetupRun::create();
    QObject follower;
    run->follow(&follower);
    // each step as it changes, for a person watching the console
    auto shown = std::make_shared<QList<StepStatus>>();
    QObject::connect(run, &SetupRun::stepsChanged, &follower, [run, shown, &outcome] {
        const QList<SetupStep> &steps = run->steps();
        for (int i = 0; i < steps.size(); ++i) {
            if (shown->size() <= i) {
                shown->append(StepStatus::pending);
            }
            if ((*shown)[i] != steps[i].status) {
                (*shown)[i] = steps[i].status;
                outcome.lines.append(
                    QStringLiteral("Step %1 of %2, %3: %4")
                        .arg(i + 1)
                        .arg(steps.size())
                        .arg(steps[i].title, setup_models::statusInWords(steps[i].status)));
            }
        }
    });
    if (!run->begin()) {
        run->unfollow(&follower);
        delete run;
        fail(outcome, failed, refusal(Operation::Kind::Setup));
        co_return;
    }
    co_await run->finished();
    const QList<SetupStep> steps = run->steps();
    const std::optional<QString> error = run->errorMessage();
    run->unfollow(&follower);

    QJsonArray stepsJson;
    int reached = 0;
    bool restart = false;
    bool stepFailed = false;
    for (int i = 0; i < steps.size(); ++i) {
        stepsJson.append(stepJson(i + 1, steps[i]));
        if (steps[i].status != StepStatus::pending) {
            reached = i;
        }
        restart = restart || steps[i].status == StepStatus::requiresRestart;
        stepFailed = stepFailed || steps[i].status == StepStatus::failed;
    }
    outcome.json[QStringLiteral("setupStep")] = stepJson(reached + 1, steps.value(reached));
    outcome.json[QStringLiteral("setupSteps")] = stepsJson;

    const bool registers = restart && command.continueAfterRestart;
    if (registers) {
        const QStringList arguments = {QStringLiteral("setup"), QStringLiteral("--unattended"),
                                       QStringLiteral("--continue-after-restart")};
        const QString line = platform::run_once::commandLine(
            QDir::toNativeSeparators(program),
            command.json ? arguments + QStringList{QStringLiteral("--json")} : arguments);
        if (!platform::run_once::set(continueSetupValue, line)) {
            fail(outcome, failed,
                 QStringLiteral("Could not register the set-up to continue after the restart (") +
                     platform::run_once::keyPath + QStringLiteral(")"));
            co_return;
        }
        outcome.json[QStringLiteral("continuesAfterRestart")] = line;
    } else {
        // the set-up has ended (or stops without continuing): nothing continues it any more
        platform::run_once::remove(continueSetupValue);
    }
    if (restart) {
        fail(outcome, restartNeeded, error.value_or(SetupRun::restartNotice));
        if (registers) {
            outcome.lines.append(QStringLiteral(
                "The set-up continues by itself once you have restarted Windows and logged on."));
        }
    } else if (stepFailed || error) {
        fail(outcome, failed, error.value_or(QStringLiteral("Setup failed")));
    } else {
        tell(outcome, QStringLiteral("Setup completed: GridLoom is installed."));
    }
}

} // namespace

QString helpText() {
    return QStringLiteral(
               "Usage: %1 COMMAND [--json]\n"
               "\n"
               "Does from a script what the Orvane Gridloom Setup window does, with the same "
               "checks,\n"
               "the same time limits and the same log file. Never waits for input.\n"
               "\n"
               "Commands:\n"
               "  status                 the node's status, wallet, signature, start at logon "
               "and clock\n"
               "  start                  start the node (refused while its clock is not "
               "verified)\n"
               "  stop                   stop the node\n"
               "  update                 update the node client\n"
               "  price VALUE            set the hourly rental price (a number)\n"
               "  backup FOLDER          back up the wallet into an existing folder\n"
               "  logon on|off           start the node at Windows logon, or no longer\n"
               "  clock                  check the node's clock as a start would\n"
               "  diagnostics            the diagnostics summary of this PC\n"
               "  setup [--unattended] [--continue-after-restart]\n"
               "                         run the set-up's five steps without a window; with\n"
               "                         --continue-after-restart a needed restart registers "
               "the\n"
               "                         set-up to continue once at the next logon (RunOnce)\n"
               "\n"
               "Options:\n"
               "  --json                 print one JSON object: status, nodeState, "
               "walletExists,\n"
               "                         authenticationSignatureExists, startAtLogon, "
               "clockState,\n"
               "                         clockMessage, setupStep, message, error, exitCode\n"
               "  --help                 this text\n"
               "\n"
               "Exit codes:\n"
               "  0     done\n"
               "  1     failed (also: refused while another action runs)\n"
               "  2     bad usage: nothing was run\n"
               "  3     refused by the clock check\n"
               "  3010  a restart of Windows is needed\n")
        .arg(programName);
}

std::variant<Command, QString> parse(const QStringList &arguments) {
    Command command;
    QStringList words;
    bool unattended = false;
    bool continueAfterRestart = false;
    for (const QString &argument : arguments) {
        if (argument == QStringLiteral("--json")) {
            command.json = true;
        } else if (argument == QStringLiteral("--help") || argument == QStringLiteral("-h")) {
            command.help = true;
        } else if (argument == QStringLiteral("--unattended")) {
            unattended = true;
        } else if (argument == QStringLiteral("--continue-after-restart")) {
            continueAfterRestart = true;
        } else if (argument.startsWith(QStringLiteral("--"))) {
            return QStringLiteral("Unknown option: ") + argument + seeHelp();
        } else {
            words.append(argument);
        }
    }
    if (command.help) {
        return command;
    }
    if (words.isEmpty()) {
        return QStringLiteral("No command given") + seeHelp();
    }
    command.name = words.takeFirst();
    const auto usage = std::find_if(commandUsages().cbegin(), commandUsages().cend(),
                                    [&](const CommandUsage &u) { return u.name == command.name; });
    if (usage == commandUsages().cend()) {
        return QStringLiteral("Unknown command: ") + command.name + seeHelp();
    }
    if ((unattended || continueAfterRestart) && command.name != QStringLiteral("setup")) {
        return (unattended ? QStringLiteral("--unattended")
                           : QStringLiteral("--continue-after-restart")) +
               QStringLiteral(" is an option of setup only, not of ") + command.name;
    }
    command.unattended = unattended;
    command.continueAfterRestart = continueAfterRestart;
    if (usage->value.isEmpty()) {
        if (!words.isEmpty()) {
            return command.name + QStringLiteral(" takes no argument, but was given: ") +
                   words.first();
        }
        return command;
    }
    if (words.isEmpty()) {
        return command.name + QStringLiteral(" needs ") + usage->value + seeHelp();
    }
    if (words.size() > 1) {
        return command.name + QStringLiteral(" takes one ") + usage->value +
               QStringLiteral(", but was also given: ") + words.at(1);
    }
    command.value = words.first();
    if (command.name == QStringLiteral("price")) {
        bool ok = false;
        const double number = QLocale::c().toDouble(command.value, &ok);
        if (!ok || !std::isfinite(number)) {
            return QStringLiteral("The price is not a number: ") + command.value;
        }
    } else if (command.name == QStringLiteral("backup")) {
        const QFileInfo folder(command.value);
        if (!folder.exists()) {
            return QStringLiteral("The backup folder does not exist: ") + command.value;
        }
        if (!folder.isDir()) {
            return QStringLiteral("The backup folder is not a folder: ") + command.value;
        }
        command.value = folder.absoluteFilePath();
    } else if (command.name == QStringLiteral("logon")) {
        if (command.value != QStringLiteral("on") && command.value != QStringLiteral("off")) {
            return QStringLiteral("logon takes on or off, not: ") + command.value;
        }
    }
    return command;
}

QCoro::Task<Outcome> run(Command command, QString program) {
    Outcome outcome;
    outcome.json = emptyJson(command.name);
    try {
        if (command.name == QStringLiteral("status")) {
            co_await status(outcome);
        } else if (command.name == QStringLiteral("start")) {
            co_await nodeOperation(outcome, NodeOperation::Kind::Start);
        } else if (command.name == QStringLiteral("stop")) {
            co_await nodeOperation(outcome, NodeOperation::Kind::Stop);
        } else if (command.name == QStringLiteral("update")) {
            co_await nodeOperation(outcome, NodeOperation::Kind::Update);
        } else if (command.name == QStringLiteral("price")) {
            co_await price(outcome, command.value);
        } else if (command.name == QStringLiteral("backup")) {
            co_await backup(outcome, command.value);
        } else if (command.name == QStringLiteral("logon")) {
            co_await logon(outcome, command.value == QStringLiteral("on"));
        } else if (command.name == QStringLiteral("clock")) {
            co_await clock(outcome);
        } else if (command.name == QStringLiteral("diagnostics")) {
            co_await diagnostics(outcome);
        } else {
            co_await setup(outcome, command, program);
        }
    } catch (...) {
        fail(outcome, failed, ScreenController::currentErrorText());
    }
    outcome.json[QStringLiteral("exitCode")] = outcome.exitCode;
    if (!outcome.error.isEmpty()) {
        outcome.json[QStringLiteral("error")] = outcome.error;
    }
    co_return outcome;
}

} // namespace cli
