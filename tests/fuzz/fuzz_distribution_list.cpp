// WSLService::parseDistributionList on any output: names are non-empty, trimmed, hold no NUL, CR
// or LF; NULs (UTF-16 read as bytes) and Windows line ends change nothing; and every name comes
// from a line of the output.

#include "fuzz_support.h"
#include "services/wsl_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString output = fuzz::text(data, size);
    const QStringList names = WSLService::parseDistributionList(output);
    const QString context = fuzz::shown(output) + QStringLiteral(" -> ") + fuzz::shown(names);
    const QString plain = QString(output).remove(QChar(0)).remove(QLatin1Char('\r'));
    for (const QString &name : names) {
        FUZZ_CHECK(!name.isEmpty() && name == name.trimmed(), context);
        FUZZ_CHECK(!name.contains(QChar(0)) && !name.contains(QLatin1Char('\r')) &&
                       !name.contains(QLatin1Char('\n')),
                   context);
        FUZZ_CHECK(plain.contains(name), context);
    }
    QString utf16AsBytes;
    for (const QChar c : output) {
        utf16AsBytes += c;
        utf16AsBytes += QChar(0);
    }
    FUZZ_CHECK(WSLService::parseDistributionList(utf16AsBytes) == names, context);
    FUZZ_CHECK(WSLService::parseDistributionList(
                   QString(output).replace(QLatin1Char('\n'), QStringLiteral("\r\n"))) == names,
               context);
    return 0;
}
