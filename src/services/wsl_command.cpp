/*
 * Puts together wsl argument lists, picks a decoding for the output and hands both to the platform
 * layer. runAsRoot() prefixes "-u root" and then goes through run(), so decodingFor() sees the
 * whole command. startAsRoot() uses the same prefix but picks no decoding, because its output
 * stays a byte stream.
 */
#include "wsl_command.h"

#include "platform/output_decoding.h"
#include "platform/process.h"
#include "platform/run.h"

namespace {

const QString wsl = QStringLiteral("wsl");

QStringList asRoot(const QStringList &command) {
    return QStringList{QStringLiteral("-u"), QStringLiteral("root")} + command;
}

platform::Decoding decodingFor(const QStringList &args, WSLCommand::Output output) {
    switch (output) {
    case WSLCommand::Output::Unread:
        return platform::Decoding::SystemCodePage;
    case WSLCommand::Output::Text:
        return platform::wslDecoding(args, true);
    case WSLCommand::Output::StrictText:
        return platform::wslDecoding(args, false);
    }
    Q_UNREACHABLE();
}

} // namespace

QCoro::Task<CommandResult> WSLCommand::run(QStringList args, std::chrono::milliseconds limit,
                                           Output output) {
    // Must come before args is moved into platform::run(), since the decoding is worked out from
    // the arguments.
    const platform::Decoding decoding = decodingFor(args, output);
    return platform::run(wsl, std::move(args), limit, decoding);
}

QCoro::Task<CommandResult> WSLCommand::runAsRoot(const QStringList &command,
                                                 std::chrono::milliseconds limit, Output output) {
    return run(asRoot(command), limit, output);
}

std::unique_ptr<platform::StartedProcess> WSLCommand::startAsRoot(const QStringList &command,
                                                                  std::chrono::milliseconds limit) {
    return platform::StartedProcess::start(wsl, asRoot(command), limit);
}

// Carriage returns stay, and a final line feed gives an empty last entry, so readers trim and
// skip.
QStringList WSLCommand::listingLines(const QString &output) {
    return platform::withoutNul(output).split(QLatin1Char('\n'));
}
