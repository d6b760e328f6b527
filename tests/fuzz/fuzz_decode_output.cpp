// The wsl output decoder of the platform layer on any bytes, for every wsl decoding, both of
// wsl's encodings (WSL_UTF8 unset or 1) and the exit codes that tell (0, 1, -1): the bytes are
// UTF-16LE exactly when the command and its end say so (wsl's own message in UTF-16LE, a command
// in a distribution that wsl could not run, or bytes that would be UTF-8 but hold a NUL byte, the
// inbox wsl's help, within the length of a message of wsl's own), and then every code unit comes
// through; else UTF-8, which only a strict decoding refuses, with a TextError and only when it is
// malformed, and which, when accepted, encodes back to the same bytes. Fed in pieces, as a
// program's output arrives, the decoder yields the same text or the same refusal (the tolerant
// decodings: for text that is UTF-16LE or well-formed UTF-8).

#include "fuzz_support.h"
#include "platform/output_decoding.h"
#include "platform/text_error.h"

#include <algorithm>
#include <optional>

namespace {

using platform::Decoding;
using platform::OutputDecoder;
using platform::WslEncoding;

struct Reading {
    Decoding decoding;
    WslEncoding encoding;
    int exitCode;
};

// The text of input decoded in pieces of the given lengths (repeated), or nothing when refused.
std::optional<QString> decodedInPieces(const QByteArray &input, const QList<qsizetype> &lengths,
                                       const Reading &reading) {
    OutputDecoder decoder(reading.decoding, reading.encoding);
    QString text;
    try {
        qsizetype from = 0;
        for (qsizetype i = 0; from < input.size(); ++i) {
            const qsizetype length = std::min(lengths.at(i % lengths.size()), input.size() - from);
            text += decoder.decode(QByteArrayView(input).sliced(from, length));
            from += length;
        }
        const QString rest = decoder.finish(reading.exitCode);
        return decoder.replaced() ? rest : text + rest;
    } catch (const TextError &) {
        return std::nullopt;
    }
}

bool isUtf16(const QByteArray &input, const Reading &reading) {
    const bool inDistribution =
        reading.decoding == Decoding::WslLinux || reading.decoding == Decoding::WslLinuxTolerant;
    const bool utf16 = reading.encoding == WslEncoding::Utf16le;
    if (!inDistribution && utf16) {
        return true;
    }
    if (input.size() > OutputDecoder::wslMessageByteLimit) {
        return false;
    }
    return input.contains('\0') || (inDistribution && utf16 && reading.exitCode == -1);
}

void check(const QByteArray &input, const Reading &reading) {
    const QString what = QStringLiteral("decoding %1, encoding %2, exit %3: ")
                             .arg(int(reading.decoding))
                             .arg(int(reading.encoding))
                             .arg(reading.exitCode) +
                         input.toHex(' ');
    const bool strict =
        reading.decoding == Decoding::WslMessage || reading.decoding == Decoding::WslLinux;
    const bool utf16 = isUtf16(input, reading);
    std::optional<QString> whole;
    try {
        whole =
            platform::decodeWslOutput(input, reading.decoding, reading.encoding, reading.exitCode);
    } catch (const TextError &) {
        FUZZ_CHECK(!utf16 && strict,
                   QStringLiteral("UTF-16, or a tolerant decoding, refused: ") + what);
        FUZZ_CHECK(QString::fromUtf8(input).toUtf8() != input,
                   QStringLiteral("well-formed UTF-8 refused: ") + what);
    }
    if (whole && utf16) {
        const QString &decoded = *whole;
        const qsizetype start =
            input.size() >= 2 && uchar(input.at(0)) == 0xFF && uchar(input.at(1)) == 0xFE ? 2 : 0;
        FUZZ_CHECK(decoded.size() == (input.size() - start) / 2, what);
        for (qsizetype i = 0; i < decoded.size(); ++i) {
            const int unit =
                uchar(input.at(start + 2 * i)) + 256 * uchar(input.at(start + 2 * i + 1));
            FUZZ_CHECK(decoded.at(i).unicode() == unit, what);
        }
    } else if (whole && strict) {
        FUZZ_CHECK(whole->toUtf8() == input, QStringLiteral("UTF-8 round trip: ") + what);
    }

    // In pieces: byte by byte, in uneven pieces, and (for short inputs) cut in two anywhere.
    // (How many replacement characters malformed UTF-8 gives depends on where it was cut: the
    // tolerant decodings promise the same text for well-formed input only.)
    if (!strict && !utf16 && QString::fromUtf8(input).toUtf8() != input) {
        return;
    }
    QList<QList<qsizetype>> pieces{{1}, {1, 2, 3, 4, 5}, {3, 1}};
    if (input.size() <= 64) {
        for (qsizetype cut = 1; cut < input.size(); ++cut) {
            pieces.push_back(QList<qsizetype>{cut, input.size()});
        }
    }
    for (const QList<qsizetype> &lengths : pieces) {
        FUZZ_CHECK(decodedInPieces(input, lengths, reading) == whole,
                   QStringLiteral("in pieces of %1: ").arg(lengths.first()) + what);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input = fuzz::bytes(data, size);
    for (const Decoding decoding : {Decoding::WslMessage, Decoding::WslMessageTolerant,
                                    Decoding::WslLinux, Decoding::WslLinuxTolerant}) {
        for (const WslEncoding encoding : {WslEncoding::Utf16le, WslEncoding::Utf8}) {
            for (const int exitCode : {0, 1, -1}) {
                check(input, Reading{decoding, encoding, exitCode});
            }
        }
    }
    return 0;
}
