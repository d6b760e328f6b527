#pragma once

#include "output_decoding.h"
#include "text_error.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

// The only place that starts programs (no QProcess elsewhere): StartedProcess::start(program,
// args, limit) gives a running program with its outputs as byte streams, its exit as a later
// result, and kill (the visible windows, the set-up scripts); run() (run.h) runs a command to its
// end on top of it.
// Tools named by their bare name (wsl, powershell, icacls, attrib) start by their full path on
// Windows (toolProgram() in tool_paths.h); console programs never open a console window there.
namespace platform {

// An optional time limit for a command. Without one, a command may run as long as it takes
// (the visible set-up windows wait for the user).
using TimeLimit = std::optional<std::chrono::milliseconds>;

// A time limit that lets a command run as long as it takes.
inline constexpr TimeLimit noTimeLimit = std::nullopt;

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
                                                 TimeLimit limit = noTimeLimit);

    const QString &program() const { return _program; }

    // Waits until the program has ended and both of its streams are drained. Yields its exit
    // code; fails with a TextError when the program could not be started or did not exit on
    // its own (it crashed, was killed, ran past its time limit, or this object was destroyed
    // first).
    QCoro::Task<ProcessExit> exited();

    // Ends the program at once. exited() then fails. The command record tells that the
    // application stopped it, for reason when given.
    void kill(const QString &reason = QString());

    // How the command record decodes this program's outputs: by default as wsl writes (without
    // failing) for wsl, else in the system's code page. run() gives its own decoding (for wsl
    // always one that reads wsl's UTF-16).
    void recordOutputAs(Decoding decoding);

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
    struct Recording;
    StartedProcess(const QString &program, const QStringList &args);
    void _finish();
    void _fail(const QString &failure);
    void _received(QProcess::ProcessChannel channel, const QByteArray &chunk);
    void _completeRecord();

    QString _program;
    std::unique_ptr<Recording> _recording;
    QProcess *_process = nullptr;
    // Shared with every coroutine waiting in exited(), so that it outlives this object.
    std::shared_ptr<Outcome> _outcome;
};

// How many started programs this process still owns (running, or ended but not yet reaped).
int liveProcessCount();

} // namespace platform
