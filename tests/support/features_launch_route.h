#pragma once

// The Windows features launch text followed along its route, as far as the simulated
// PowerShell's parser and the standard Windows command-line splitting show it: the first
// PowerShell parses the text and expands the double-quoted argument text; the elevated one gets
// that text split and re-joined by the Windows rules, calls the script with '&' (which takes
// wildcards) and writes the result file with -LiteralPath. Shared by the quoting test and the
// fuzz target.

#include "pwsh_parser.h"
#include "services/windows_features_service.h"
#include "wincmdline.h"

#include <QString>
#include <QStringList>

namespace features_route {

// The path that a PowerShell wildcard pattern matches when it matches one path only: a backtick
// takes the next character literally; empty when an unescaped wildcard character is left.
inline std::optional<QString> wildcardLiteral(const QString &pattern) {
    QString path;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('`') && i + 1 < pattern.size()) {
            path += pattern.at(++i);
        } else if (QStringView(u"[]*?").contains(c)) {
            return std::nullopt;
        } else {
            path += c;
        }
    }
    return path;
}

// Empty when the launch text for scriptPath gives the elevated PowerShell exactly that script
// and the result file beside it, and the first PowerShell the same result file to read and
// remove; otherwise what went wrong.
inline QString fault(const QString &scriptPath) {
    const QString launch = WindowsFeaturesService::launchCommand(scriptPath);
    const QString result = WindowsFeaturesService::resultFilePath(scriptPath);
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
    if (elevatedArgs.mid(0, 4) !=
        QStringList{QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"),
                    QStringLiteral("Bypass"), QStringLiteral("-Command")}) {
        return QStringLiteral("the elevated switches are ") + elevatedArgs.join(QLatin1Char('|'));
    }
    const QString elevatedText = elevatedArgs.mid(4).join(QLatin1Char(' '));
    const pwsh::ParseResult elevated = pwsh::parse(elevatedText);
    if (!elevated.error.isEmpty() || elevated.script.statements.size() != 1 ||
        elevated.script.statements.first().pipeline.size() != 2) {
        return QStringLiteral("the elevated text does not parse as one pipeline: ") + elevatedText +
               QLatin1Char(' ') + elevated.error;
    }
    const QList<pwsh::Command> &pipeline = elevated.script.statements.first().pipeline;
    const auto pattern = pwsh::literal(pipeline.first().name);
    if (!pipeline.first().call || !pipeline.first().elements.isEmpty() || !pattern ||
        wildcardLiteral(*pattern) != scriptPath) {
        return QStringLiteral("the elevated text calls another script: ") + elevatedText;
    }
    const auto resultWord = pwsh::parameterValue(pipeline.last(), QStringLiteral("LiteralPath"));
    if (!resultWord || pwsh::literal(*resultWord) != result) {
        return QStringLiteral("the elevated text writes another file: ") + elevatedText;
    }
    return {};
}

} // namespace features_route
