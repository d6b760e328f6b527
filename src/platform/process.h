#pragma once

#include "command_result.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

#include "text_error.h"

namespace platform {

// An optional time limit for a command. Without one, a command may run as long as it takes
// (the visible set-up windows wait for the user).
using TimeLimit = std::optional<std::chrono::milliseconds>;

// The error of a command that was killed because it ran past its time limit.
class TimedOutError : public TextError {
public:
    using TextError::TextError;
};

// How a started program ended.
struct ProcessExit {
    int exitCode = 0;
};

// A program started with its standard output and standard error as byte streams.
//
// Owns its QProcess. Destroying a StartedProcess whose program still runs never blocks:
// the program is killed and its QProcess is reaped in the background once it has ended; a
// coroutine still waiting in exited() then resumes with an error.
class StartedProcess : public QObject {
    Q_OBJECT
public:
    ~StartedProcess() override;

    // Starts program with args; the start itself is asynchronous. A program that cannot be
    // started makes exited() fail at once with a TextError (never after a start timeout). A
    // program still running after limit is killed and exited() fails with a TimedOutError.
    static std::unique_ptr<StartedProcess> start(const QString &program, const QStringList &args,
                                                 TimeLimit limit = std::nullopt);

    const QString &program() const { return _program; }

    // Waits until the program has ended and both of its streams are drained. Yields its exit
    // code; fails with a TextError when the program could not be started or did not exit on
    // its own (it crashed, was killed, ran past its time limit, or this object was destroyed
    // first).
    QCoro::Task<ProcessExit> exited();

    // Ends the program at once. exited() then fails.
    void kill();

    bool hasEnded() const;

    // Marks the program as one that answers a question of the application's own (a probe, a
    // status, a listing): it is killed when the application quits, even when its owner is still
    // waiting for it then. Programs started with a time limit, and those of run(), are marked
    // from the start; any other program (a visible set-up or node window) is left to finish.
    void endWithApplication();

Q_SIGNALS:
    void standardOutputChunk(const QByteArray &chunk);
    void standardErrorChunk(const QByteArray &chunk);
    void ended();

private:
    struct Outcome;
    StartedProcess(const QString &program, const QStringList &args);
    void _finish();
    void _fail(const QString &failure);

    QString _program;
    QProcess *_process = nullptr;
    // Shared with every coroutine waiting in exited(), so that it outlives this object.
    std::shared_ptr<Outcome> _outcome;
};

// How many started programs this process still owns (running, or ended but not yet reaped).
int liveProcessCount();

// Runs program with args to its end. The outputs are decoded with the system's code page as
// they arrive; a character left incomplete at the end becomes a replacement character.
// Fails with a TextError when the program cannot be started or does not exit on its own, and
// with a TimedOutError (the program killed) when it runs past limit.
QCoro::Task<CommandResult> run(QString program, QStringList args, TimeLimit limit = std::nullopt);

} // namespace platform
