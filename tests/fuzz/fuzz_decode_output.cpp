// The wsl output decoder of the platform layer (ClockCheckService::decodeOutput) on any bytes:
// UTF-16LE (by its first two bytes) or strict UTF-8; malformed UTF-8 is refused with a TextError
// and nothing else escapes; decoded UTF-8 encodes back to the same bytes. Fed in pieces, as a
// program's output arrives, it yields the same text or the same refusal.

#include "fuzz_support.h"
#include "platform/output_decoding.h"
#include "platform/text_error.h"
#include "services/clock_check_service.h"

#include <algorithm>
#include <optional>

namespace {

// The text of input decoded in pieces of the given lengths (repeated), or nothing when refused.
std::optional<QString> decodedInPieces(const QByteArray &input, const QList<qsizetype> &lengths) {
    platform::OutputDecoder decoder(platform::Decoding::Wsl);
    QString text;
    try {
        qsizetype from = 0;
        for (qsizetype i = 0; from < input.size(); ++i) {
            const qsizetype length = std::min(lengths.at(i % lengths.size()), input.size() - from);
            text += decoder.decode(QByteArrayView(input).sliced(from, length));
            from += length;
        }
        text += decoder.finish();
    } catch (const TextError &) {
        return std::nullopt;
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input = fuzz::bytes(data, size);
    const bool utf16 =
        input.size() >= 2 &&
        ((uchar(input.at(0)) == 0xFF && uchar(input.at(1)) == 0xFE) || input.at(1) == '\0');
    std::optional<QString> whole;
    try {
        whole = ClockCheckService::decodeOutput(input);
    } catch (const TextError &) {
        FUZZ_CHECK(!utf16, QStringLiteral("UTF-16 is never refused"));
        FUZZ_CHECK(QString::fromUtf8(input).toUtf8() != input,
                   QStringLiteral("well-formed UTF-8 refused: ") + input.toHex(' '));
    }
    if (whole && utf16) {
        const QString &decoded = *whole;
        const qsizetype start = uchar(input.at(0)) == 0xFF && uchar(input.at(1)) == 0xFE ? 2 : 0;
        FUZZ_CHECK(decoded.size() == (input.size() - start) / 2, input.toHex(' '));
        for (qsizetype i = 0; i < decoded.size(); ++i) {
            const int unit =
                uchar(input.at(start + 2 * i)) + 256 * uchar(input.at(start + 2 * i + 1));
            FUZZ_CHECK(decoded.at(i).unicode() == unit, input.toHex(' '));
        }
    } else if (whole) {
        FUZZ_CHECK(whole->toUtf8() == input,
                   QStringLiteral("UTF-8 round trip: ") + input.toHex(' '));
    }

    // In pieces: byte by byte, in uneven pieces, and (for short inputs) cut in two anywhere.
    QList<QList<qsizetype>> pieces{{1}, {1, 2, 3, 4, 5}, {3, 1}};
    if (input.size() <= 64) {
        for (qsizetype cut = 1; cut < input.size(); ++cut) {
            pieces.push_back(QList<qsizetype>{cut, input.size()});
        }
    }
    for (const QList<qsizetype> &lengths : pieces) {
        FUZZ_CHECK(decodedInPieces(input, lengths) == whole,
                   QStringLiteral("in pieces of %1: ").arg(lengths.first()) + input.toHex(' '));
    }
    return 0;
}
