#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <variant>

// The command line of the program (orvane-gridloom): each command runs the very service calls
// and operations that the window's screens run, under the same one-at-a-time rule (also across
// processes: a command is refused while the window sets up or starts, stops or updates the node,
// and the other way round) and with the same command record and log file. Nothing waits for
// input.
namespace cli {

// The exit codes.
enum ExitCode {
    done = 0,
    failed = 1,
    badUsage = 2,
    refusedByClockCheck = 3,
    restartNeeded = 3010, // Windows' own code for "a restart is needed"
};

// A command as given, checked: nothing of it has run.
struct Command {
    QString name;  // "status", "start", ...
    QString value; // price VALUE, backup FOLDER (absolute), logon on|off
    bool json = false;
    bool help = false;
    bool unattended = false;
    bool continueAfterRestart = false;
};

// What a command did: its exit code, the lines for standard output, its error (the window's
// text) for standard error, and the one JSON object that --json prints.
struct Outcome {
    int exitCode = done;
    QStringList lines;
    QString error;
    QJsonObject json;
};

// The usage, with the commands and the exit codes (--help).
QString helpText();

// Reads the arguments (without the program's name): the command, or the one-line error that
// names what was wrong (bad usage: nothing runs).
std::variant<Command, QString> parse(const QStringList &arguments);

// Runs a checked command. program: this program's path, for the command that continues the
// set-up after a restart.
QCoro::Task<Outcome> run(Command command, QString program);

// The name of the RunOnce value that continues the set-up after a restart.
inline const QString continueSetupValue = QStringLiteral("OrvaneGridloomSetup");

} // namespace cli
