/*
 * Renders one entry of the command record as text. Small methods produce the time, command,
 * outcome and duration, headerLine() joins them, outputLines() lays out the two output streams,
 * and plainText() puts the header above the output. The program, arguments, reason, context and
 * output pass through escapeForRecord() on the way. Nothing is cached, so the text of a running
 * command changes as its entry does.
 */
#include "command_entry.h"

#include "record_text.h"

namespace platform {

bool CommandEntry::failed() const {
    // Exited is the one outcome that depends on the exit code. A command that the application
    // itself stopped counts as failed, while a running one does not yet.
    switch (outcome) {
    case CommandOutcome::Running:
        return false;
    case CommandOutcome::Exited:
        return exitCode != 0;
    case CommandOutcome::TimedOut:
    case CommandOutcome::CouldNotStart:
    case CommandOutcome::Crashed:
    case CommandOutcome::Stopped:
        return true;
    }
    return false;
}

QString CommandEntry::timeText() const {
    // Compared with the date at the time of the call, so the same entry gains its date once
    // midnight has passed.
    if (started.date() == QDate::currentDate()) {
        return started.toString(QStringLiteral("hh:mm:ss.zzz"));
    }
    return logTime(started);
}

QString CommandEntry::commandText() const {
    QStringList words{escapeForRecord(program)};
    for (const QString &argument : arguments) {
        // Escaped before the test for blanks and quotes, so the quoting decision is made on the
        // text that will actually be shown.
        QString word = escapeForRecord(argument);
        const bool blank = word.isEmpty() || word.contains(u' ') || word.contains(u'"');
        if (blank) {
            // The argument say "hi" comes out as "say \"hi\"", which keeps its inner quotes apart
            // from the enclosing ones.
            word = QLatin1Char('"') + word.replace(QLatin1Char('"'), QStringLiteral("\\\"")) +
                   QLatin1Char('"');
        }
        words << word;
    }
    return words.join(QLatin1Char(' '));
}

QString CommandEntry::outcomeText() const {
    switch (outcome) {
    case CommandOutcome::Running:
        return QStringLiteral("running");
    case CommandOutcome::Exited:
        return QStringLiteral("exit %1").arg(exitCode);
    case CommandOutcome::TimedOut:
        return QStringLiteral("timed out: ") + escapeForRecord(reason);
    case CommandOutcome::CouldNotStart:
        return QStringLiteral("could not start: ") + escapeForRecord(reason);
    case CommandOutcome::Crashed:
        return QStringLiteral("crashed: ") + escapeForRecord(reason);
    case CommandOutcome::Stopped:
        return QStringLiteral("stopped: ") + escapeForRecord(reason);
    }
    return QString();
}

QString CommandEntry::durationText() const {
    if (outcome == CommandOutcome::Running) {
        return QString();
    }
    if (durationMs < 1000) {
        return QStringLiteral("%1 ms").arg(durationMs);
    }
    if (durationMs < 60'000) {
        return QStringLiteral("%1 s").arg(double(durationMs) / 1000.0, 0, 'f', 1);
    }
    // Whole seconds only, the rest is cut off: 125900 ms becomes 125 s and so "2 min 5 s".
    const qint64 seconds = durationMs / 1000;
    return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
}

QString CommandEntry::headerLine() const {
    QStringList parts{timeText(), commandText(), outcomeText()};
    // A running command has no duration; leaving the part out avoids a dangling separator at the
    // end of the line.
    if (const QString duration = durationText(); !duration.isEmpty()) {
        parts << duration;
    }
    QString line = parts.join(QStringLiteral("  "));
    if (!context.isEmpty()) {
        line += QStringLiteral("  [") + escapeForRecord(context) + QLatin1Char(']');
    }
    return line;
}

QStringList CommandEntry::outputLines(const QString &indent) const {
    QStringList lines;
    const auto addStream = [&](const QString &name, const OutputSummary &stream) {
        if (stream.isEmpty()) {
            lines << indent + name + QStringLiteral(": nothing");
            return;
        }
        lines << indent + name + QStringLiteral(" (") + sizeText(stream.bytes) +
                     QStringLiteral("):");
        const QString content = indent + QStringLiteral("| ");
        for (const QString &line : stream.head) {
            lines << content + escapeForRecord(line);
        }
        // The gap is marked between the first and the last lines kept, where the missing ones
        // stood. It lacks the "| " mark of real output, so it cannot be mistaken for a printed
        // line.
        if (stream.leftOut > 0) {
            lines << indent + QStringLiteral("  (%1 lines left out)").arg(stream.leftOut);
        }
        for (const QString &line : stream.tail) {
            lines << content + escapeForRecord(line);
        }
        // Comes last because it is the newest text, a line whose end has not arrived.
        if (!stream.partial.isEmpty()) { // still being printed
            lines << content + escapeForRecord(stream.partial);
        }
    };
    addStream(QStringLiteral("standard output"), standardOutput);
    addStream(QStringLiteral("standard error"), standardError);
    return lines;
}

QString CommandEntry::plainText() const {
    return (QStringList{headerLine()} + outputLines()).join(QLatin1Char('\n'));
}

} // namespace platform
