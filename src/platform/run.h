#pragma once

#include "command_result.h"
#include "output_decoding.h"
#include "process.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

// run(program, args, limit, decoding): a command run to its end, its outputs read as text.
namespace platform {

// Runs program with args to its end, without a shell, and yields its exit code and its two
// outputs, each decoded by decoding as its bytes arrive (see OutputDecoder).
//
// Fails with a TextError when the program cannot be started (at once, never after a start
// timeout) or does not exit on its own (it crashed or was stopped), and with a TimedOutError,
// whose text names the command (the program and its arguments) and the limit ("The command wsl
// --status did not finish within 120 seconds and was stopped"), when it runs past limit: the
// program is then killed.
// With a strict wsl decoding (Decoding::WslMessage, Decoding::WslLinux), output that is not text
// fails the run too: the program is killed (as soon as nothing else can come of its bytes) and
// the run fails with the decoder's TextError. The decoders learn the program's exit code at its
// end, which tells whether a wsl command's bytes were wsl's own message. The time limit's error
// comes first, then a decoding error, then the program's own failure.
//
// The program is a question of the application's own: it is killed when the application quits
// (see StartedProcess::endWithApplication).
QCoro::Task<CommandResult> run(QString program, QStringList args, TimeLimit limit = noTimeLimit,
                               Decoding decoding = Decoding::SystemCodePage);

} // namespace platform
