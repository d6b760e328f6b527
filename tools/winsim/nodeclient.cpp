// The simulated node client `gridloom`, run as root inside the simulated distribution.
//
// Its wallet is the real directory /root/.gridloom/key and its authentication signature the real
// file /root/.gridloom/authentication_signature of the distribution's tree; whether the node runs,
// its status text, its price rule and its clock-check answer live in state.json under "node".

#include "simcore.h"
#include "tools.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>

using namespace winsim;

namespace {

// Returns 2 after writing to stream 2, so a caller can return the result directly as the exit
// status; commands that are well formed but fail return 1 instead. An empty problem leaves out the
// "Error:" paragraph.
int usage(const QString &problem) {
    writeText(2, (problem.isEmpty() ? QString() : u"Error: "_qs + problem + u"\n\n"_qs) +
                     u"Usage: gridloom <command>\n\nCommands:\n"
                     "  start                 start the node (creates a wallet if there is none)\n"
                     "  stop                  stop the node\n"
                     "  status                show the node's status\n"
                     "  set --price <price>   set the hourly rental price\n"
                     "  clock-check --json    verify the node's clock\n"_qs);
    return 2;
}

// Two hex digits per byte: randomHex(20) gives 40 characters, randomHex(64) gives 128.
QString randomHex(int bytes) {
    QByteArray data(bytes, Qt::Uninitialized);
    for (char &c : data)
        c = char(QRandomGenerator::global()->bounded(256));
    return QString::fromLatin1(data.toHex());
}

bool writeFile(const QString &path, const QString &content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content.toUtf8()) >= 0;
}

// A copy: changes to it do not reach state.json, which is what editNode() is for. Without a "node"
// entry it is an empty object, so the readers fall back to their defaults.
QJsonObject node() {
    return readState().value(u"node").toObject();
}

void editNode(const std::function<void(QJsonObject &)> &edit) {
    editState([&](QJsonObject &state) {
        // A nested QJsonObject comes out as a copy, so it is taken out, edited and put back;
        // without the assignment after edit(n) the change would be lost.
        QJsonObject n = state.value(u"node").toObject();
        edit(n);
        state[u"node"] = n;
    });
}

// A started node connects for node.connectSeconds (default 15 × windowSleepScale) after its
// start before it counts as connected.
bool stillConnecting(const QJsonObject &n) {
    // The scale applies to the default alone: with windowSleepScale 0.1 the wait is 1.5 seconds,
    // while a connectSeconds of 15 stays 15.
    const double seconds = n.contains(u"connectSeconds")
                               ? n.value(u"connectSeconds").toDouble()
                               : 15.0 * readState().value(u"windowSleepScale").toDouble(1.0);
    // Milliseconds since the epoch, kept as a JSON number. A missing startedAt reads as 0, so such
    // a node counts as connected for any ordinary wait.
    const qint64 since = qint64(n.value(u"startedAt").toDouble());
    return QDateTime::currentMSecsSinceEpoch() < since + qint64(seconds * 1000);
}

int status(const QString &home) {
    // Tested before the state is read, so without a wallet even a configured statusText is not
    // shown.
    if (!QFileInfo(home + u"/key"_qs).isDir()) {
        writeText(2, u"Error: No wallet found. Run 'gridloom start' to create one.\n"_qs);
        return 1;
    }
    const QJsonObject n = node();
    QString text;
    // statusText replaces the computed text whether or not the node runs.
    if (n.contains(u"statusText")) {
        text = n.value(u"statusText").toString();
    } else if (n.value(u"running").toBool() && stillConnecting(n)) {
        text = u"Node status: connecting to the network"_qs;
    } else if (n.value(u"running").toBool()) {
        const QString price = n.contains(u"price")
                                  ? QString::number(n.value(u"price").toDouble()) + u" per hour"_qs
                                  : u"not set"_qs;
        text = u"Node status: connected to the network (price "_qs + price + u')';
    } else {
        text = u"Node status: stopped"_qs;
    }
    writeText(1, text + u'\n');
    return 0;
}

