#pragma once

// The Windows features launch text followed along its route, as far as the simulated
// PowerShell's parser and the standard Windows command-line splitting show it: the first
// PowerShell parses the text and expands the double-quoted argument text; the elevated one gets
// that text split by the Windows rules, decodes its -EncodedCommand (base64 of UTF-16LE) and runs
// the script block in it, writing the result file with -LiteralPath. Shared by the quoting test
// and the fuzz target.

#include "pwsh_parser.h"
#include "services/windows_features_service.h"
#include "wincmdline.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace features_route {

// The text of an -EncodedCommand value as powershell.exe reads it: base64, then UTF-16LE.
inline std::optional<QString> decodedCommand(const QString &value) {
    const auto decoded =
        QByteArray::fromBase64Encoding(value.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() % 2 != 0) {
        return std::nullopt;
    }
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(decoded.decoded.constData()),
                              decoded.decoded.size() / 2);
}

// Empty when the launch text for resultPath gives the elevated PowerShell the features script
// itself, writing exactly that result file, and the first PowerShell the same result file to
// read and remove; otherwise what went wrong.
inline QString fault(const QString &resultPath) {
    const QString launch = WindowsFeaturesService::launchCommand(resultPath);
    const QString &result = resultPath;
    const pwsh::ParseResult outer = pwsh::parse(launch);
    if (!outer.error.isEmpty() || outer.script.statements.size() != 6) {
        return QStringLiteral("the launch text does not parse as six statements: ") + outer.error;
    }
    const pwsh::Statement &assignment = outer.script.statements.at(0);
    if (assignment.assignTo != QLatin1String("tempFile") || assignment.pipeline.size() != 1 ||
        !assignment.pipeline.first().expression ||
        pwsh::literal(assignment.pipeline.first().expression->word) != result) {
        return QStringLiteral("$tempFile is not the result file");
    }
    for (const int statement : {3, 5}) {
        const pwsh::Statement &s = outer.script.statements.at(statement);
        const pwsh::Command &command =
            s.pipeline.first().expression && s.pipeline.first().expression->pipeline
                ? s.pipeline.first().expression->pipeline->statements.first().pipeline.first()
                : s.pipeline.first();
        const auto path = pwsh::parameterValue(command, QStringLiteral("LiteralPath"));
        if (!path || path->parts.size() != 1 ||
            path->parts.first().kind != pwsh::Part::Kind::Variable ||
            path->parts.first().text != QLatin1String("tempFile")) {
            return QStringLiteral("statement %1 does not name $tempFile literally").arg(statement);
        }
    }
    const auto argumentWord = pwsh::parameterValue(outer.script.statements.at(1).pipeline.first(),
                                                   QStringLiteral("ArgumentList"));
    if (!argumentWord) {
        return QStringLiteral("no -ArgumentList");
    }
    QString argumentText;
    for (const pwsh::Part &part : argumentWord->parts) {
        if (part.kind != pwsh::Part::Kind::Text) {
            return QStringLiteral("the argument text expands ") + part.text;
        }
        argumentText += part.text;
    }
    const QStringList elevatedArgs = winSplitCommandLine(argumentText);
    if (elevatedArgs.size() != 5 ||
        elevatedArgs.mid(0, 4) !=
            QStringList{QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"),
                        QStringLiteral("Bypass"), QStringLiteral("-EncodedCommand")}) {
        return QStringLiteral("the elevated switches are ") + elevatedArgs.join(QLatin1Char('|'));
    }
    const std::optional<QString> elevatedText = decodedCommand(elevatedArgs.at(4));
    if (!elevatedText) {
        return QStringLiteral("the encoded command does not decode: ") + elevatedArgs.at(4);
    }
    const pwsh::ParseResult elevated = pwsh::parse(*elevatedText);
    if (!elevated.error.isEmpty() || elevated.script.statements.size() != 1 ||
        elevated.script.statements.first().pipeline.size() != 2) {
        return QStringLiteral("the elevated text does not parse as one pipeline: ") +
               *elevatedText + QLatin1Char(' ') + elevated.error;
    }
    const QList<pwsh::Command> &pipeline = elevated.script.statements.first().pipeline;
    const pwsh::ParseResult script = pwsh::parse(WindowsFeaturesService::scriptText());
    if (!pipeline.first().scriptBlock || !pipeline.first().elements.isEmpty() ||
        pipeline.first().scriptBlock->statements.size() != script.script.statements.size()) {
        return QStringLiteral("the elevated text runs something else: ") + *elevatedText;
    }
    const auto resultWord = pwsh::parameterValue(pipeline.last(), QStringLiteral("LiteralPath"));
    if (!resultWord || pwsh::literal(*resultWord) != result) {
        return QStringLiteral("the elevated text writes another file: ") + *elevatedText;
    }
    return {};
}

} // namespace features_route
