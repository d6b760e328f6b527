// platform::toWslPath on any text, checked against where the simulated host's distributions find
// a Windows path and against relations between its own answers, never against a copy of itself:
// - no backslash remains, and mapping the answer again changes nothing;
// - a drive path ("X:" then a separator or nothing) and any path without a drive name the file
//   that platform::localPath names on the simulated host's drives, with those drives read where
//   its distributions mount them (the simulated host's drives/x is /mnt/x);
// - the letter case of a drive changes nothing;
// - after the first two characters each character maps on its own: the answer for a text is the
//   answer for its start followed by the answer for its rest, and appending "\x" appends "/x".

#include "fuzz_support.h"
#include "platform/paths.h"

namespace {

const QString upper = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
const QString lower = QStringLiteral("abcdefghijklmnopqrstuvwxyz");

// The path with its first character's letter case swapped, when that is an ASCII letter.
std::optional<QString> otherCase(const QString &path) {
    if (path.isEmpty()) {
        return std::nullopt;
    }
    QString swapped = path;
    if (const qsizetype at = upper.indexOf(path.at(0)); at >= 0) {
        swapped[0] = lower.at(at);
    } else if (const qsizetype at = lower.indexOf(path.at(0)); at >= 0) {
        swapped[0] = upper.at(at);
    } else {
        return std::nullopt;
    }
    return swapped;
}

// The rest of a text, mapped as the part of a longer path after its first two characters (behind
// a leading backslash no text holds a drive).
QString mappedRest(const QString &rest) {
    return platform::toWslPath(QLatin1Char('\\') + rest).mid(1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool drivesAtMnt = qputenv("ORVANE_DRIVES_ROOT", "/mnt");
    FUZZ_CHECK(drivesAtMnt, QStringLiteral("ORVANE_DRIVES_ROOT set"));

    const QString path = fuzz::text(data, size);
    const QString wslPath = platform::toWslPath(path);
    const QString context = fuzz::shown(path) + QStringLiteral(" -> ") + fuzz::shown(wslPath);
    FUZZ_CHECK(!wslPath.contains(QLatin1Char('\\')), context);
    FUZZ_CHECK(platform::toWslPath(wslPath) == wslPath, context);

    // "X:name" names a file relative to the drive's current folder, which localPath leaves alone.
    const bool relativeToDrive = path.size() > 2 && path.at(1) == QLatin1Char(':') &&
                                 path.at(2) != QLatin1Char('\\') && path.at(2) != QLatin1Char('/');
    if (!relativeToDrive) {
        FUZZ_CHECK(wslPath == platform::localPath(path),
                   context + QStringLiteral(" on the simulated drives ") +
                       fuzz::shown(platform::localPath(path)));
    }

    if (path.size() >= 2 && path.at(1) == QLatin1Char(':')) {
        if (const std::optional<QString> swapped = otherCase(path)) {
            FUZZ_CHECK(platform::toWslPath(*swapped) == wslPath,
                       context + QStringLiteral(" other case ") +
                           fuzz::shown(platform::toWslPath(*swapped)));
        }
    }

    // Splits after the second character: all of them for short texts, a few for long ones.
    for (qsizetype cut = 2; cut <= path.size(); cut += path.size() <= 64 ? 1 : path.size() / 8) {
        FUZZ_CHECK(wslPath == platform::toWslPath(path.left(cut)) + mappedRest(path.mid(cut)),
                   context + QStringLiteral(" split at %1").arg(cut));
    }
    FUZZ_CHECK(platform::toWslPath(path + QStringLiteral("\\x")) == wslPath + QStringLiteral("/x"),
               context + QStringLiteral(" with \\x appended"));
    return 0;
}
