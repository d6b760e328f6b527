#include "process.h"

#include "command_description.h"
#include "command_entry.h"
#include "command_record.h"
#include "tool_paths.h"

#include <qcoro/qcorosignal.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <utility>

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

} // namespace

struct StartedProcess::Outcome {
    ExitNotifier notifier;
    bool ended = false;
    bool timedOut = false;
    QString failure; // empty when the program exited normally
    int exitCode = 0;
};

// This program's entry in the command record, and how its outputs are decoded for it.
struct StartedProcess::Recording {
    explicit Recording(quint64 id) : id(id) {}

    void decodeAs(Decoding decoding) {
        // The record never fails on output that is not text: it keeps replacement characters.
        Decoding tolerant = decoding;
        if (decoding == Decoding::WslMessage) {
            tolerant = Decoding::WslMessageTolerant;
        } else if (decoding == Decoding::WslLinux) {
            tolerant = Decoding::WslLinuxTolerant;
        }
        out = std::make_unique<OutputDecoder>(tolerant);
        err = std::make_unique<OutputDecoder>(tolerant);
        removeNul = readsWsl(decoding);
    }

    void add(QProcess::ProcessChannel channel, QString text, qint64 bytes) const {
        if (removeNul) {
            text = withoutNul(std::move(text));
        }
        CommandRecord::instance()->addOutput(id, channel, text, bytes);
    }

    // The end of one stream, of a program that exited with exitCode.
    void finish(QProcess::ProcessChannel channel, int exitCode) const {
        OutputDecoder &decoder = channel == QProcess::StandardOutput ? *out : *err;
        QString text = decoder.finish(exitCode);
        if (!decoder.replaced()) {
            add(channel, std::move(text), 0);
            return;
        }
        if (removeNul) {
            text = withoutNul(std::move(text));
        }
        CommandRecord::instance()->replaceOutput(id, channel, text);
    }

    quint64 id;
    std::unique_ptr<OutputDecoder> out;
    std::unique_ptr<OutputDecoder> err;
    bool removeNul = false;
    bool failedToStart = false;
    bool crashed = false;
    QString stopReason; // set when the application killed the program
    bool completed = false;
};

int liveProcessCount() {
    return liveProcesses;
}

StartedProcess::StartedProcess(const QString &program, const QStringList &args)
    : _program(program), _process(new QProcess), _outcome(std::make_shared<Outcome>()) {
    ++liveProcesses;
    QObject::connect(_process, &QObject::destroyed, [] { --liveProcesses; });
    _recording = std::make_unique<Recording>(CommandRecord::instance()->begin(program, args));
    _recording->decodeAs(program == QLatin1String("wsl") ? wslDecoding(args, true)
                                                         : Decoding::SystemCodePage);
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
            [this] { _received(QProcess::StandardOutput, _process->readAllStandardOutput()); });
    connect(_process, &QProcess::readyReadStandardError, this,
            [this] { _received(QProcess::StandardError, _process->readAllStandardError()); });
    connect(_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        if (status == QProcess::CrashExit) {
            _recording->crashed = true;
            _fail(QStringLiteral("%1 ended abnormally (it crashed or was stopped)").arg(_program));
        } else {
            _outcome->exitCode = windowsExitCode(code);
        }
        _finish();
    });
    connect(_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            _recording->failedToStart = true;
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
        if (_recording->stopReason.isEmpty()) {
            _recording->stopReason = QStringLiteral("its owner was closed");
        }
        _recording->crashed = true;
        _completeRecord();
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
        timer->setTimerType(Qt::PreciseTimer); // never before the limit has passed
        const QString failure =
            QStringLiteral("The command %1 did not finish within %2 and was stopped")
                .arg(describeCommand(program, args), describeLimit(*limit));
        connect(timer, &QTimer::timeout, self, [self, failure] {
            if (self->_outcome->ended) {
                return;
            }
            self->_outcome->timedOut = true;
            self->_fail(failure);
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
        _received(QProcess::StandardOutput, out);
    }
    if (const QByteArray err = _process->readAllStandardError(); !err.isEmpty()) {
        _received(QProcess::StandardError, err);
    }
    _completeRecord();
    _outcome->ended = true;
    Q_EMIT _outcome->notifier.ended();
    Q_EMIT ended();
}

void StartedProcess::kill(const QString &reason) {
    if (_process->state() != QProcess::NotRunning) {
        if (_recording->stopReason.isEmpty()) {
            _recording->stopReason =
                reason.isEmpty() ? QStringLiteral("by the application") : reason;
        }
        _process->kill();
    }
}

void StartedProcess::recordOutputAs(Decoding decoding) {
    _recording->decodeAs(decoding);
}

void StartedProcess::_received(QProcess::ProcessChannel channel, const QByteArray &chunk) {
    OutputDecoder &decoder =
        channel == QProcess::StandardOutput ? *_recording->out : *_recording->err;
    _recording->add(channel, decoder.decode(chunk), chunk.size());
    if (channel == QProcess::StandardOutput) {
        Q_EMIT standardOutputChunk(chunk);
    } else {
        Q_EMIT standardErrorChunk(chunk);
    }
}

void StartedProcess::_completeRecord() {
    Recording &recording = *_recording;
    if (recording.completed) {
        return;
    }
    recording.completed = true;
    recording.finish(QProcess::StandardOutput, _outcome->exitCode);
    recording.finish(QProcess::StandardError, _outcome->exitCode);
    CommandOutcome outcome = CommandOutcome::Exited;
    QString reason;
    if (_outcome->timedOut) {
        outcome = CommandOutcome::TimedOut;
        reason = _outcome->failure;
    } else if (recording.failedToStart) {
        outcome = CommandOutcome::CouldNotStart;
        reason = _process->errorString();
    } else if (!recording.stopReason.isEmpty()) {
        outcome = CommandOutcome::Stopped;
        reason = recording.stopReason;
    } else if (recording.crashed) {
        outcome = CommandOutcome::Crashed;
        reason = QStringLiteral("it ended abnormally (it crashed or was killed)");
    }
    CommandRecord::instance()->complete(recording.id, outcome, _outcome->exitCode, reason);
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

} // namespace platform

#include "process.moc"
