// What the node clock check of the application meets on the simulated host: the two WSL
// listings in the forms that different WSL releases print, and the node client's
// `clock-check --json` answer.
//
// state.json:
//   "wsl": {"listings": {"byteOrderMark": false,        // listings start with FF FE
//                        "noneRunningExitCode": -1}}    // -1 (exit status 255) or 0
//   "node": {"clock": {"stdout": "...",                 // the answer's text (UTF-8)
//                      "stdoutBase64": "...",           // or its exact bytes
//                      "exitCode": 0,
//                      "hang": false}}                  // never ends (until killed)
// Whether the default distribution runs is its real state: any command run in it starts it,
// `wsl --shutdown` stops it. Hangs, crashes and other bytes for any of the three commands can
// also be injected as faults (README, "Faults").

#include "simcore.h"
#include "tools.h"

#include <QJsonObject>

#include <unistd.h>

using namespace winsim;

namespace {

constexpr char kDefaultClockAnswer[] =
    "{\"state\":\"ok\",\"message\":\"Node clock verified.\",\"offset_seconds\":0.012}\n";

QJsonObject listingOptions(const QJsonObject &state) {
    return state.value(u"wsl").toObject().value(u"listings").toObject();
}

} // namespace

QByteArray wslListingBytes(const QJsonObject &state, const QString &text) {
    QByteArray bytes = utf16le(text);
    if (listingOptions(state).value(u"byteOrderMark").toBool())
        bytes.prepend("\xff\xfe", 2);
    return bytes;
}

int wslNoneRunningExitCode(const QJsonObject &state) {
    // -1 cannot be a POSIX exit status: its low byte, 255, stands for it
    return listingOptions(state).value(u"noneRunningExitCode").toInt(-1) & 0xff;
}

int nodeClockCheck(const QStringList &args, const QJsonObject &clock) {
    if (args.size() != 2 || args.at(1) != u"--json"_qs) {
        writeText(2, u"Error: usage: gridloom clock-check --json\n"_qs);
        return 2;
    }
    if (clock.contains(u"stdoutBase64"))
        writeAll(1, QByteArray::fromBase64(clock.value(u"stdoutBase64").toString().toLatin1()));
    else
        writeText(1, clock.contains(u"stdout") ? clock.value(u"stdout").toString()
                                               : QString::fromLatin1(kDefaultClockAnswer));
    if (clock.value(u"hang").toBool()) {
        for (;;)
            ::pause();
    }
    return clock.value(u"exitCode").toInt(0) & 0xff;
}
