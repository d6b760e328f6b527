#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Program output turned into text: OutputDecoder, the one decoder of program output, in the
// system's code page or the way wsl writes (Decoding).
namespace platform {

// How a program writes its output, and so how run() turns the bytes into text.
//
// wsl writes two kinds of bytes, and which one a command gets is known from the command and its
// end, never guessed from the bytes:
// - wsl's own messages (the answers of its management options: --list, --status, --version,
//   --set-default, --shutdown, ..., and the reason of every failure of wsl itself) are UTF-16LE
//   without byte-order mark, or UTF-8 when WSL_UTF8 is exactly "1" in the environment that wsl
//   gets (the application's own: wsl inherits it). Their letters are in the display language, so
//   any letter may come (Cyrillic, Greek, CJK: UTF-16LE code units without a NUL byte).
// - A command run in a distribution (wsl -u root ..., wsl --exec ...) writes the Linux program's
//   own bytes: UTF-8. But when wsl fails before or instead of running it (no distribution, the
//   virtual machine platform off, a service error), it exits with -1 and the bytes are its own
//   message.
// - The inbox wsl.exe of a PC without WSL installed prints its install help in UTF-16LE whatever
//   WSL_UTF8 says. Its help holds line ends (0A 00), so it holds a NUL byte, which neither wsl's
//   UTF-8 messages nor a Linux program's text ever hold: bytes that would be UTF-8 by the rules
//   above but hold a NUL byte are that UTF-16LE help.
enum class Decoding {
    // The system's code page (the ANSI code page on Windows). Never fails: bytes that are not
    // text in it become replacement characters, kept as they are. wsl's UTF-16 output read this
    // way arrives with a NUL character after each of its characters.
    SystemCodePage,
    // wsl's own messages (a management command). Malformed UTF-8 fails the run. run() removes
    // every NUL character from the text.
    WslMessage,
    // As WslMessage, but bytes that are not UTF-8 become replacement characters instead of
    // failing the run: for commands whose output matters only as a name or as the reason for a
    // failure.
    WslMessageTolerant,
    // A command that wsl runs in a distribution: the Linux program's UTF-8, or wsl's own message
    // when wsl exits with -1. Malformed UTF-8 of the Linux program fails the run.
    WslLinux,
    // As WslLinux, but bytes that are not UTF-8 become replacement characters.
    WslLinuxTolerant,
};

// How wsl writes its own messages for the programs this process starts.
enum class WslEncoding { Utf16le, Utf8 };

// WslEncoding::Utf8 exactly when WSL_UTF8 is "1" in this process's environment now (which the
// programs it starts inherit), else WslEncoding::Utf16le.
WslEncoding wslEncoding();

// The decoding of wsl started with args: WslLinux(Tolerant) for a command run in a distribution
// (the first argument is -u/--user, -d/--distribution, -e/--exec, --cd, --, or no option at all),
// else WslMessage(Tolerant) for wsl's own options.
Decoding wslDecoding(const QStringList &args, bool tolerant);

// Whether the decoding reads wsl's output (every decoding but SystemCodePage).
inline bool readsWsl(Decoding decoding) {
    return decoding != Decoding::SystemCodePage;
}

// Decodes one output stream chunk by chunk as its bytes arrive. A character that a chunk
// boundary splits is completed by the next chunk (the text, or the refusal, is the same however
// the bytes were cut). This is the one decoder of program output: run() decodes each of its
// streams with one, the command record another, and decodeWslOutput() a whole output.
//
// Decoding::SystemCodePage: a character still incomplete at the end becomes a replacement
// character rather than vanishing.
// wsl's UTF-16LE (WslMessage under WslEncoding::Utf16le) is decoded as it arrives: a leading
// byte-order mark (FF FE) is skipped, every code unit is yielded as it is (surrogate pairs form
// their characters, a lone surrogate stays) and an odd last byte is dropped.
// Where the bytes are UTF-8 unless the end says otherwise (WslMessage under WslEncoding::Utf8,
// WslLinux), decode() yields them as UTF-8 as they arrive (each byte taken literally: a leading
// UTF-8 byte-order mark stays part of the text) and the decoder keeps the first
// wslMessageByteLimit bytes; finish(exitCode) then tells, and when they were wsl's UTF-16LE
// message (see Decoding) it yields their whole text decoded as UTF-16LE and replaced() becomes
// true. Past that limit the bytes cannot be wsl's own message, which is far shorter.
// Malformed or incomplete UTF-8 makes the strict decodings (WslMessage, WslLinux) throw a
// TextError, from decode() where nothing else can come of the bytes, else from finish(); the
// decoder must not be used after it threw. The tolerant decodings keep replacement characters.
// NUL characters are kept: removing them is run()'s clean-up.
class OutputDecoder {
public:
    static constexpr qsizetype wslMessageByteLimit = 64 * 1024;

    explicit OutputDecoder(Decoding decoding, WslEncoding wsl = wslEncoding());
    ~OutputDecoder();
    OutputDecoder(const OutputDecoder &) = delete;
    OutputDecoder &operator=(const OutputDecoder &) = delete;

    // The text that the next chunk completes (empty while a character is still incomplete).
    QString decode(QByteArrayView chunk);
    // Ends the stream of a program that exited with exitCode: the text of whatever was left
    // incomplete, or, when replaced() is then true, the whole text anew.
    QString finish(int exitCode = 0);
    // After finish(): whether its text replaces everything that decode() yielded.
    bool replaced() const { return _replaced; }

private:
    class TextDecoder;
    enum class Form { SystemCodePage, Utf16le, Utf8 };
    QString _decodeUtf16le(QByteArrayView chunk);
    bool _isWslUtf16Message(int exitCode) const;

    Form _form;
    bool _strict = false;
    bool _linux = false;  // WslLinux(Tolerant)
    bool _utf16 = false;  // wsl writes its own messages in UTF-16LE
    bool _atStart = true; // UTF-16LE: a byte-order mark may still come
    bool _utf8Error = false;
    bool _replaced = false;
    // UTF-16LE: an odd byte waiting for its pair, or the first byte of a possible byte-order mark.
    QByteArray _pending;
    // UTF-8 that may still turn out to be wsl's UTF-16LE message: the bytes so far.
    std::optional<QByteArray> _kept;
    std::unique_ptr<TextDecoder> _decoder; // the system code page, or UTF-8
};

// A whole output decoded by an OutputDecoder (its NUL characters kept), of a program that exited
// with exitCode. Throws a TextError for malformed UTF-8 where the decoding is strict.
QString decodeWslOutput(QByteArrayView bytes, Decoding decoding, WslEncoding wsl, int exitCode = 0);

// The text without its NUL characters, which wsl's text never holds as the user reads it (its
// UTF-16 output read byte by byte has one after each character). The one place that removes
// them: run() and the command record for the wsl decodings, and the readers of wsl's listings.
QString withoutNul(QString text);

} // namespace platform
