// ClockCheckService::decodeOutput on any bytes: UTF-16LE (by its first two bytes) or strict UTF-8;
// malformed UTF-8 is refused with a TextError and nothing else escapes; decoded UTF-8 encodes
// back to the same bytes.

#include "fuzz_support.h"
#include "platform/text_error.h"
#include "services/clock_check_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input = fuzz::bytes(data, size);
    const bool utf16 =
        input.size() >= 2 &&
        ((uchar(input.at(0)) == 0xFF && uchar(input.at(1)) == 0xFE) || input.at(1) == '\0');
    QString decoded;
    try {
        decoded = ClockCheckService::decodeOutput(input);
    } catch (const TextError &) {
        FUZZ_CHECK(!utf16, QStringLiteral("UTF-16 is never refused"));
        FUZZ_CHECK(QString::fromUtf8(input).toUtf8() != input,
                   QStringLiteral("well-formed UTF-8 refused: ") + input.toHex(' '));
        return 0;
    }
    if (utf16) {
        const qsizetype start = uchar(input.at(0)) == 0xFF && uchar(input.at(1)) == 0xFE ? 2 : 0;
        FUZZ_CHECK(decoded.size() == (input.size() - start) / 2, input.toHex(' '));
        for (qsizetype i = 0; i < decoded.size(); ++i) {
            const int unit =
                uchar(input.at(start + 2 * i)) + 256 * uchar(input.at(start + 2 * i + 1));
            FUZZ_CHECK(decoded.at(i).unicode() == unit, input.toHex(' '));
        }
    } else {
        FUZZ_CHECK(decoded.toUtf8() == input,
                   QStringLiteral("UTF-8 round trip: ") + input.toHex(' '));
    }
    return 0;
}
