// quoteForLinuxShell through the whole route of a wsl command: the quoted word becomes an argument
// of `wsl -u root bash WORD`, which QProcess writes into a Windows command line; wsl reads its
// options from that line by the Windows rules and hands the raw rest to bash, which must read it
// as the two words bash and the value, byte for byte.

#include "bash_words.h"
#include "fuzz_support.h"
#include "platform/quoting.h"
#include "wincmdline.h"

namespace {

// wsl's raw tail: the command line after its option words (a word ends at a blank or tab).
QString afterWords(const QString &line, int count) {
    qsizetype at = 0;
    const auto isBlank = [&line](qsizetype i) {
        return line.at(i) == QLatin1Char(' ') || line.at(i) == QLatin1Char('\t');
    };
    for (int word = 0; word < count; ++word) {
        while (at < line.size() && isBlank(at)) {
            ++at;
        }
        while (at < line.size() && !isBlank(at)) {
            ++at;
        }
    }
    while (at < line.size() && isBlank(at)) {
        ++at;
    }
    return line.mid(at);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString value = fuzz::text(data, size);
    if (value.contains(QChar(0))) {
        return -1; // a Windows command line ends at a NUL
    }
    const QString quoted = platform::quoteForLinuxShell(value);
    const QStringList arguments{QStringLiteral("-u"), QStringLiteral("root"),
                                QStringLiteral("bash"), quoted};
    const QString commandLine = winJoinCommandLine(arguments);
    FUZZ_CHECK(winSplitCommandLine(commandLine) == arguments,
               fuzz::shown(value) + QStringLiteral(" line ") + fuzz::shown(commandLine));

    const QString tail = afterWords(commandLine, 2);
    const std::optional<QStringList> words = fuzz::BashWords::shared().words(tail);
    const QStringList expected{QStringLiteral("bash"), value};
    FUZZ_CHECK(words && *words == expected,
               QStringLiteral("value ") + fuzz::shown(value) + QStringLiteral(" tail ") +
                   fuzz::shown(tail) + QStringLiteral(" words ") +
                   (words ? fuzz::shown(*words) : QStringLiteral("(syntax error)")));
    return 0;
}
