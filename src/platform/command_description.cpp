/*
 * Puts commands and time limits into short wording for people to read; the command text is not
 * meant to be parsed or run again.
 */
#include "command_description.h"

#include <algorithm>

namespace platform {

QString describeCommand(const QString &program, const QStringList &args) {
    constexpr qsizetype longest = 100; // a path stays whole, a script text does not
    QStringList words{program};
    for (QString arg : args) {
        if (arg.size() > longest) {
            // An argument of 140 characters keeps its first 97 plus the dots, 100 in all. Cutting
            // comes before the blank test, so only white space that remains visible causes quotes.
            arg = arg.left(longest - 3) + QStringLiteral("...");
        }
        const bool blank =
            std::any_of(arg.cbegin(), arg.cend(), [](QChar c) { return c.isSpace(); });
        words << (blank || arg.isEmpty() ? QLatin1Char('"') + arg + QLatin1Char('"') : arg);
    }
    return words.join(QLatin1Char(' '));
}

QString describeLimit(std::chrono::milliseconds limit) {
    using namespace std::chrono;
    // 300000 ms gives "5 minutes", but 330000 ms gives "330 seconds".
    if (limit >= minutes(5) && limit % minutes(1) == milliseconds(0)) {
        const auto count = duration_cast<minutes>(limit).count();
        return QStringLiteral("%1 minutes").arg(count);
    }
    const double seconds = double(limit.count()) / 1000.0;
    return seconds == 1.0 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds);
}

} // namespace platform
