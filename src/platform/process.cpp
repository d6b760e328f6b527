#include "process.h"

#include "system.h"
#include "text_error.h"

#include <qcoro/qcorosignal.h>

#include <QStringDecoder>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace platform {

namespace {

#ifndef Q_OS_WIN
// Windows programs may exit with -1 (0xFFFFFFFF); a POSIX exit status carries only its low
// byte, 255. On hosts other than Windows (the simulated Windows host) 255 stands for -1.
int windowsExitCode(int posixStatus) {
    return posixStatus == 255 ? -1 : posixStatus;
}
#else
int windowsExitCode(int code) {
    return code;
}
#endif

int liveProcesses = 0; // touched on the UI thread only

} // namespace

int liveProcessCount() {
    return liveProcesses;
}

StartedProcess::StartedProcess(const QString &program, const QStringList &args)
    : _program(program), _process(new QProcess) {
    ++liveProcesses;
    QObject::connect(_process, &QObject::destroyed, [] { --liveProcesses; });
    _process->setProgram(toolProgram(program));
    _process->setArguments(args);
    _process->setProcessChannelMode(QProcess::SeparateChannels);
#ifdef Q_OS_WIN
    // A console program started by this GUI program must never flash a console window. (The
    // visible PowerShell windows are opened by Start-Process inside the hidden one.)
    _process->setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *arguments) { arguments->flags |= CREATE_NO_WINDOW; });
#endif
    connect(_process, &QProcess::readyReadStandardOutput, this,
            [this] { Q_EMIT standardOutputChunk(_process->readAllStandardOutput()); });
    connect(_process, &QProcess::readyReadStandardError, this,
            [this] { Q_EMIT standardErrorChunk(_process->readAllStandardError()); });
    connect(_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        if (status == QProcess::CrashExit) {
            _failure =
                QStringLiteral("%1 ended abnormally (it crashed or was stopped)").arg(_program);
        } else {
            _exitCode = windowsExitCode(code);
        }
        _finish();
    });
    connect(_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            _failure =
                QStringLiteral("Could not start %1: %2").arg(_program, _process->errorString());
            _finish();
        }
    });
}

StartedProcess::~StartedProcess() {
    QProcess *process = _process;
    process->disconnect(this);
    if (process->state() == QProcess::NotRunning) {
        delete process;
        return;
    }
    // Deleting a running QProcess would block until the program dies: reap it later instead.
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process](QProcess::ProcessError e) {
                         if (e == QProcess::FailedToStart) {
                             process->deleteLater();
                         }
                     });
    process->kill();
}

std::unique_ptr<StartedProcess> StartedProcess::start(const QString &program,
                                                      const QStringList &args) {
    std::unique_ptr<StartedProcess> started(new StartedProcess(program, args));
    started->_process->start(QIODevice::ReadOnly);
    return started;
}

void StartedProcess::_finish() {
    if (_ended) {
        return;
    }
    // Hand over whatever is still buffered before telling that the program has ended.
    if (const QByteArray out = _process->readAllStandardOutput(); !out.isEmpty()) {
        Q_EMIT standardOutputChunk(out);
    }
    if (const QByteArray err = _process->readAllStandardError(); !err.isEmpty()) {
        Q_EMIT standardErrorChunk(err);
    }
    _ended = true;
    Q_EMIT ended();
}

void StartedProcess::kill() {
    if (_process->state() != QProcess::NotRunning) {
        _process->kill();
    }
}

QCoro::Task<ProcessExit> StartedProcess::exited() {
    if (!_ended) {
        co_await qCoro(this, &StartedProcess::ended);
    }
    if (!_failure.isEmpty()) {
        throw TextError(_failure);
    }
    co_return ProcessExit{_exitCode};
}

QString decodeWithSystemCodePage(const QByteArray &bytes) {
    QStringDecoder decoder(QStringConverter::System);
    return decoder.decode(bytes);
}

QCoro::Task<CommandResult> run(QString program, QStringList args) {
    const std::unique_ptr<StartedProcess> process = StartedProcess::start(program, args);
    QByteArray out;
    QByteArray err;
    QObject::connect(process.get(), &StartedProcess::standardOutputChunk, process.get(),
                     [&out](const QByteArray &chunk) { out += chunk; });
    QObject::connect(process.get(), &StartedProcess::standardErrorChunk, process.get(),
                     [&err](const QByteArray &chunk) { err += chunk; });
    const ProcessExit exit = co_await process->exited();
    co_return CommandResult{exit.exitCode, decodeWithSystemCodePage(out),
                            decodeWithSystemCodePage(err)};
}

} // namespace platform
