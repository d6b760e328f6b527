#pragma once

#include "output_summary.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

// One entry of the command record: a command that the application started, and how it ended.
namespace platform {

// How a recorded command ended.
enum class CommandOutcome {
    Running,
    Exited,        // with exitCode
    TimedOut,      // killed at its time limit
    CouldNotStart, // reason says why
    Crashed,       // ended abnormally (crashed, or killed from outside)
    Stopped,       // killed by the application (its owner closed, output that was not text)
};

struct CommandEntry {
    quint64 id = 0;
    QDateTime started; // local time
    QString program;
    QStringList arguments;
    // What the command served when it did not serve the action the user started, e.g. "clock
    // monitoring" (see CommandRecord::Context); empty otherwise.
    QString context;
    CommandOutcome outcome = CommandOutcome::Running;
    int exitCode = 0;
    QString reason;        // of a time-out, a failed start, a crash or a stop
    qint64 durationMs = 0; // once ended
    OutputSummary standardOutput;
    OutputSummary standardError;

    // Whether it ended in a way that counts as a failure: a non-zero exit code, its time limit,
    // no start, a crash.
    bool failed() const;
    // "12:03:04.123" (and the date when it is not today).
    QString timeText() const;
    // The program and its arguments, each escaped, an argument that is empty or holds a blank
    // (or a double quote) in double quotes with \" for each double quote in it.
    QString commandText() const;
    // "exit 0", "exit -1", "timed out: ...", "could not start: ...", "crashed: ...",
    // "stopped: ...", "running".
    QString outcomeText() const;
    // "120 ms", "3.4 s", "2 min 5 s"; empty while running.
    QString durationText() const;
    // One line: time, command, outcome, duration.
    QString headerLine() const;
    // The output lines of the entry for the plain text, each indented by indent.
    QStringList outputLines(const QString &indent = QStringLiteral("    ")) const;
    // headerLine() followed by outputLines().
    QString plainText() const;
};

} // namespace platform
