// winsim: the simulated Windows host that the tests and the demo run the application against.
//
// One executable that acts according to the name it is invoked under (argv[0]'s base name,
// without ".exe"):
//   wsl, powershell, icacls, attrib   the Windows tools (links in the state folder's bin/)
//   gridloom                          the node client inside the simulated distribution
//   sudo, apt, apt-get, apt-cache, apt-mark, curl, gpg, dbus-launch, systemctl, sleep
//                                     stubs inside the simulated distribution
//   xdg-mime, xdg-open                the desktop's URL handlers (Linux build of the app)
//   winsim, .winsim                   the control CLI (init, env, get, set, reboot)
//
// State folder (DIR): $ORVANE_SIM_STATE, else the parent of the folder that holds the
// simulator's copy DIR/bin/.winsim (which is where every link points).
//
//   state.json    the whole simulated PC:
//     {
//       "features": {"VirtualMachinePlatform": "disabled|enabled|pending|absent",
//                    "Microsoft-Windows-Subsystem-Linux": "disabled|enabled|pending|absent"},
//       "cimPendingInstallState": 1,            // Win32_OptionalFeature's answer for pending
//       "rebootPending": bool,                  // a restart pending for another reason
//       "elevationPromptWrites": {"C:\\...": "text"},  // written as an elevation prompt opens
//       "wsl": {"installed": bool, "defaultVersion": 2,
//               "coldStartSeconds": 3,          // real seconds a stopped distribution boots
//               "serviceHung": bool,            // all but --version/--help hang
//               "listings": {"byteOrderMark": bool, "noneRunningExitCode": -1|0}},  // clock.cpp
//       "distros": [{"name": "Ubuntu-24.04", "version": 2, "state": "Stopped|Running",
//                    "default": bool, "versionId": "24.04",
//                    "bootingUntil": ms}],      // while a cold start runs
//       "userEnvironment": {"USERPROFILE": "C:\\Users\\demo", ...},  // an elevated process's
//                                                                    // fresh environment
//       "elevation": "accept|decline",          // answer to every -Verb RunAs prompt
//       "windowSleepScale": 1.0,                // multiplies PowerShell sleeps and the
//                                               // distribution's `sleep`
//       "node": {"running": bool,
//                "statusText": "...",           // optional: replaces the status line
//                "priceRejectMessage": "...",   // optional: `set --price` fails with it
//                "price": 0.5,                  // last accepted price
//                "clock": {"stdout": "...", "stdoutBase64": "...", "exitCode": 0,
//                          "hang": bool}},         // optional clock-check answer (clock.cpp)
//       "apt": {"policy": {"containerd": ["2.0.5-1", "1.7.28-1"]}},  // optional versions
//       "faults": [{"tool": "wsl", "args": [...] | "argsPrefix": [...],
//                   "exitCode": n, "stdout": "...", "stderr": "...",
//                   "stdoutBase64": "...", "stderrBase64": "...",
//                   "delayMs": n, "hang": true, "crash": true, "floodBytes": n,
//                   "times": n}]
//     }
//     The first matching fault (same tool, args equal / starting with the given ones, "times"
//     not used up) applies before the normal behaviour: delay, then hang, crash, a flood of n
//     bytes of blank lines on both streams, or the given outcome; with only "delayMs" and
//     "floodBytes" the normal behaviour follows.
//   log.jsonl     one line per invocation of any tool: {"tool","args","cwd","pid","time"}
//   console.log   what the visible PowerShell windows show
//   bin/          .winsim (a copy of this program) and the links wsl, powershell, icacls,
//                 attrib; a missing link is a missing tool
//   drives/c/     drive C (the distributions see drives/ as /mnt)
//   distros/NAME/ a distribution's own tree: etc/, root/, usr/local/bin/ (the node client is
//                 installed when usr/local/bin/gridloom exists), usr/share/keyrings/, and .stubs/
//                 (the stub programs, first on the distribution's PATH)
//
// Exit code -1 of a Windows tool is carried as POSIX exit status 255.

#include "simcore.h"
#include "tools.h"
#include "wincmdline.h"

#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char **argv) {
    QString name = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName();
    if (name.endsWith(u".exe"_qs, Qt::CaseInsensitive))
        name.chop(4);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    // The simulated PowerShell hands a native command its exact Windows command line (after the
    // program name); it holds only for this process, never for its children.
    QString rawCommandLine;
    if (qEnvironmentVariableIsSet("ORVANE_SIM_CMDLINE")) {
        rawCommandLine = qEnvironmentVariable("ORVANE_SIM_CMDLINE");
        if (rawCommandLine.isNull())
            rawCommandLine = u""_qs;
        ::unsetenv("ORVANE_SIM_CMDLINE");
        if (winSplitCommandLine(rawCommandLine) != args)
            rawCommandLine = QString(); // not the line these arguments came from
    }

    // A tool that a Windows program started through the bridge: its parent there.
    if (qEnvironmentVariableIsSet("ORVANE_SIM_PARENT_PID")) {
        winsim::setWindowsParentProcessId(
            qEnvironmentVariable("ORVANE_SIM_PARENT_PID").toLongLong());
        ::unsetenv("ORVANE_SIM_PARENT_PID");
    }

    if (name == u"wsl"_qs)
        return wslMain(args, rawCommandLine);
    if (name == u"powershell"_qs)
        return powershellMain(argc, argv, args);
    if (name == u"icacls"_qs || name == u"attrib"_qs)
        return windowsToolMain(name, args);
    if (kDesktopTools.contains(name))
        return desktopToolMain(name, args);
    if (name == u"gridloom"_qs)
        return nodeClientMain(args);
    if (name == u"winsim"_qs || name == u".winsim"_qs)
        return controlMain(args);
    if (winsim::kDistroStubs.contains(name))
        return distroStubMain(name, args);
    fprintf(stderr, "winsim: unknown program name '%s'\n", qPrintable(name));
    return 127;
}
