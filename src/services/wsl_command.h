#pragma once

#include "platform/command_result.h"

#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

namespace platform {
class StartedProcess;
}

// The one way the services run wsl: a hidden command under a time limit (past it, the command is
// killed and the run fails with a text that names the command and the limit), its output decoded
// as the caller reads it.
//
// wsl writes its own messages (the answers of --list, --status, --version, --set-default and the
// reasons of its failures, in the display language) in UTF-16LE, or in UTF-8 when WSL_UTF8=1 is
// set in the application's environment; the output of a Linux command that it runs is the Linux
// program's own bytes (UTF-8), unless wsl could not run it and exited with -1 with its own
// message. The decodings of Output::Text and Output::StrictText follow from the command: wsl's
// own options are read as its messages, a command in the distribution as the Linux program's
// output or wsl's failure (platform::wslDecoding), never from a guess over the bytes.
class WSLCommand {
public:
    WSLCommand() = delete;

    // How the caller reads a command's output, which picks its decoding.
    enum class Output {
        // Not read as text: only the exit code counts, or whether anything was written. The
        // bytes pass through the system code page, as platform::run() reads any program.
        Unread,
        // Read as text (a name, a status, the reason for a failure): bytes that are not text
        // become replacement characters.
        Text,
        // Read as an answer that must be text: output that is not text fails the command.
        StrictText,
    };

    // Runs `wsl` with args: its own options, or a command for the default distribution.
    static QCoro::Task<CommandResult> run(QStringList args, std::chrono::milliseconds limit,
                                          Output output);
    // Runs `wsl -u root` with command: the command as root in the default distribution's shell.
    static QCoro::Task<CommandResult> runAsRoot(const QStringList &command,
                                                std::chrono::milliseconds limit, Output output);
    // The lines of one of wsl's listings (--list and its options) as the listing's reader meets
    // them: without NUL characters (a listing read byte by byte has one after each character),
    // split at line feeds.
    static QStringList listingLines(const QString &output);

    // Starts `wsl -u root` with command, its outputs as byte streams (a script that runs for a
    // while); past limit it is killed.
    static std::unique_ptr<platform::StartedProcess> startAsRoot(const QStringList &command,
                                                                 std::chrono::milliseconds limit);
};
