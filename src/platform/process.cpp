#include "process.h"

#include "command_record.h"
#include "system.h"
#include "text_error.h"

#include <qcoro/qcorosignal.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSet>
#include <QStringDecoder>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <exception>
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

const QString malformedOutput =
    QStringLiteral("The command's output is neither UTF-16 nor UTF-8 text");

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
        const Decoding tolerant = decoding == Decoding::Wsl ? Decoding::WslTolerant : decoding;
        out = std::make_unique<OutputDecoder>(tolerant);
        err = std::make_unique<OutputDecoder>(tolerant);
        removeNul = decoding != Decoding::SystemCodePage;
    }

    void add(QProcess::ProcessChannel channel, QString text, qint64 bytes) const {
        if (removeNul) {
            text = withoutNul(std::move(text));
        }
        CommandRecord::instance()->addOutput(id, channel, text, bytes);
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
    _recording->decodeAs(program == QLatin1String("wsl") ? Decoding::WslTolerant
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

QString describeCommand(const QString &program, const QStringList &args) {
    constexpr qsizetype longest = 100; // a path stays whole, a script text does not
    QStringList words{program};
    for (QString arg : args) {
        if (arg.size() > longest) {
            arg = arg.left(longest - 3) + QStringLiteral("...");
        }
        const bool blank =
            std::any_of(arg.cbegin(), arg.cend(), [](QChar c) { return c.isSpace(); });
        words << (blank || arg.isEmpty() ? QLatin1Char('"') + arg + QLatin1Char('"') : arg);
    }
    return words.join(QLatin1Char(' '));
}

QString describeLimit(std::chrono::milliseconds limit) {
    using namespace std::chrono;
    if (limit >= minutes(5) && limit % minutes(1) == milliseconds(0)) {
        const auto count = duration_cast<minutes>(limit).count();
        return QStringLiteral("%1 minutes").arg(count);
    }
    const double seconds = double(limit.count()) / 1000.0;
    return seconds == 1.0 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds);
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
    recording.add(QProcess::StandardOutput, recording.out->finish(), 0);
    recording.add(QProcess::StandardError, recording.err->finish(), 0);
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

// OutputDecoder

// Qt's stateful decoder, with a look at its state: whether a character is still incomplete.
class OutputDecoder::TextDecoder : public QStringDecoder {
public:
    using QStringDecoder::QStringDecoder;

    bool incomplete() const { return state.remainingChars > 0; }
    void forget() { state.clear(); }
};

OutputDecoder::OutputDecoder(Decoding decoding)
    : _form(decoding == Decoding::SystemCodePage ? Form::SystemCodePage : Form::Undecided),
      _tolerant(decoding == Decoding::WslTolerant) {
    if (_form == Form::SystemCodePage) {
        _decoder = std::make_unique<TextDecoder>(QStringConverter::System);
    }
}

OutputDecoder::~OutputDecoder() = default;

QString OutputDecoder::decode(QByteArrayView chunk) {
    switch (_form) {
    case Form::SystemCodePage:
        return _decoder->decode(chunk);
    case Form::Undecided: {
        // The first two bytes tell the form; a first chunk of one byte waits for the next.
        if (_pending.size() + chunk.size() < 2) {
            _pending.append(chunk);
            return QString();
        }
        QByteArray joined; // only when the first byte came alone
        if (!_pending.isEmpty()) {
            joined = std::exchange(_pending, QByteArray());
            joined.append(chunk);
            chunk = joined;
        }
        if (uchar(chunk[0]) == 0xFF && uchar(chunk[1]) == 0xFE) {
            _form = Form::Utf16le;
            chunk = chunk.sliced(2);
        } else if (chunk[1] == '\0') {
            _form = Form::Utf16le;
        } else {
            _form = Form::Utf8;
            // Every byte is taken literally: a leading byte-order mark stays part of the text.
            _decoder = std::make_unique<TextDecoder>(QStringConverter::Utf8,
                                                     QStringConverter::Flag::ConvertInitialBom);
        }
        return decode(chunk);
    }
    case Form::Utf16le:
        return _decodeUtf16le(chunk);
    case Form::Utf8: {
        QString text = _decoder->decode(chunk);
        if (_decoder->hasError() && !_tolerant) {
            throw TextError(malformedOutput);
        }
        return text;
    }
    }
    Q_UNREACHABLE();
}

QString OutputDecoder::_decodeUtf16le(QByteArrayView chunk) {
    // Every code unit as it is (a lone surrogate too); a byte without its pair waits for it.
    const qsizetype units = (_pending.size() + chunk.size()) / 2;
    QString text(units, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    if (!_pending.isEmpty() && !chunk.isEmpty()) {
        *out++ = char16_t(uchar(_pending[0]) | uchar(chunk[0]) << 8);
        _pending.clear();
        chunk = chunk.sliced(1);
    }
    qFromLittleEndian<char16_t>(chunk.data(), chunk.size() / 2, out);
    if (chunk.size() % 2 != 0) {
        _pending = chunk.last(1).toByteArray();
    }
    return text;
}

QString OutputDecoder::finish() {
    switch (_form) {
    case Form::SystemCodePage:
        if (_decoder->incomplete()) {
            _decoder->forget();
            return QString(QChar(QChar::ReplacementCharacter));
        }
        return QString();
    case Form::Undecided: {
        // Fewer than two bytes in all: UTF-8 (no bytes give the empty text).
        const QByteArray rest = std::exchange(_pending, QByteArray());
        _form = Form::Utf8;
        _decoder = std::make_unique<TextDecoder>(QStringConverter::Utf8,
                                                 QStringConverter::Flag::ConvertInitialBom);
        QString text = decode(rest);
        return text + finish();
    }
    case Form::Utf16le:
        _pending.clear(); // an odd last byte is dropped
        return QString();
    case Form::Utf8:
        if (_decoder->incomplete()) {
            if (_tolerant) {
                _decoder->forget();
                return QString(QChar(QChar::ReplacementCharacter));
            }
            throw TextError(malformedOutput);
        }
        return QString();
    }
    Q_UNREACHABLE();
}

QString decodeWslOutput(QByteArrayView bytes) {
    OutputDecoder decoder(Decoding::Wsl);
    QString text = decoder.decode(bytes);
    text += decoder.finish();
    return text;
}

QString withoutNul(QString text) {
    return text.remove(QChar(u'\0'));
}

// run()

namespace {

// One output stream of a run: its decoder and the text so far.
struct DecodedStream {
    explicit DecodedStream(Decoding decoding)
        : decoder(decoding), removeNul(decoding != Decoding::SystemCodePage) {}

    void add(QString part) {
        if (removeNul) {
            part = withoutNul(std::move(part));
        }
        text += part;
    }

    OutputDecoder decoder;
    const bool removeNul;
    QString text;
};

// Decodes a chunk of one of process's streams. The first decoding error is kept, and the program
// killed: the rest of its output is not looked at.
void receive(DecodedStream &stream, const QByteArray &chunk,
             std::optional<TextError> &decodingError, StartedProcess *process) {
    if (decodingError) {
        return;
    }
    try {
        stream.add(stream.decoder.decode(chunk));
    } catch (const TextError &error) {
        decodingError = error;
        // From the event loop, not from inside the signal that delivered the chunk.
        QMetaObject::invokeMethod(
            process, [process] { process->kill(QStringLiteral("its output was not text")); },
            Qt::QueuedConnection);
    }
}

} // namespace

QCoro::Task<CommandResult> run(QString program, QStringList args, TimeLimit limit,
                               Decoding decoding) {
    // Declared before the process, so that they outlive it and its connections.
    DecodedStream out(decoding);
    DecodedStream err(decoding);
    std::optional<TextError> decodingError;
    const std::unique_ptr<StartedProcess> process = StartedProcess::start(program, args, limit);
    // The record shows text: wsl's output that a probe reads through the code page (it looks
    // only at the exit code) is recorded the way wsl writes.
    process->recordOutputAs(program == QLatin1String("wsl") && decoding == Decoding::SystemCodePage
                                ? Decoding::WslTolerant
                                : decoding);
    process->endWithApplication();
    StartedProcess *const started = process.get();
    QObject::connect(started, &StartedProcess::standardOutputChunk, started,
                     [&out, &decodingError, started](const QByteArray &chunk) {
                         receive(out, chunk, decodingError, started);
                     });
    QObject::connect(started, &StartedProcess::standardErrorChunk, started,
                     [&err, &decodingError, started](const QByteArray &chunk) {
                         receive(err, chunk, decodingError, started);
                     });

    std::optional<ProcessExit> exit;
    std::exception_ptr failure;
    try {
        exit = co_await process->exited();
    } catch (const TimedOutError &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    for (DecodedStream *stream : {&out, &err}) {
        if (!decodingError) {
            try {
                stream->add(stream->decoder.finish());
            } catch (const TextError &error) {
                decodingError = error;
            }
        }
    }
    if (decodingError) {
        process->kill(QStringLiteral("its output was not text"));
        throw *decodingError;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return CommandResult{exit->exitCode, std::move(out.text), std::move(err.text)};
}

} // namespace platform

#include "process.moc"
