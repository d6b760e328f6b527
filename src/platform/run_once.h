#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

// A command that Windows runs once at the user's next logon: a value of the user's RunOnce key
// (HKCU\Software\Microsoft\Windows\CurrentVersion\RunOnce), named, holding a command line.
//
// Elsewhere (the simulated host) the key is a folder, ORVANE_REGISTRY_DIR when it is set (else
// the registry folder of the user's configuration folder), with the sub-folders
// HKCU/Software/Microsoft/Windows/CurrentVersion/RunOnce, and a value is a file there named as
// the value and holding the command line in UTF-8.
namespace run_once {

// The key's path in the registry.
inline const QString keyPath =
    QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce");

// Writes the value; false when it could not be written.
bool set(const QString &name, const QString &commandLine);
// Removes the value; true also when there was none.
bool remove(const QString &name);
// The value's command line, or nothing when there is none.
std::optional<QString> get(const QString &name);

// The command line that starts program with these arguments, by the standard Windows rules: an
// argument is wrapped in double quotes when it is empty or holds a blank or tab, a `"` becomes
// `\"` with the backslashes before it doubled. The program is always quoted.
QString commandLine(const QString &program, const QStringList &arguments);

} // namespace run_once

} // namespace platform
