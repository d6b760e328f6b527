#pragma once

#include <QString>

// Where the Windows tools that the application runs by name are.
namespace platform {

// The program to start for a Windows tool run by name (wsl, powershell, icacls, attrib). On
// Windows its full path under the system folder (PowerShell in WindowsPowerShell\v1.0 there), so
// that a program of the same name planted in the application's or the current folder never
// runs; any other name, and every name on other hosts (the simulated host, found on PATH), is
// returned as it is.
QString toolProgram(const QString &name);

} // namespace platform
