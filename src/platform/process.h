#pragma once

#include "command_result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

#include "text_error.h"

// The only place that starts programs and decodes what they print (no QProcess elsewhere):
// - run(program, args, limit, decoding): a command run to its end, its outputs read as text;
// - StartedProcess::start(program, args, limit): a running program with its outputs as byte
//   streams, its exit as a later result, and kill (the visible windows, the set-up scripts);
// - OutputDecoder: the one decoder of program output, in the system's code page or the way wsl
//   writes (Decoding).
// Tools named by their bare name (wsl, powershell, icacls, attrib) start by their full path on
// Windows (toolProgram() in system.h); console programs never open a console window there.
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

// A command as a user may recognise it in an error text: the program and its arguments joined
// by blanks, an argument that is empty or holds white space in double quotes, and a long one (a
// script text) cut short with "...".
QString describeCommand(const QString &program, const QStringList &args);

// A time limit in words: "N minutes" for whole minutes from five minutes on, else "N seconds"
// (a fraction where there is one).
QString describeLimit(std::chrono::milliseconds limit);

enum class Decoding;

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

// How a program writes its output, and so how run() turns the bytes into text.
enum class Decoding {
    // The system's code page (the ANSI code page on Windows). Never fails: bytes that are not
    // text in it become replacement characters, kept as they are. wsl's UTF-16 output read this
    // way arrives with a NUL character after each of its characters.
    SystemCodePage,
    // The way wsl writes: UTF-16LE, recognised by its first two bytes (a byte-order mark, or a
    // NUL second byte), else strict UTF-8 (wsl under WSL_UTF8=1, and the Linux programs that it
    // runs). Malformed UTF-8 fails the run. run() removes every NUL character from the text.
    Wsl,
    // As Wsl, but bytes that are not UTF-8 become replacement characters instead of failing the
    // run: for commands whose output matters only as a name or as the reason for a failure.
    WslTolerant,
};

// Decodes one output stream chunk by chunk as its bytes arrive, so that neither the raw bytes
// are kept nor a long output is decoded at once at its end. A character that a chunk boundary
// splits is completed by the next chunk (with Decoding::Wsl the text, or the refusal, is the
// same however the bytes were cut). This is the one decoder of program output: run() decodes
// each of its streams with one, and decodeWslOutput() a whole output.
//
// Decoding::SystemCodePage: a character still incomplete at the end becomes a replacement
// character rather than vanishing.
// Decoding::Wsl: fewer than two bytes in all are UTF-8. UTF-16LE starts after a byte-order mark
// (FF FE), else at the first byte; it yields every code unit as it is (surrogate pairs form their
// characters, a lone surrogate stays) and drops an odd last byte. UTF-8 is decoded strictly, each
// byte taken literally (a leading byte-order mark stays part of the text); malformed or
// incomplete UTF-8 makes decode() or finish() throw a TextError, after which the decoder must
// not be used. Decoding::WslTolerant: the same, but malformed or incomplete UTF-8 becomes
// replacement characters. NUL characters are kept: removing them is run()'s clean-up.
class OutputDecoder {
public:
    explicit OutputDecoder(Decoding decoding);
    ~OutputDecoder();
    OutputDecoder(const OutputDecoder &) = delete;
    OutputDecoder &operator=(const OutputDecoder &) = delete;

    // The text that the next chunk completes (empty while a character, or the first two bytes
    // of a wsl output, are still incomplete).
    QString decode(QByteArrayView chunk);
    // Ends the stream: the text of whatever was left incomplete.
    QString finish();

private:
    class TextDecoder;
    enum class Form { SystemCodePage, Undecided, Utf16le, Utf8 };
    QString _decodeUtf16le(QByteArrayView chunk);

    Form _form;
    bool _tolerant = false; // Decoding::WslTolerant
    // Undecided: the first byte of a wsl output. UTF-16LE: an odd byte waiting for its pair.
    QByteArray _pending;
    std::unique_ptr<TextDecoder> _decoder; // the system code page, or strict UTF-8
};

// A whole output as wsl writes it, decoded by an OutputDecoder with Decoding::Wsl (its NUL
// characters kept). Throws a TextError for malformed UTF-8.
QString decodeWslOutput(QByteArrayView bytes);

// The text without its NUL characters, which wsl's text never holds as the user reads it (its
// UTF-16 output read byte by byte has one after each character). The one place that removes
// them: run() and the command record for the wsl decodings, and the readers of wsl's listings.
QString withoutNul(QString text);

// Runs program with args to its end, without a shell, and yields its exit code and its two
// outputs, each decoded by decoding as its bytes arrive (see OutputDecoder).
//
// Fails with a TextError when the program cannot be started (at once, never after a start
// timeout) or does not exit on its own (it crashed or was stopped), and with a TimedOutError,
// whose text names the command (the program and its arguments) and the limit ("The command wsl
// --status did not finish within 120 seconds and was stopped"), when it runs past limit: the
// program is then killed.
// With Decoding::Wsl, output that is not text fails the run too: the program is killed and the
// run fails with the decoder's TextError. The time limit's error comes first, then a decoding
// error, then the program's own failure.
//
// The program is a question of the application's own: it is killed when the application quits
// (see StartedProcess::endWithApplication).
QCoro::Task<CommandResult> run(QString program, QStringList args, TimeLimit limit = noTimeLimit,
                               Decoding decoding = Decoding::SystemCodePage);

} // namespace platform
