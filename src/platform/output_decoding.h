#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

// Program output turned into text: OutputDecoder, the one decoder of program output, in the
// system's code page or the way wsl writes (Decoding).
namespace platform {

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

} // namespace platform
