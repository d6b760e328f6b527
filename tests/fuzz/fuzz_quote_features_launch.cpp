// quoteWindowsPathForFeaturesLaunch through the features launch: the first PowerShell expands
// the double-quoted argument text; the elevated one gets it split and re-joined by the Windows
// rules and must call exactly the script path with '&'.

#include "fuzz_support.h"
#include "pwsh_parser.h"
#include "services/windows_features_service.h"
#include "wincmdline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString name = fuzz::text(data, size);
    // A Windows file name: no NUL, none of < > : " / \ | ? * and no control character.
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || QStringLiteral("<>:\"/\\|?*").contains(c)) {
            return -1;
        }
    }
    const QString path = QStringLiteral("C:\\Users\\") + name + QStringLiteral("\\check.ps1");
    const QString resultFile = QStringLiteral("C:\\app\\wsl_features_output.txt");
    const QString launch = WindowsFeaturesService::launchCommand(path);
    const auto where = [&](const QString &what) {
        return QStringLiteral("path ") + fuzz::shown(path) + QStringLiteral(" launch ") +
               fuzz::shown(launch) + QLatin1Char(' ') + what;
    };

    const pwsh::ParseResult outer = pwsh::parse(launch);
    FUZZ_CHECK(outer.error.isEmpty() && outer.script.statements.size() == 6, where(outer.error));
    const auto argumentWord =
        pwsh::parameterValue(outer.script.statements.at(1).pipeline.first(), "ArgumentList");
    FUZZ_CHECK(argumentWord, where(QString()));
    QString argumentText;
    for (const pwsh::Part &part : argumentWord->parts) {
        FUZZ_CHECK(part.kind != pwsh::Part::Kind::Subexpression, where(QString()));
        if (part.kind == pwsh::Part::Kind::Variable) {
            FUZZ_CHECK(part.text == QStringLiteral("tempFile"), where(part.text));
            argumentText += resultFile;
        } else {
            argumentText += part.text;
        }
    }

    const QStringList elevatedArgs = winSplitCommandLine(argumentText);
    const qsizetype command = elevatedArgs.indexOf(QStringLiteral("-Command"));
    FUZZ_CHECK(command == 3, where(fuzz::shown(elevatedArgs)));
    const QString elevatedText = elevatedArgs.mid(command + 1).join(QLatin1Char(' '));
    const pwsh::ParseResult elevated = pwsh::parse(elevatedText);
    FUZZ_CHECK(elevated.error.isEmpty() && elevated.script.statements.size() == 1,
               where(fuzz::shown(elevatedText) + elevated.error));
    const QList<pwsh::Command> &pipeline = elevated.script.statements.first().pipeline;
    FUZZ_CHECK(pipeline.size() == 2 && pipeline.first().call && pipeline.first().elements.isEmpty(),
               where(fuzz::shown(elevatedText)));
    FUZZ_CHECK(pwsh::literal(pipeline.first().name) == std::optional<QString>(path),
               where(fuzz::shown(elevatedText)));
    const auto filePath = pwsh::parameterValue(pipeline.last(), "FilePath");
    FUZZ_CHECK(filePath && pwsh::literal(*filePath) == std::optional<QString>(resultFile),
               where(fuzz::shown(elevatedText)));
    return 0;
}
