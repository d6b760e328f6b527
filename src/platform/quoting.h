#pragma once

#include <QString>

// Quoting of values for the shells and command lines that they cross on their way to a program:
// the Linux shell behind wsl, PowerShell, and the launch texts of the PowerShell windows.
namespace platform {

// Quotes one value for the Linux shell behind wsl, so that it arrives as exactly one literal
// word. The quoted text is built for the whole chain: the program argument is first quoted by
// the standard Windows rules (what QProcess does on Windows), then wsl hands the raw command
// line to the shell. An ordinary word (letters, digits and _ @ % + = : , . / -) is returned
// unchanged.
QString quoteForLinuxShell(const QString &value);

// Quotes one value for the Linux shell when it stands inside the single-quoted -ArgumentList
// text of a visible PowerShell window that starts wsl ("Start-Process powershell -ArgumentList
// 'wsl -u root bash VALUE' ..."). The text crosses, from the inside out: root's bash (which
// reads $'...'), the window PowerShell's passing of a native argument (wrapped in double quotes
// when it holds white space, so the quoted form holds none), the window PowerShell's parsing
// (a single-quoted string), the Windows splitting and re-joining of that PowerShell's command
// line (a " needs a backslash), and the outer PowerShell's single-quoted text ('' for '). An
// ordinary word (letters, digits and _ % + = : . / -, not beginning with -) is returned
// unchanged.
QString quoteLinuxWordForWslWindow(const QString &value);

// A PowerShell single-quoted string of value (each quote character, typographic ones too,
// doubled): PowerShell reads every other character literally.
QString quoteForPowerShell(const QString &value);

// The value of powershell's -EncodedCommand switch for a command text: the text's UTF-16LE bytes
// in base64. It holds letters, digits, + / and = alone, so it reaches a PowerShell through any
// quoting and command-line splitting unchanged, as one word.
QString encodePowerShellCommand(const QString &text);

} // namespace platform
