// platform::toWslPath on any text: no backslash remains; a path with an ASCII drive letter maps
// to /mnt/<lower-case letter> with the rest unchanged; any other text only has its backslashes
// turned into slashes.

#include "fuzz_support.h"
#include "platform/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString path = fuzz::text(data, size);
    const QString wslPath = platform::toWslPath(path);
    const QString context = fuzz::shown(path) + QStringLiteral(" -> ") + fuzz::shown(wslPath);
    FUZZ_CHECK(!wslPath.contains(QLatin1Char('\\')), context);
    QString slashed = path;
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const bool drive = path.size() >= 2 && path.at(1) == QLatin1Char(':') &&
                       ((path.at(0) >= QLatin1Char('A') && path.at(0) <= QLatin1Char('Z')) ||
                        (path.at(0) >= QLatin1Char('a') && path.at(0) <= QLatin1Char('z')));
    if (drive) {
        FUZZ_CHECK(wslPath == QStringLiteral("/mnt/") + path.at(0).toLower() + slashed.mid(2),
                   context);
    } else {
        FUZZ_CHECK(wslPath == slashed, context);
    }
    // Mapping twice changes nothing more (a mapped path starts with a slash).
    FUZZ_CHECK(!drive || platform::toWslPath(wslPath) == wslPath, context);
    return 0;
}
