#pragma once

#include "command_result.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>

namespace platform {

// How a started program ended.
struct ProcessExit {
    int exitCode = 0;
};

// A program started with its standard output and standard error as byte streams.
//
// Owns its QProcess. Destroying a StartedProcess whose program still runs never blocks:
// the program is killed and its QProcess is reaped in the background once it has ended.
class StartedProcess : public QObject {
    Q_OBJECT
public:
    ~StartedProcess() override;

    // Starts program with args; the start itself is asynchronous. A program that cannot be
    // started makes exited() fail at once with a TextError (never after a start timeout).
    static std::unique_ptr<StartedProcess> start(const QString &program, const QStringList &args);

    const QString &program() const { return _program; }

    // Waits until the program has ended and both of its streams are drained. Yields its exit
    // code; fails with a TextError when the program could not be started or did not exit on
    // its own (it crashed or was killed).
    QCoro::Task<ProcessExit> exited();

    // Ends the program at once. exited() then fails.
    void kill();

    bool hasEnded() const { return _ended; }

Q_SIGNALS:
    void standardOutputChunk(const QByteArray &chunk);
    void standardErrorChunk(const QByteArray &chunk);
    void ended();

private:
    StartedProcess(const QString &program, const QStringList &args);
    void _finish();

    QString _program;
    QProcess *_process = nullptr;
    bool _ended = false;
    QString _failure; // empty when the program exited normally
    int _exitCode = 0;
};

// How many started programs this process still owns (running, or ended but not yet reaped).
int liveProcessCount();

// Decodes command output with the system's code page.
QString decodeWithSystemCodePage(const QByteArray &bytes);

// Runs program with args to its end. The outputs are decoded with the system's code page.
// Fails with a TextError when the program cannot be started or does not exit on its own.
QCoro::Task<CommandResult> run(QString program, QStringList args);

} // namespace platform
