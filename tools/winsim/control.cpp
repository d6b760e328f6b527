// `winsim` invoked as itself: sets up and edits a simulated host.
//
//   winsim init DIR [--preset fresh|wsl|installed]   make DIR a simulated Windows PC
//   winsim env DIR [--working-folder WINDOWS_PATH]   sh `export` lines that select it (and a
//                                                    `cd` into that folder of a simulated
//                                                    drive, made if missing)
//   winsim get DIR [POINTER]                         print state.json or one value in it
//   winsim set DIR POINTER VALUE                     set one value (JSON, else taken as text;
//                                                    POINTER "/faults/-" appends to the list)
//   winsim reboot DIR   (or: winsim restart DIR)     restart Windows: pending features become
//                                                    enabled, distributions and node stop
//   winsim replace DIR FILE [--if OLD]               make FILE (a JSON object) the state, under
//                                                    the state's lock; with --if only while the
//                                                    state is still OLD's bytes, else exit 3
//                                                    (for a test under Wine, which cannot take
//                                                    the lock itself)

#include "simcore.h"
#include "tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cstdlib>
#include <unistd.h>

using namespace winsim;

namespace {

constexpr char kUsage[] = "usage: winsim init DIR [--preset fresh|wsl|installed]\n"
                          "       winsim env DIR [--working-folder WINDOWS_PATH]\n"
                          "       winsim get DIR [POINTER]\n"
                          "       winsim set DIR POINTER VALUE\n"
                          "       winsim reboot DIR   (or: winsim restart DIR)\n"
                          "       winsim replace DIR FILE [--if OLD]\n";

// Writes to standard error, so that a caller that evaluates or parses standard output gets none of
// this text.
int usage() {
    writeText(2, QString::fromLatin1(kUsage));
    return 2;
}

// Builds the state in memory only; init writes it. Any name but "fresh" gives the ready machine,
// so "wsl" and "installed" get the same state and differ only in the files that init adds for the
// latter.
QJsonObject presetState(const QString &preset) {
    const bool ready = preset != u"fresh"_qs;
    const QString feature = ready ? u"enabled"_qs : u"disabled"_qs;
    QJsonObject state;
    state[u"features"] = QJsonObject{{u"VirtualMachinePlatform"_qs, feature},
                                     {u"Microsoft-Windows-Subsystem-Linux"_qs, feature}};
    state[u"wsl"] = QJsonObject{
        {u"installed"_qs, ready}, {u"defaultVersion"_qs, 2}, {u"coldStartSeconds"_qs, 3}};
    QJsonArray distros;
    if (ready) {
        distros.append(QJsonObject{{u"name"_qs, u"Ubuntu-24.04"_qs},
                                   {u"version"_qs, 2},
                                   {u"state"_qs, u"Stopped"_qs},
                                   {u"default"_qs, true},
                                   {u"versionId"_qs, u"24.04"_qs}});
    }
    state[u"distros"] = distros;
    state[u"elevation"] = u"accept"_qs;
    state[u"windowSleepScale"] = 1.0;
    state[u"node"] = QJsonObject{{u"running"_qs, false}};
    // Present from the start because withValueAt appends for "-" only where an array already
    // stands; with the key missing, setting /faults/- would make an object with a member named
    // "-".
    state[u"faults"] = QJsonArray();
    // the signed-in user's environment, which an elevated process gets afresh
    state[u"userEnvironment"] = QJsonObject{
        {u"USERPROFILE"_qs, u"C:\\Users\\demo"_qs},
        {u"TEMP"_qs, u"C:\\Users\\demo\\AppData\\Local\\Temp"_qs},
        {u"TMP"_qs, u"C:\\Users\\demo\\AppData\\Local\\Temp"_qs},
        {u"APPDATA"_qs, u"C:\\Users\\demo\\AppData\\Roaming"_qs},
        {u"LOCALAPPDATA"_qs, u"C:\\Users\\demo\\AppData\\Local"_qs},
        {u"USERNAME"_qs, u"demo"_qs},
    };
    // the accounts' security identifiers; the signed-in user's is the simulated process token's
    state[u"windowsUserSids"] = QJsonObject{{u"demo"_qs, QLatin1String(kDemoUserSid)}};
    return state;
}

// Creates or empties the file, so empty content gives an empty file. Comparing the sizes makes a
// short write a failure.
bool writeFile(const QString &path, const QByteArray &content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

// Makes the folders, then the program and its links, then the state and logs, and last the
// distributions' trees, which follow the state just built. Run again on the same folder, it puts
// the preset's state and empty logs in place of the old ones. The steps rely on fail() not
// returning, and nothing here undoes the earlier ones.
int init(const QString &dir, const QString &preset) {
    // Refused before anything is created; presetState itself would take a misspelt name for a
    // ready machine.
    if (preset != u"fresh"_qs && preset != u"wsl"_qs && preset != u"installed"_qs)
        return usage();
    const QString root = QFileInfo(dir).absoluteFilePath();
    const QString profile = root + u"/drives/c/Users/demo"_qs;
    for (const QString &sub :
         {root + u"/bin"_qs, root + u"/distros"_qs, root + u"/drives/c/Windows/System32"_qs,
          profile + u"/AppData/Local/Temp"_qs,
          profile + u"/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup"_qs}) {
        if (!QDir().mkpath(sub))
            fail(u"cannot create "_qs + sub, 1);
    }
    // a copy of this program, reachable from inside the distributions' namespaces
    const QString self = root + u"/bin/"_qs + QLatin1String(kSelfName);
    // link() and symlink() do not overwrite an existing name, so the old entry goes first here and
    // in the loop below; otherwise a second init on the same folder would fail.
    QFile::remove(self);
    // /proc/self/exe is a symbolic link on another file system and link() does not follow it, so
    // the real path is looked up first. The hard link still fails when the program and the host
    // folder lie on different file systems; then the program is copied.
    const QString exe = QFileInfo(u"/proc/self/exe"_qs).canonicalFilePath();
    if (::link(QFile::encodeName(exe).constData(), QFile::encodeName(self).constData()) != 0 &&
        !copyFile(exe, self))
        fail(u"cannot copy the simulator to "_qs + self, 1);
    // Adds execute bits to the mode the file already has. After a hard link that mode is the
    // original program's too, since both names share one inode.
    QFile::setPermissions(self, QFile::permissions(self) | QFileDevice::ExeOwner |
                                    QFileDevice::ExeGroup | QFileDevice::ExeOther);
    // The link target is a bare file name, resolved within bin itself, so the links still work
    // when the host folder is moved or seen under another path.
    for (const QString &tool : kWindowsTools + kDesktopTools) {
        const QString link = root + u"/bin/"_qs + tool;
        QFile::remove(link);
        if (::symlink(kSelfName, QFile::encodeName(link).constData()) != 0)
            fail(u"cannot link "_qs + link, 1);
    }
    const QJsonObject state = presetState(preset);
    if (!writeStateFile(root, state) || !writeFile(root + u"/log.jsonl"_qs, {}) ||
        !writeFile(root + u"/console.log"_qs, {}))
        fail(u"cannot write the state files in "_qs + root, 1);
    for (const QJsonValue &v : state.value(u"distros").toArray()) {
        const QJsonObject d = v.toObject();
        QString error;
        if (!ensureDistroTree(root, d.value(u"name").toString(), d.value(u"versionId").toString(),
                              &error))
            fail(error, 1);
    }
    // The path below repeats the name that presetState gives its distribution, so the two must
    // change together. The files go in only after the loop above has set up that distribution's
    // tree.
    if (preset == u"installed"_qs) {
        const QString distro = root + u"/distros/Ubuntu-24.04"_qs;
        const QString home = distro + u"/root/.gridloom"_qs;
        if (!setNodeClientLink(root, distro, true) || !QDir().mkpath(home + u"/key"_qs) ||
            !writeFile(home + u"/key/wallet.json"_qs,
                       "{\"address\":\"glm1f3a9c0de5b7714a2c6e8d90b1f2a3c4d5e6f7a8b\"}\n") ||
            !writeFile(home + u"/key/node.key"_qs, "5f1c9e7a2b3d4c6e8f0a1b2c3d4e5f60\n") ||
            !writeFile(home + u"/key/node.pub"_qs, "a0b1c2d3e4f5061728394a5b6c7d8e9f\n") ||
            !writeFile(home + u"/authentication_signature"_qs, "3045022100c0ffee\n"))
            fail(u"cannot install the node client in "_qs + distro, 1);
    }
    return 0;
}

// Inside single quotes the shell expands nothing, but a single quote cannot stand there either.
// Each one closes the text, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
QString shellQuote(const QString &text) {
    QString quoted = text;
    quoted.replace(u'\'', u"'\\''"_qs);
    return u'\'' + quoted + u'\'';
}

// Declared early because env needs it, while its definition stands below with useStateDir.
QJsonObject readStateOf(const QString &dir);

// The host folder of a Windows path on a simulated drive.
QString drivePath(const QString &root, const QString &windowsPath) {
    // Cuts off the drive letter and colon: C:\Users\demo leaves /Users/demo, which gives
    // drives/c/Users/demo under the root. A bare C: gives the drive's own folder. The text must
    // not be empty, which env's pattern ensures.
    QString rest = windowsPath.mid(2);
    rest.replace(u'\\', u'/');
    return root + u"/drives/"_qs + windowsPath.at(0).toLower() + rest;
}

// Gathers the lines in out and prints them only at the end, so a refused working folder leaves no
// half list for a shell to evaluate. The root is made absolute because the printed cd would change
// what a relative path means.
int env(const QString &dir, const QString &workingFolder) {
    const QString root = QFileInfo(dir).absoluteFilePath();
    const QJsonObject user = readStateOf(root).value(u"userEnvironment").toObject();
    QString out;
    out += u"export ORVANE_SIM_STATE="_qs + shellQuote(root) + u'\n';
    // The bin folder comes first so that the simulated tools are found before others of the same
    // name. $PATH stays outside the single quotes for the shell to expand.
    out += u"export PATH="_qs + shellQuote(root + u"/bin"_qs) + u":\"$PATH\"\n"_qs;
    out += u"export ORVANE_DRIVES_ROOT="_qs + shellQuote(root + u"/drives"_qs) + u'\n';
    // the simulated registry: the user's RunOnce key as a folder, a value as a file
    out += u"export ORVANE_REGISTRY_DIR="_qs + shellQuote(root + u"/registry"_qs) + u'\n';
    for (auto it = user.begin(); it != user.end(); ++it)
        out += u"export "_qs + it.key() + u'=' + shellQuote(it.value().toString()) + u'\n';
    // the simulated process token: the signed-in user's security identifier
    const QString sid = readStateOf(root)
                            .value(u"windowsUserSids")
                            .toObject()
                            .value(user.value(u"USERNAME").toString())
                            .toString();
    // A user with no entry in windowsUserSids gets no line at all, rather than an empty value.
    if (!sid.isEmpty())
        out += u"export ORVANE_SIM_USER_SID="_qs + shellQuote(sid) + u'\n';
    // Null, not empty, marks the absent option. The pattern accepts C: and C:\Users but not
    // C:Users, which Windows takes relative to the drive's current folder, nor C:/Users.
    if (!workingFolder.isNull()) {
        static const QRegularExpression drive(u"^[A-Za-z]:(\\\\|$)"_qs);
        if (!drive.match(workingFolder).hasMatch())
            fail(u"not a Windows path with a drive: "_qs + workingFolder, 2);
        const QString folder = drivePath(root, workingFolder);
        if (!QDir().mkpath(folder))
            fail(u"cannot create "_qs + folder, 1);
        out += u"cd "_qs + shellQuote(folder) + u'\n';
    }
    writeText(1, out);
    return 0;
}

// Both "" and "/" mean the whole document and give no tokens. Otherwise /distros/0/name gives
// "distros", "0" and "name"; array indexes stay text until valueAt or withValueAt converts them.
QStringList pointerTokens(const QString &pointer) {
    if (pointer.isEmpty() || pointer == u"/"_qs)
        return {};
    if (!pointer.startsWith(u'/'))
        fail(u"a JSON pointer starts with '/': "_qs + pointer, 2);
    QStringList tokens = pointer.mid(1).split(u'/');
    // ~1 has to be decoded before ~0: the token ~01 stands for the text ~1, and the other order
    // would turn it into a slash.
    for (QString &t : tokens)
        t.replace(u"~1"_qs, u"/"_qs).replace(u"~0"_qs, u"~"_qs);
    return tokens;
}

// A missing member or an index past the end gives an undefined value, and looking further into
// that gives undefined again, so a path that leads nowhere needs no check on the way.
QJsonValue valueAt(QJsonValue node, const QStringList &tokens) {
    for (const QString &t : tokens)
        node = node.isArray() ? node.toArray().at(t.toInt()) : node.toObject().value(t);
    return node;
}

// Qt's JSON containers are values, so each level changes its own copy and returns it for the level
// above to store. For /node/running, index 0 rebuilds the state, index 1 rebuilds node, and index
// 2 equals the token count and returns the new value.
QJsonValue withValueAt(const QJsonValue &node, const QStringList &tokens, qsizetype index,
                       const QJsonValue &value) {
    if (index == tokens.size())
        return value;
    const QString &t = tokens.at(index);
    if (node.isArray()) {
        QJsonArray array = node.toArray();
        if (t == u"-"_qs)
            array.append(withValueAt(QJsonValue(), tokens, index + 1, value));
        else
            array[t.toInt()] = withValueAt(array.at(t.toInt()), tokens, index + 1, value);
        return array;
    }
    // A missing or plain value becomes an empty object here, so setting /a/b/c creates a and b on
    // the way and replaces a number or text that stood there.
    QJsonObject object = node.toObject();
    object[t] = withValueAt(object.value(t), tokens, index + 1, value);
    return object;
}

// The brackets let a bare value be parsed as an array of one: 3 becomes [3] and yields the number
// 3, while Ubuntu fails to parse and stays text. The size check keeps 1,2 (two elements) and an
// empty argument (none) as text too.
QJsonValue parseValue(const QString &text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson((u'[' + text + u']').toUtf8(), &error);
    if (error.error == QJsonParseError::NoError && doc.array().size() == 1)
        return doc.array().at(0);
    return text; // not JSON: a text
}

// readState and editState are called without a folder, so the choice goes to them through this
// process's environment. A command has to call this before either of them.
void useStateDir(const QString &dir) {
    qputenv("ORVANE_SIM_STATE", QFile::encodeName(QFileInfo(dir).absoluteFilePath()));
    stateDir();
}

QJsonObject readStateOf(const QString &dir) {
    useStateDir(dir);
    return readState();
}

} // namespace

// args starts with the command, not the program's name. value() gives an empty string past the
// end, so a missing folder ends in usage(), as does a command whose argument count fits no form.
int controlMain(const QStringList &args) {
    // the control CLI edits the whole PC, never one account's view of it
    ::unsetenv("ORVANE_SIM_ACCOUNT");
    const QString command = args.value(0);
    const QString dir = args.value(1);
    if (dir.isEmpty())
        return usage();
    if (command == u"init"_qs) {
        if (args.size() == 2)
            return init(dir, u"fresh"_qs);
        if (args.size() == 4 && args.at(2) == u"--preset"_qs)
            return init(dir, args.at(3));
        return usage();
    }
    if (command == u"env"_qs && args.size() == 2)
        return env(dir, QString());
    if (command == u"env"_qs && args.size() == 4 && args.at(2) == u"--working-folder"_qs)
        return env(dir, args.at(3));
    if (command == u"get"_qs && args.size() <= 3) {
        useStateDir(dir);
        const QJsonValue value = valueAt(readState(), pointerTokens(args.value(2)));
        // A JSON document holds only an object or an array at its top, so a plain value is wrapped
        // in an array and its brackets are cut off again: ["Stopped"] prints as "Stopped", with
        // its quotes. A missing value prints as null.
        const QJsonDocument doc = value.isObject()  ? QJsonDocument(value.toObject())
                                  : value.isArray() ? QJsonDocument(value.toArray())
                                                    : QJsonDocument(QJsonArray{value});
        QByteArray json = doc.toJson(QJsonDocument::Compact);
        if (!value.isObject() && !value.isArray())
            json = json.mid(1, json.size() - 2);
        writeAll(1, json + '\n');
        return 0;
    }
    if (command == u"set"_qs && args.size() == 4) {
        useStateDir(dir);
        // Pointer and value are parsed before the edit begins, so a malformed pointer is refused
        // with the state untouched. An empty pointer replaces the whole state, so its VALUE has to
        // be a JSON object.
        const QStringList tokens = pointerTokens(args.at(2));
        const QJsonValue value = parseValue(args.at(3));
        editState(
            [&](QJsonObject &state) { state = withValueAt(state, tokens, 0, value).toObject(); });
        return 0;
    }
    if (command == u"replace"_qs &&
        (args.size() == 3 || (args.size() == 5 && args.at(3) == u"--if"_qs))) {
        useStateDir(dir);
        QFile file(args.at(2));
        if (!file.open(QIODevice::ReadOnly))
            fail(u"cannot read "_qs + args.at(2));
        // FILE is read and checked before the lock is taken, so the lock is held only for the
        // comparison and the write.
        QJsonParseError parsed{};
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parsed);
        if (parsed.error != QJsonParseError::NoError || !document.isObject())
            fail(args.at(2) + u" holds no JSON object"_qs);
        // Held until the return, so that no other holder of the lock can change the state between
        // the comparison and the write.
        StateLock lock(dir, true);
        if (args.size() == 5) {
            QFile old(args.at(4));
            QFile current(dir + u"/state.json"_qs);
            if (!old.open(QIODevice::ReadOnly) || !current.open(QIODevice::ReadOnly))
                fail(u"cannot compare the state with "_qs + args.at(4));
            // Compares bytes, not JSON, so a mere difference in spacing also counts as a change.
            // On 3 nothing has been written, and the caller can read the state again and retry.
            if (old.readAll() != current.readAll())
                return 3;
        }
        if (!writeStateFile(dir, document.object()))
            fail(u"cannot write state.json"_qs);
        return 0;
    }
    if ((command == u"reboot"_qs || command == u"restart"_qs) && args.size() == 2) {
        useStateDir(dir);
        editState([](QJsonObject &state) {
            QJsonObject features = state.value(u"features").toObject();
            // Only "pending" moves on; a feature that is "disabled" stays so.
            for (auto it = features.begin(); it != features.end(); ++it) {
                if (it.value().toString() == u"pending"_qs)
                    it.value() = u"enabled"_qs;
            }
            // The features were taken out as a copy, so they must be put back or the change is
            // lost. The same holds for the distributions, node and accounts below.
            state[u"features"] = features;
            // the restart that Windows waited for has happened (RebootPending goes)
            state.remove(u"rebootPending"_qs);
            // every account's distributions and node stop
            const auto stopAll = [](QJsonObject &perUser) {
                QJsonArray distros = perUser.value(u"distros").toArray();
                for (auto it = distros.begin(); it != distros.end(); ++it) {
                    QJsonObject d = it->toObject();
                    d[u"state"] = u"Stopped"_qs;
                    d.remove(u"bootingUntil"_qs);
                    d.remove(u"mountedDrives"_qs);
                    *it = d;
                }
                perUser[u"distros"] = distros;
                // Only running changes; other members, such as the clock answer, outlive the
                // restart.
                QJsonObject node = perUser.value(u"node").toObject();
                node[u"running"] = false;
                perUser[u"node"] = node;
            };
            // The state's own distros and node are laid out as each account's are, so one function
            // serves both. All of it happens within one editState call, as a single edit.
            stopAll(state);
            if (state.contains(u"accounts")) {
                QJsonObject accounts = state.value(u"accounts").toObject();
                for (auto it = accounts.begin(); it != accounts.end(); ++it) {
                    QJsonObject account = it.value().toObject();
                    stopAll(account);
                    it.value() = account;
                }
                state[u"accounts"] = accounts;
            }
        });
        return 0;
    }
    return usage();
}