// Can be repeated: the wallet and the signature are created where absent, and a running node keeps
// its start time. The messages gather in `out` and are written at the end, so a failed wallet
// creation prints just the error.
int start(const QString &home) {
    QString out = u"Starting the GridLoom node...\n"_qs;
    const QString key = home + u"/key"_qs;
    if (!QFileInfo(key).isDir()) {
        // The order matters: the folder must exist before the files in it can be opened, and the
        // first failure skips the rest.
        if (!QDir().mkpath(key) ||
            !writeFile(key + u"/wallet.json"_qs,
                       u"{\"address\":\"glm1%1\"}\n"_qs.arg(randomHex(20))) ||
            !writeFile(key + u"/node.key"_qs, randomHex(32) + u'\n') ||
            !writeFile(key + u"/node.pub"_qs, randomHex(32) + u'\n')) {
            writeText(2, u"Error: cannot create the wallet in /root/.gridloom/key\n"_qs);
            return 1;
        }
        out += u"Created a new wallet in /root/.gridloom/key\n"_qs;
    }
    const QString signature = home + u"/authentication_signature"_qs;
    // Checked apart from the wallet, so a signature that was deleted is made anew beside an
    // existing wallet.
    if (!QFileInfo::exists(signature)) {
        writeFile(signature, randomHex(64) + u'\n');
        out += u"Node authenticated.\n"_qs;
    }
    double startedAt = 0;
    editNode([&](QJsonObject &n) {
        // Must be tested before `running` is set below, or the start time would never be recorded.
        // Starting a running node again does not restart its connecting period.
        if (!n.value(u"running").toBool())
            n[u"startedAt"] = double(QDateTime::currentMSecsSinceEpoch());
        n[u"running"] = true;
        startedAt = n.value(u"startedAt").toDouble();
    });
    // The node runs on in this session after the client has returned: a process of the
    // session (the simulated window's job) while this start's node runs in its distribution.
    const QString distro = qEnvironmentVariable("WSL_DISTRO_NAME");
    // startedAt identifies this start: after a stop and a new start `running` is true again, but
    // the time differs, so the condition of the earlier process stays false.
    const qint64 pid = leaveSessionProcess([distro, startedAt](const QJsonObject &state) {
        const QJsonObject n = state.value(u"node").toObject();
        return n.value(u"running").toBool() && n.value(u"startedAt").toDouble() == startedAt &&
               findDistro(state, distro).value(u"state").toString() == u"Running"_qs;
    });
    // A second edit, because the process id is known only once leaveSessionProcess() has returned.
    editNode([pid](QJsonObject &n) { n[u"processId"] = pid; });
    writeText(1, out + u"Node started.\n"_qs);
    return 0;
}

int setPrice(const QStringList &args) {
    // args still holds the command itself: "set --price 0.5" has three entries.
    if (args.size() != 3 || args.at(1) != u"--price"_qs)
        return usage(u"usage: gridloom set --price <price>"_qs);
    const QString price = args.at(2);
    const QJsonObject n = node();
    // A configured rejection comes before the price is examined, so it answers malformed prices
    // too, and the stored price stays as it was.
    if (n.contains(u"priceRejectMessage")) {
        writeText(2, n.value(u"priceRejectMessage").toString() + u'\n');
        return 1;
    }
    static const QRegularExpression decimal(u"^(\\d+(\\.\\d*)?|\\.\\d+)$"_qs);
    const double value = price.toDouble();
    // The comparison turns away 0 and 0.00, which the expression lets through.
    if (!decimal.match(price).hasMatch() || !(value > 0)) {
        writeText(
            2, u"Error: invalid price '%1': the price must be a positive number\n"_qs.arg(price));
        return 1;
    }
    editNode([&](QJsonObject &n) { n[u"price"] = value; });
    writeText(1, u"Price set to %1 per hour.\n"_qs.arg(QString::number(value)));
    return 0;
}

} // namespace

int nodeClientMain(const QStringList &args) {
    appendLog(u"gridloom"_qs, args);
    applyFaults(u"gridloom"_qs, args);
    const QString distro = qEnvironmentVariable("WSL_DISTRO_NAME");
    if (distro.isEmpty())
        fail(u"the node client runs only inside a simulated distribution"_qs, 127);
    const QString home = distroDir(distro) + u"/root/.gridloom"_qs;
    const QString command = args.value(0);
    // With extra arguments the command falls through to the usage text: "status -v" is reported as
    // unknown command 'status -v'.
    if (command == u"status"_qs && args.size() == 1)
        return status(home);
    if (command == u"start"_qs && args.size() == 1)
        return start(home);
    if (command == u"stop"_qs && args.size() == 1) {
        // startedAt and processId stay in the state; clearing `running` is enough to make the
        // condition given in start() false, and the next start sets a new time.
        editNode([](QJsonObject &n) { n[u"running"] = false; });
        writeText(1, u"Node stopped.\n"_qs);
        return 0;
    }
    if (command == u"set"_qs)
        return setPrice(args);
    if (command == u"clock-check"_qs)
        return nodeClockCheck(args, node().value(u"clock").toObject());
    return usage(command.isEmpty() ? u"missing command"_qs
                                   : u"unknown command '%1'"_qs.arg(args.join(u' ')));
}
