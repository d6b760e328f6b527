#pragma once

#include <QString>
#include <QStringList>

// Windows command lines.
//
// A Windows program receives one command-line string, not an argument vector. The quoting below is
// the one QProcess applies on Windows when it forms that string, and the splitting is the one that
// the C runtime (and CommandLineToArgvW) applies when a program turns the string back into argv.

// Quotes one argument the way QProcess does on Windows: every '"' becomes '\"' with the
// backslashes directly before it doubled; an argument that is empty or holds a blank or a tab is
// then wrapped in double quotes, the closing quote going before any trailing backslashes.
QString winQuoteArgument(const QString &arg);

// The quoted arguments joined with single blanks (the program name is not included).
QString winJoinCommandLine(const QStringList &args);

// Splits a command line by the C runtime rules: outside quotes blanks and tabs separate arguments;
// 2n backslashes before a '"' give n backslashes and the quote toggles quoting; 2n+1 backslashes
// before a '"' give n backslashes and a literal quote; inside quotes '""' gives a literal quote;
// other backslashes are literal.
QStringList winSplitCommandLine(const QString &commandLine);

// What follows the program name on a raw command line, by the C runtime's rule for argv[0]: a
// quoted name ends at the next quote, an unquoted one at the first blank or tab.
QString winArgumentText(const QString &commandLine);
