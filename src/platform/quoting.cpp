#include "quoting.h"

#include <QRegularExpression>
#include <QStringList>
#include <QStringView>

namespace platform {

namespace {

bool isOrdinaryWord(const QString &value) {
    static const QRegularExpression ordinary(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_@%+=:,./-]+")));
    return ordinary.match(value).hasMatch();
}

// For a value with a blank or a tab, which the Windows quoting wraps in double quotes: the
// shell then reads double-quoted text, in which $, ` and \ need a backslash. The Windows
// quoting itself turns each " into \" and doubles the backslashes directly before it, so a "
// and the backslashes before it are left for it to escape.
QString quoteWithinDoubleQuotes(const QString &value) {
    QString quoted;
    const qsizetype size = value.size();
    for (qsizetype i = 0; i < size;) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\')) {
            qsizetype end = i;
            while (end < size && value.at(end) == QLatin1Char('\\')) {
                ++end;
            }
            const qsizetype run = end - i;
            const bool beforeQuote = end < size && value.at(end) == QLatin1Char('"');
            quoted += QString(beforeQuote ? run : 2 * run, QLatin1Char('\\'));
            i = end;
            continue;
        }
        if (c == QLatin1Char('$') || c == QLatin1Char('`')) {
            quoted += QLatin1Char('\\');
        }
        quoted += c;
        ++i;
    }
    return quoted;
}

// For any other value: single-quoted pieces, with each " left bare between them (the Windows
// quoting makes it \", which the shell reads as ").
QString quoteInSingleQuotes(const QString &value) {
    QStringList pieces;
    for (const QString &piece : value.split(QLatin1Char('"'))) {
        if (piece.isEmpty()) {
            pieces << QString();
            continue;
        }
        QString escaped = piece;
        escaped.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
        pieces << QLatin1Char('\'') + escaped + QLatin1Char('\'');
    }
    return pieces.join(QLatin1Char('"'));
}

} // namespace

QString quoteForLinuxShell(const QString &value) {
    if (value.isEmpty()) {
        // The Windows quoting turns an empty argument into "", one empty word for the shell.
        return value;
    }
    if (isOrdinaryWord(value)) {
        return value;
    }
    if (value.contains(QLatin1Char(' ')) || value.contains(QLatin1Char('\t'))) {
        return quoteWithinDoubleQuotes(value);
    }
    return quoteInSingleQuotes(value);
}

namespace {

bool isPowerShellSingleQuote(QChar c) {
    // PowerShell reads the typographic single quotes as single quotes too.
    return c == QLatin1Char('\'') || c == QChar(0x2018) || c == QChar(0x2019) ||
           c == QChar(0x201A) || c == QChar(0x201B);
}

// A PowerShell single-quoted string of value: each quote character doubled.
QString powerShellSingleQuoted(const QString &value) {
    QString quoted(QLatin1Char('\''));
    for (const QChar c : value) {
        if (isPowerShellSingleQuote(c)) {
            quoted += c;
        }
        quoted += c;
    }
    return quoted + QLatin1Char('\'');
}

// bash's $'...' form: no white space and no double quote needs protecting from anything
// around it, and every character comes back as it was.
QString bashAnsiCQuoted(const QString &value) {
    QString quoted = QStringLiteral("$'");
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            quoted += QStringLiteral("\\\\");
            break;
        case '\'':
            quoted += QStringLiteral("\\'");
            break;
        case '\n':
            quoted += QStringLiteral("\\n");
            break;
        case '\t':
            quoted += QStringLiteral("\\t");
            break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.isSpace()) {
                // \u, not \x: a following hexadecimal digit must not join the escape
                quoted += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            } else {
                quoted += c;
            }
        }
    }
    return quoted + QLatin1Char('\'');
}

// Escapes text for the Windows command-line splitting, outside double quotes, when it holds
// no white space: a " becomes \" and the backslashes directly before it are doubled.
QString escapeForWindowsSplit(const QString &text) {
    QString escaped;
    qsizetype backslashes = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
        } else if (c == QLatin1Char('"')) {
            escaped += QString(backslashes + 1, QLatin1Char('\\'));
            backslashes = 0;
        } else {
            backslashes = 0;
        }
        escaped += c;
    }
    return escaped;
}

} // namespace

QString quoteLinuxWordForWslWindow(const QString &value) {
    // PowerShell reads a ',' as an array, a leading '@' as splatting and a leading '-' as a
    // parameter name (which "-name:" then needs a value for): not ordinary here.
    static const QRegularExpression ordinary(QRegularExpression::anchoredPattern(
        QStringLiteral("[A-Za-z0-9_%+=:./][A-Za-z0-9_%+=:./-]*")));
    if (ordinary.match(value).hasMatch()) {
        return value;
    }
    // bash word -> PowerShell string -> Windows command line -> outer single-quoted text
    const QString inWindow = escapeForWindowsSplit(powerShellSingleQuoted(bashAnsiCQuoted(value)));
    QString quoted;
    for (const QChar c : inWindow) {
        if (isPowerShellSingleQuote(c)) {
            quoted += c;
        }
        quoted += c;
    }
    return quoted;
}

QString quoteForPowerShell(const QString &value) {
    return powerShellSingleQuoted(value);
}

QString encodePowerShellCommand(const QString &text) {
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace platform
