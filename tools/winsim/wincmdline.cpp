/*
 * Converts between argument lists and the single string a Windows program receives, without
 * keeping any state. Joining quotes each argument so that splitting gives the same list back.
 * Splitting treats the first token like the rest, while winArgumentText ends a program name
 * without looking at backslashes.
 */
#include "wincmdline.h"

QString winQuoteArgument(const QString &arg) {
    QString out = arg;
    qsizetype index = out.indexOf(u'"');
    while (index >= 0) {
        // The increment keeps index on the quote, as does the one in the loop below: a\"b becomes
        // a\\\"b, with index going from 2 to 4.
        out.insert(index++, u'\\');
        // double the backslashes before the one just inserted
        for (qsizetype i = index - 2; i >= 0 && out.at(i) == u'\\'; --i) {
            out.insert(i, u'\\');
            ++index;
        }
        index = out.indexOf(u'"', index + 1);
    }
    // An empty argument becomes "", since otherwise it would vanish between the joining blanks.
    if (out.isEmpty() || out.contains(u' ') || out.contains(u'\t')) {
        // "foo"\ rather than "foo\": a trailing backslash would escape the closing quote
        qsizetype i = out.size();
        while (i > 0 && out.at(i - 1) == u'\\')
            --i;
        out.insert(i, u'"');
        out.prepend(u'"');
    }
    return out;
}

QString winJoinCommandLine(const QStringList &args) {
    QStringList quoted;
    quoted.reserve(args.size());
    for (const QString &arg : args)
        quoted << winQuoteArgument(arg);
    return quoted.join(u' ');
}

QStringList winSplitCommandLine(const QString &commandLine) {
    QStringList args;
    QString current;
    bool inArgument = false;
    bool inQuotes = false;
    const qsizetype n = commandLine.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = commandLine.at(i);
        if (!inQuotes && (c == u' ' || c == u'\t')) {
            if (inArgument) {
                args << current;
                current.clear();
                inArgument = false;
            }
            ++i;
            continue;
        }
        // Set before the character is examined, so that a bare "" still yields an empty argument.
        inArgument = true;
        if (c == u'\\') {
            qsizetype run = 0;
            while (i < n && commandLine.at(i) == u'\\') {
                ++run;
                ++i;
            }
            if (i < n && commandLine.at(i) == u'"') {
                // Three backslashes and a quote give \" as text; two give one backslash and leave
                // the quote to toggle.
                current += QString(run / 2, u'\\');
                if (run % 2 == 1) {
                    current += u'"';
                    ++i;
                }
                // with an even run the quote is handled on the next round
            } else {
                current += QString(run, u'\\');
            }
            continue;
        }
        if (c == u'"') {
            // Quoting stays on after the pair, so "a""b c" is the one argument a"b c.
            if (inQuotes && i + 1 < n && commandLine.at(i + 1) == u'"') {
                current += u'"';
                i += 2;
                continue;
            }
            inQuotes = !inQuotes;
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    // The last argument has no separator after it; an unclosed quote also ends here.
    if (inArgument)
        args << current;
    return args;
}

QString winArgumentText(const QString &commandLine) {
    qsizetype i = 0;
    if (commandLine.startsWith(QLatin1Char('"'))) {
        i = commandLine.indexOf(QLatin1Char('"'), 1);
        // Without a closing quote the whole line counts as the name and the result is empty.
        i = i < 0 ? commandLine.size() : i + 1;
    } else {
        while (i < commandLine.size() && commandLine.at(i) != QLatin1Char(' ') &&
               commandLine.at(i) != QLatin1Char('\t')) {
            ++i;
        }
    }
    while (i < commandLine.size() &&
           (commandLine.at(i) == QLatin1Char(' ') || commandLine.at(i) == QLatin1Char('\t'))) {
        ++i;
    }
    return commandLine.mid(i);
}
