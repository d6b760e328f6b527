#include "run.h"

#include "text_error.h"

#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace platform {

namespace {

// One output stream of a run: its decoder and the text so far.
struct DecodedStream {
    explicit DecodedStream(Decoding decoding) : decoder(decoding), removeNul(readsWsl(decoding)) {}

    void add(QString part) {
        if (removeNul) {
            part = withoutNul(std::move(part));
        }
        text += part;
    }

    // The end of the stream, of a program that exited with exitCode.
    void finish(int exitCode) {
        QString rest = decoder.finish(exitCode);
        if (decoder.replaced()) {
            text.clear();
        }
        add(std::move(rest));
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
    process->recordOutputAs(program == QLatin1String("wsl") && !readsWsl(decoding)
                                ? wslDecoding(args, true)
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
                // A run that did not end on its own fails anyway; its text is not shown.
                stream->finish(exit ? exit->exitCode : 0);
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
