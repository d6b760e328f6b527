#pragma once

// Command texts that the tests expect, written out letter for letter here, never built by the
// code under test (a test that builds its expectation with the application's own function cannot
// see that function go wrong). Shared by the Linux and the Windows tests of the same commands.

#include <QString>
#include <QStringList>

namespace expected {

// The features' install state and whether Windows waits for a restart, asked of Windows without
// elevation (powershell's arguments).
inline QStringList installStateQueryArgs() {
    return {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
            QStringLiteral("-Command"),
            QStringLiteral("$v = Get-CimInstance -ClassName Win32_OptionalFeature -Filter "
                           "\"Name='VirtualMachinePlatform'\"; $w = Get-CimInstance -ClassName "
                           "Win32_OptionalFeature -Filter "
                           "\"Name='Microsoft-Windows-Subsystem-Linux'\"; $r = Test-Path "
                           "-LiteralPath 'HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
                           "Component Based Servicing\\RebootPending'; Write-Output "
                           "\"$($v.InstallState) $($w.InstallState) $r\"")};
}

} // namespace expected
