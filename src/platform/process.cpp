#include "process.h"

#include "system.h"
#include "text_error.h"

#include <qcoro/qcorosignal.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSet>
#include <QStringDecoder>
#include <QTimer>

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

// The programs to kill when the application quits (see StartedProcess::endWithApplication).
QSet<QProcess *> &questions() {
    static QSet<QProcess *> programs;
    return programs;
}

void killQuestions() {
    for (QProcess *process : std::as_const(questions())) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
        }
    }
}

// Tells the coroutines waiting in exited() that the outcome is known.
class ExitNotifier : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void ended();
};

// Decodes a stream of bytes in the system's code page chunk by chunk. A character that a chunk
// boundary splits is completed by the next chunk; one still incomplete when the stream ends
// becomes a replacement character rather than vanishing.
class StreamDecoder : private QStringDecoder {
public:
    StreamDecoder() : QStringDecoder(QStringConverter::System) {}

    void add(const QByteArray &chunk) { _text += decode(chunk); }

    void finish() {
        if (state.remainingChars > 0) {
            _text += QChar(QChar::ReplacementCharacter);
            state.clear();
        }
    }

    QString text() && { return std::move(_text); }

private:
    QString _text;
};

} // namespace

struct StartedProcess::Outcome {
    ExitNotifier notifier;
    bool ended = false;
    bool timedOut = false;
    QString failure; // empty when the program exited normally
    int exitCode = 0;
};

int liveProcessCount() {
    return liveProcesses;
}

StartedProcess::StartedProcess(const QString &program, const QStringList &args)
    : _program(program), _process(new QProcess), _outcome(std::make_shared<Outcome>()) {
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
            _fail(QStringLiteral("%1 ended abnormally (it crashed or was stopped)").arg(_program));
        } else {
            _outcome->exitCode = windowsExitCode(code);
        }
        _finish();
    });
    connect(_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            _fail(QStringLiteral("Could not start %1: %2").arg(_program, _process->errorString()));
            _finish();
        }
    });
}

void StartedProcess::_fail(const QString &failure) {
    // The first reason stands: a program killed for its time limit then also "crashes".
    if (_outcome->failure.isEmpty()) {
        _outcome->failure = failure;
    }
}

StartedProcess::~StartedProcess() {
    QProcess *process = _process;
    process->disconnect(this);
    if (!_outcome->ended) {
        // Coroutines waiting in exited() resume with an error, from the event loop rather than
        // from inside this destructor; the shared outcome keeps the notifier alive until then.
        _fail(QStringLiteral("%1 was stopped: its owner was closed").arg(_program));
        _outcome->ended = true;
        std::shared_ptr<Outcome> outcome = _outcome;
        QTimer::singleShot(0, &outcome->notifier, [outcome] { Q_EMIT outcome->notifier.ended(); });
    }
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
                                                      const QStringList &args, TimeLimit limit) {
    std::unique_ptr<StartedProcess> started(new StartedProcess(program, args));
    if (limit) {
        StartedProcess *self = started.get();
        auto *timer = new QTimer(self);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, self, [self, limit] {
            if (self->_outcome->ended) {
                return;
            }
            self->_outcome->timedOut = true;
            self->_fail(QStringLiteral("%1 timed out after %2 seconds and was stopped")
                            .arg(self->_program)
                            .arg(double(limit->count()) / 1000.0));
            self->kill();
        });
        connect(self, &StartedProcess::ended, timer, &QTimer::stop);
        timer->start(*limit);
        self->endWithApplication();
    }
    started->_process->start(QIODevice::ReadOnly);
    return started;
}

void StartedProcess::endWithApplication() {
    // Once per application object: when it quits, and at the latest when it is destroyed (a
    // program that only returns from main never emits aboutToQuit).
    static QPointer<QCoreApplication> hooked;
    if (QCoreApplication *application = QCoreApplication::instance(); application != hooked) {
        hooked = application;
        QObject::connect(application, &QCoreApplication::aboutToQuit, application, killQuestions);
        qAddPostRoutine(killQuestions);
    }
    QProcess *process = _process;
    if (!questions().contains(process)) {
        questions().insert(process);
        QObject::connect(process, &QObject::destroyed, [process] { questions().remove(process); });
    }
}

bool StartedProcess::hasEnded() const {
    return _outcome->ended;
}

void StartedProcess::_finish() {
    if (_outcome->ended) {
        return;
    }
    // Hand over whatever is still buffered before telling that the program has ended.
    if (const QByteArray out = _process->readAllStandardOutput(); !out.isEmpty()) {
        Q_EMIT standardOutputChunk(out);
    }
    if (const QByteArray err = _process->readAllStandardError(); !err.isEmpty()) {
        Q_EMIT standardErrorChunk(err);
    }
    _outcome->ended = true;
    Q_EMIT _outcome->notifier.ended();
    Q_EMIT ended();
}

void StartedProcess::kill() {
    if (_process->state() != QProcess::NotRunning) {
        _process->kill();
    }
}

QCoro::Task<ProcessExit> StartedProcess::exited() {
    // Only the shared outcome is touched after the wait: this object may be gone by then.
    const std::shared_ptr<Outcome> outcome = _outcome;
    if (!outcome->ended) {
        co_await qCoro(&outcome->notifier, &ExitNotifier::ended);
    }
    if (outcome->timedOut) {
        throw TimedOutError(outcome->failure);
    }
    if (!outcome->failure.isEmpty()) {
        throw TextError(outcome->failure);
    }
    co_return ProcessExit{outcome->exitCode};
}

QCoro::Task<CommandResult> run(QString program, QStringList args, TimeLimit limit) {
    const std::unique_ptr<StartedProcess> process = StartedProcess::start(program, args, limit);
    process->endWithApplication();
    // Each stream is decoded as its bytes arrive, so that neither the raw bytes are kept nor a
    // long output is decoded at once on the UI thread at the end.
    StreamDecoder out;
    StreamDecoder err;
    QObject::connect(process.get(), &StartedProcess::standardOutputChunk, process.get(),
                     [&out](const QByteArray &chunk) { out.add(chunk); });
    QObject::connect(process.get(), &StartedProcess::standardErrorChunk, process.get(),
                     [&err](const QByteArray &chunk) { err.add(chunk); });
    const ProcessExit exit = co_await process->exited();
    out.finish();
    err.finish();
    co_return CommandResult{exit.exitCode, std::move(out).text(), std::move(err).text()};
}

} // namespace platform

#include "process.moc"
