// quoteLinuxWordForWslWindow through the installation window's route: the outer PowerShell parses
// the command text; the window's PowerShell gets its argument text split and re-joined by the
// Windows rules, parses it, and passes the word to wsl as a native argument; wsl hands the raw
// tail to bash, which must read the value back byte for byte.

#include "bash_words.h"
#include "fuzz_support.h"
#include "pwsh_parser.h"
#include "services/gridloom_service.h"
#include "wincmdline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString value = fuzz::text(data, size);
    if (value.isEmpty() || value.contains(QChar(0))) {
        return -1; // a path is never empty; a Windows command line ends at a NUL
    }
    const QString command = GridLoomService::installWindowCommand(value);
    const auto where = [&](const QString &what) {
        return QStringLiteral("value ") + fuzz::shown(value) + QStringLiteral(" command ") +
               fuzz::shown(command) + QLatin1Char(' ') + what;
    };

    const pwsh::ParseResult outer = pwsh::parse(command);
    FUZZ_CHECK(outer.error.isEmpty() && outer.script.statements.size() == 1, where(outer.error));
    const auto argumentWord =
        pwsh::parameterValue(outer.script.statements.first().pipeline.first(), "ArgumentList");
    FUZZ_CHECK(argumentWord, where(QString()));
    const auto argumentText = pwsh::literal(*argumentWord);
    FUZZ_CHECK(argumentText, where(QString()));

    const QString windowText = winSplitCommandLine(*argumentText).join(QLatin1Char(' '));
    const pwsh::ParseResult inner = pwsh::parse(windowText);
    FUZZ_CHECK(inner.error.isEmpty() && inner.script.statements.size() == 1 &&
                   inner.script.statements.first().pipeline.size() == 1,
               where(fuzz::shown(windowText) + inner.error));
    const pwsh::Command &wsl = inner.script.statements.first().pipeline.first();
    FUZZ_CHECK(wsl.elements.size() == 4, where(fuzz::shown(windowText)));
    // A word that begins with a dash reads as a parameter (-Name or -Name:value), which
    // PowerShell hands to a native program as it was written.
    const pwsh::Element &last = wsl.elements.last();
    std::optional<QString> word;
    if (last.isParameter) {
        const auto value =
            last.value ? pwsh::literal(*last.value) : std::optional<QString>(QString());
        if (value) {
            word = QLatin1Char('-') + last.parameter +
                   (last.value ? QLatin1Char(':') + *value : QString());
        }
    } else if (last.value) {
        word = pwsh::literal(*last.value);
    }
    FUZZ_CHECK(word, where(fuzz::shown(windowText)));

    const QString tail = pwsh::nativeArgument(*word);
    const std::optional<QStringList> words = fuzz::BashWords::shared().words(tail);
    FUZZ_CHECK(words && *words == QStringList{value},
               where(QStringLiteral("tail ") + fuzz::shown(tail) + QStringLiteral(" words ") +
                     (words ? fuzz::shown(*words) : QStringLiteral("(syntax error)"))));
    return 0;
}
