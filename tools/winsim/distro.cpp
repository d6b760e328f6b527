// Inside the simulated distribution: the private mount namespace that gives the distribution its
// own /root, /etc, /mnt, /usr/local/bin and /usr/share/keyrings, and the stub programs that stand
// in for the package manager, downloads, sudo and friends. Everything else is the host's real
// userland (bash, coreutils, grep, sed, which, whoami).

#include "simcore.h"
#include "tools.h"
#include "wincmdline.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace winsim;

namespace {

// Appears only in the text that the apt stub prints when gridloom is set up, removed or already
// there. Whether the client is installed is decided by its link in the distribution's tree, not by
// this value.
constexpr char kNodeClientVersion[] = "1.4.2";

bool writeProcFile(const char *path, const QByteArray &content) {
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Tries a plain unshare first, which needs privilege, and falls back to a new user namespace in
// which the caller becomes root and may mount. Mounts made afterwards are seen by this process and
// what it starts.
void enterPrivateMountNamespace() {
    if (::unshare(CLONE_NEWNS) != 0) {
        // Saved because the second unshare overwrites errno, and the message reports both reasons.
        // The ids are read here too: inside a new user namespace without a mapping, getuid and
        // getgid no longer return the caller's own.
        const int plainError = errno;
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            fail(u"cannot give the distribution a private mount namespace (unshare: %1, with a "
                 "user namespace: %2); the simulated wsl needs root or unprivileged user "
                 "namespaces"_qs.arg(QString::fromLocal8Bit(std::strerror(plainError)),
                                     QString::fromLocal8Bit(std::strerror(errno))));
        }
        // The kernel accepts a gid_map from an unprivileged process only after setgroups is
        // denied, so this write comes before the maps. A map line reads inside, outside, count:
        // for uid 1000, "0 1000 1" makes that one user root in the namespace.
        writeProcFile("/proc/self/setgroups", "deny");
        if (!writeProcFile("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1") ||
            !writeProcFile("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1"))
            fail(u"cannot map the user into the distribution's user namespace"_qs);
    }
    // first of all: nothing mounted from here on may propagate to the host
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail(u"cannot make the mounts private: "_qs + QString::fromLocal8Bit(std::strerror(errno)));
}

// Both ends must exist already, as nothing is created here. When one is missing, a required mount
// fails with a message and an optional one is skipped. MS_REC takes along the mounts that lie
// beneath the source, which the mount of /etc relies on.
void bindMount(const QString &from, const char *to, bool required) {
    if (::access(to, F_OK) != 0 || !QFileInfo::exists(from)) {
        if (required)
            fail(u"cannot mount %1 over %2: missing"_qs.arg(from, QLatin1String(to)));
        return;
    }
    if (::mount(QFile::encodeName(from).constData(), to, nullptr, MS_BIND | MS_REC, nullptr) != 0)
        fail(u"cannot mount %1 over %2: %3"_qs.arg(from, QLatin1String(to),
                                                   QString::fromLocal8Bit(std::strerror(errno))));
}

// The stubs learn which distribution they run in from WSL_DISTRO_NAME, which runInDistro sets just
// before it starts the command.
QString currentDistroDir() {
    const QString name = qEnvironmentVariable("WSL_DISTRO_NAME");
    if (name.isEmpty())
        fail(u"this program runs only inside a simulated distribution"_qs, 127);
    return distroDir(name);
}

// Runs argv (its program looked up on PATH, or program when given) in place of this process.
[[noreturn]] void execOrFail(const QStringList &argv, const QString &who,
                             const QString &program = QString()) {
    // Owns the bytes that raw points into, so it must stay alive and unchanged until the exec
    // call.
    QList<QByteArray> storage;
    for (const QString &a : argv)
        storage << a.toLocal8Bit();
    std::vector<char *> raw;
    for (QByteArray &s : storage)
        raw.push_back(s.data());
    raw.push_back(nullptr);
    // With a program given, argv's first word remains the name that the program sees, while the
    // file comes from the path: copyStub runs the real cp this way, still called "cp".
    if (program.isEmpty())
        ::execvp(raw[0], raw.data());
    else
        ::execv(QFile::encodeName(program).constData(), raw.data());
    // Reached only when exec failed, since a successful exec does not return.
    writeText(2,
              who + argv.first() + u": "_qs + QString::fromLocal8Bit(std::strerror(errno)) + u'\n');
    std::exit(errno == ENOENT ? 127 : 126);
}

// Changes the named distribution's entry of a state.
void editDistro(QJsonObject &state, const QString &name,
                const std::function<void(QJsonObject &)> &edit) {
    // JSON values are copies, so a change to d reaches the state only by being put back into the
    // array, and the array into the state. A name that matches no entry changes nothing.
    QJsonArray distros = state.value(u"distros").toArray();
    for (auto it = distros.begin(); it != distros.end(); ++it) {
        QJsonObject d = it->toObject();
        if (d.value(u"name").toString() == name)
            edit(d);
        *it = d;
    }
    state[u"distros"] = distros;
}

// Starts a stopped distribution: a cold start takes wsl.coldStartSeconds (real seconds). A
// command that comes while another one boots it waits for the same boot to end
// (distros[].bootingUntil, milliseconds since the epoch); a boot whose command was killed
// never ends, and the next command boots it anew.
void boot(const QString &name) {
    // Stays 0 when there is nothing to wait for. The sleep comes between two edits of the state,
    // not inside one, so that a second command can read bootingUntil while the first still waits.
    qint64 until = 0;
    editState([&](QJsonObject &s) {
        const double seconds = s.value(u"wsl").toObject().value(u"coldStartSeconds").toDouble(0);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const QJsonObject d = findDistro(s, name);
        if (d.value(u"state").toString() == u"Running"_qs || seconds <= 0)
            return;
        // With 3 seconds, a command at 10000 ms sets 13000. A second one at 11000 finds 13000
        // still ahead and waits the remaining 2000 ms. If the first was killed, a command at 14000
        // finds the time past and sets 17000.
        const qint64 booting = d.value(u"bootingUntil").toInteger();
        if (booting > now) { // another command's boot is still under way
            until = booting;
            return;
        }
        until = now + qint64(seconds * 1000.0);
        editDistro(s, name, [until](QJsonObject &entry) { entry[u"bootingUntil"] = until; });
    });
    if (until > 0)
        sleepMs(until - QDateTime::currentMSecsSinceEpoch());
    // WSL mounts the drives that are there as the distribution starts, and no later ones
    editState([&](QJsonObject &s) {
        // Every command that waited comes through here, and also one without a cold start. The
        // first to arrive sets Running and records the drives; later ones must leave that record
        // alone, or drives added since would be mounted.
        editDistro(s, name, [](QJsonObject &d) {
            if (d.value(u"state").toString() == u"Running"_qs)
                return; // another command's boot ended first
            d[u"state"] = u"Running"_qs;
            d.remove(u"bootingUntil"_qs);
            d[u"mountedDrives"] = QJsonArray::fromStringList(presentDrives());
        });
    });
}

// The drives mounted under /mnt of a running distribution. One that runs without a record (made
// Running by hand in state.json) mounts the drives there now, from now on.
QStringList mountedDrives(const QString &name) {
    const QJsonObject distro = findDistro(readState(), name);
    // Tests for the key and not for an empty list: an empty list is a valid record of a start
    // without drives.
    if (distro.contains(u"mountedDrives"))
        return distro.value(u"mountedDrives").toVariant().toStringList();
    QStringList letters;
    editState([&](QJsonObject &s) {
        editDistro(s, name, [&](QJsonObject &d) {
            // Checked again inside the edit, because another command may have made the record
            // since the read above. The letters are then taken from the entry, so both commands
            // use the same list.
            if (!d.contains(u"mountedDrives"))
                d[u"mountedDrives"] = QJsonArray::fromStringList(presentDrives());
            letters = d.value(u"mountedDrives").toVariant().toStringList();
        });
    });
    return letters;
}

} // namespace

// Does not return: it ends in exec or exits. The state is edited and the folders are made first,
// then come the mounts, the user, the environment and the directory, each step relying on the ones
// before it. With exec set, tail is split by Windows rules and run directly; otherwise bash
// interprets it.
void runInDistro(const QJsonObject &distro, const QString &user, bool exec, const QString &tail) {
    const QString name = distro.value(u"name").toString();
    const QString state = stateDir();
    const QString dir = distroDir(name);
    QString error;
    if (!ensureDistroTree(state, name, distro.value(u"versionId").toString(u"24.04"_qs), &error))
        fail(error);
    if (distro.value(u"state").toString() != u"Running"_qs)
        boot(name);

    // the distribution's own /mnt, with a mount point for each drive mounted at its start
    const QStringList drives = mountedDrives(name);
    // The mount points have to be there before the drives are mounted, since bindMount skips an
    // optional target that is missing.
    for (const QString &letter : drives) {
        if (!QDir().mkpath(dir + u"/mnt/"_qs + letter))
            fail(u"cannot create the mount point of drive "_qs + letter);
    }

    // Remembered as a path, to be entered again after the mounts. A working directory stays tied
    // to the folder it was opened in, so without the later chdir the command could still stand in
    // a folder of the host that is now covered.
    const QString cwd = QDir::currentPath();
    enterPrivateMountNamespace();
    // the host's alternatives (links to the host's programs), read-only, inside the distro's etc
    const QString alternatives = dir + u"/etc/alternatives"_qs;
    // Must come before the mount over /etc, which hides the host's alternatives. That mount is
    // recursive and so carries this one along into the new /etc.
    bindMount(u"/etc/alternatives"_qs, QFile::encodeName(alternatives).constData(), false);
    // Linux ignores the read-only flag when a bind mount is first made, so it takes this second
    // call, a remount, to apply it.
    if (QFileInfo::exists(u"/etc/alternatives"_qs) &&
        ::mount(nullptr, QFile::encodeName(alternatives).constData(), nullptr,
                MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        fail(u"cannot make the alternatives read-only: "_qs +
             QString::fromLocal8Bit(std::strerror(errno)));
    bindMount(dir + u"/etc"_qs, "/etc", true);
    bindMount(dir + u"/root"_qs, "/root", true);
    bindMount(dir + u"/mnt"_qs, "/mnt", true);
    // Comes after the mount over /mnt, because these points lie inside the distribution's own mnt
    // folder.
    for (const QString &letter : drives) {
        // a drive taken away since (its folder gone) leaves its empty mount point
        const QByteArray point = QFile::encodeName(u"/mnt/"_qs + letter);
        bindMount(state + u"/drives/"_qs + letter, point.constData(), false);
    }
    bindMount(dir + u"/usr/local/bin"_qs, "/usr/local/bin", false);
    bindMount(dir + u"/usr/share/keyrings"_qs, "/usr/share/keyrings", false);

    // from here on the distribution's own /etc/passwd answers
    const passwd *pw = ::getpwnam(user.toLocal8Bit().constData());
    if (!pw) {
        wslMessage(1, wslText(WslText::UserNotFound));
        std::exit(255); // wsl.exe's -1
    }
    // pw points to storage that getpwnam reuses, and its fields are read until the environment is
    // set, so no other passwd lookup may come in between.
    const QString home = QString::fromLocal8Bit(pw->pw_dir);
    if (pw->pw_uid != ::getuid()) {
        // The order matters: groups and gid change first, because after setuid to an ordinary user
        // the process may no longer change them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0)
            fail(u"cannot switch to user "_qs + user);
    }

    // ORVANE_SIM_ACCOUNT: the Windows account whose distribution this is (its VM is its own)
    const QByteArray keep[] = {"TERM", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS",
                               "ORVANE_SIM_ACCOUNT"};
    // Copies of the few variables that survive clearenv. The command sees these and the ones set
    // below, and nothing else of the caller's environment.
    QList<QPair<QByteArray, QByteArray>> env;
    for (const QByteArray &name : keep) {
        if (qEnvironmentVariableIsSet(name.constData()))
            env.append({name, qgetenv(name.constData())});
    }
    ::clearenv();
    for (const auto &[key, value] : env)
        ::setenv(key.constData(), value.constData(), 1);
    ::setenv("HOME", home.toLocal8Bit().constData(), 1);
    ::setenv("USER", pw->pw_name, 1);
    ::setenv("LOGNAME", pw->pw_name, 1);
    ::setenv("SHELL", pw->pw_shell, 1);
    ::setenv("LANG", "C.UTF-8", 1);
    ::setenv("PATH",
             QFile::encodeName(distroStubDir(dir) +
                               u":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"_qs)
                 .constData(),
             1);
    ::setenv("WSL_DISTRO_NAME", name.toLocal8Bit().constData(), 1);
    ::setenv("ORVANE_SIM_STATE", QFile::encodeName(state).constData(), 1);

    // Resolves the path within the new mounts. If it does not exist there or may not be entered,
    // the command starts in the user's home.
    if (::chdir(QFile::encodeName(cwd).constData()) != 0)
        (void)!::chdir(pw->pw_dir);

    if (exec)
        execOrFail(winSplitCommandLine(tail), u"execvpe("_qs);
    // An empty tail starts bash without arguments, reading from standard input; otherwise the
    // whole tail is one -c script, so quotes, variables and pipes are bash's to interpret.
    const QStringList shell = tail.isEmpty() ? QStringList{u"/bin/bash"_qs}
                                             : QStringList{u"/bin/bash"_qs, u"-c"_qs, tail};
    execOrFail(shell, QString());
}

// ---------------------------------------------------------------------------------------------
// Stubs

namespace {

// Skips sudo's options and runs the rest in place of this process, without changing the user. For
// "-u root apt update", i goes from 0 to 2 and "apt update" runs, looked up on the PATH, where the
// stubs come first.
int sudo(const QStringList &args) {
    static const QStringList withValue = {u"-u"_qs, u"-g"_qs, u"-C"_qs, u"-D"_qs,
                                          u"-p"_qs, u"-U"_qs, u"-r"_qs, u"-t"_qs};
    qsizetype i = 0;
    while (i < args.size() && args.at(i).startsWith(u'-')) {
        if (args.at(i) == u"--"_qs) {
            ++i;
            break;
        }
        i += withValue.contains(args.at(i)) ? 2 : 1;
    }
    // i can pass the end: "-u" alone moves it to 2 with one argument, hence the comparison with
    // >=.
    if (i >= args.size()) {
        writeText(2, u"usage: sudo [-u user] command [arg ...]\n"_qs);
        return 1;
    }
    execOrFail(args.mid(i), u"sudo: "_qs);
}

// Keeps the order, so callers can take the first word as the command and the rest as packages:
// "install -y gridloom" gives install and gridloom.
QStringList operands(const QStringList &args) {
    QStringList out;
    for (const QString &a : args) {
        if (!a.startsWith(u'-'))
            out << a;
    }
    return out;
}

// Only gridloom has an effect, by way of its link in the distribution's tree; other packages yield
// just text on install, and nothing on remove or purge. Commands not handled here succeed
// silently, as does a call without one, since value(0) is then empty.
int apt(const QString &tool, const QStringList &args) {
    if (tool == u"apt"_qs)
        writeText(2, u"\nWARNING: apt does not have a stable CLI interface. Use with caution in "
                     "scripts.\n\n"_qs);
    const QStringList words = operands(args);
    const QString command = words.value(0);
    const QStringList packages = words.mid(1);
    const QString dir = currentDistroDir();
    // Looks at the link itself, so the client counts as installed even if the link's target is
    // gone.
    const bool installed = QFileInfo(nodeClientLink(dir)).isSymLink();
    if (command == u"update"_qs) {
        writeText(1, u"Hit:1 https://packages.sim.invalid/ubuntu noble InRelease\n"
                     "Reading package lists... Done\n"_qs);
        return 0;
    }
    if (command == u"install"_qs || command == u"remove"_qs || command == u"purge"_qs) {
        const bool onlyUpgrade = args.contains(u"--only-upgrade"_qs);
        QString out = u"Reading package lists... Done\nBuilding dependency tree... Done\n"_qs;
        for (const QString &package : packages) {
            // Cuts off a requested version: "gridloom=1.4.2" is treated as gridloom, and the
            // version is not compared.
            const QString base = package.section(u'=', 0, 0);
            if (command != u"install"_qs) {
                if (base == u"gridloom"_qs && installed) {
                    setNodeClientLink(stateDir(), dir, false);
                    out +=
                        u"Removing gridloom (%1) ...\n"_qs.arg(QLatin1String(kNodeClientVersion));
                }
            } else if (base != u"gridloom"_qs) {
                out += u"Setting up %1 ...\n"_qs.arg(package);
            } else if (installed) {
                out += u"gridloom is already the newest version (%1).\n"_qs.arg(
                    QLatin1String(kNodeClientVersion));
            } else if (onlyUpgrade) {
                out += u"Skipping gridloom, it is not installed and only upgrades are "
                       "requested.\n"_qs;
            } else {
                setNodeClientLink(stateDir(), dir, true);
                out += u"Setting up gridloom (%1) ...\n"_qs.arg(QLatin1String(kNodeClientVersion));
            }
        }
        writeText(1, out);
        return 0;
    }
    return 0;
}

// Answers only "policy". A list in apt.policy of the state replaces the built-in versions of that
// package.
int aptCache(const QStringList &args) {
    const QStringList words = operands(args);
    if (words.value(0) != u"policy"_qs)
        return 0;
    const QJsonObject overrides = readState().value(u"apt").toObject().value(u"policy").toObject();
    QString out;
    for (const QString &package : words.mid(1)) {
        QStringList versions;
        if (overrides.contains(package)) {
            for (const QJsonValue &v : overrides.value(package).toArray())
                versions << v.toString();
        } else if (package == u"containerd"_qs) {
            versions = {u"2.0.5-0ubuntu1~24.04.1"_qs, u"1.7.28-0ubuntu1~24.04.1"_qs,
                        u"1.7.12-0ubuntu4"_qs};
        } else if (package.startsWith(u"nvidia-container-toolkit"_qs)) {
            versions = {u"1.18.0-1"_qs, u"1.17.8-1"_qs, u"1.17.4-1"_qs};
        } else {
            versions = {u"1.0.0-1"_qs};
        }
        // The first version listed is the candidate, so lists go from newest to oldest. An
        // override with an empty list gives the candidate "(none)" and an empty table.
        out += package + u":\n  Installed: (none)\n  Candidate: "_qs +
               versions.value(0, u"(none)"_qs) + u"\n  Version table:\n"_qs;
        for (const QString &v : versions) {
            out += u"     "_qs + v +
                   u" 500\n        500 https://packages.sim.invalid/ubuntu "
                   "noble/main amd64 Packages\n"_qs;
        }
    }
    writeText(1, out);
    return 0;
}

// Prints the confirmation only; no hold is recorded, so the apt stub does not know of it.
int aptMark(const QStringList &args) {
    const QStringList words = operands(args);
    QString out;
    for (const QString &package : words.mid(1)) {
        if (words.value(0) == u"hold"_qs)
            out += package + u" set on hold.\n"_qs;
        else if (words.value(0) == u"unhold"_qs)
            out += u"Canceled hold on "_qs + package + u".\n"_qs;
    }
    writeText(1, out);
    return 0;
}

// Fetches nothing: the body is made up from the URL alone. Other options are ignored, and the last
// URL given counts.
int curl(const QStringList &args) {
    QString url;
    QString output;
    for (qsizetype i = 0; i < args.size(); ++i) {
        // The increment also steps over the option's value. If the value is missing, value() gives
        // an empty string and the body goes to standard output.
        if (args.at(i) == u"-o"_qs || args.at(i) == u"--output"_qs)
            output = args.value(++i);
        else if (args.at(i).startsWith(u"http://"_qs) || args.at(i).startsWith(u"https://"_qs))
            url = args.at(i);
    }
    QByteArray body;
    // Tested before the key check, so a list whose URL contains "key" is still a list. BASE/x.list
    // yields "deb BASE/ $(ARCH) /", with $(ARCH) left as literal text.
    if (url.endsWith(u".list"_qs)) {
        // a list of package sources that lives beside the packages
        body = "deb " + url.left(url.lastIndexOf(u'/') + 1).toUtf8() + "$(ARCH) /\n";
    } else if (url.contains(u"key"_qs, Qt::CaseInsensitive) ||
               url.contains(u"gpg"_qs, Qt::CaseInsensitive)) {
        body = "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmQINBFsimulated\n"
               "-----END PGP PUBLIC KEY BLOCK-----\n";
    }
    // A URL that matches neither case has an empty body and still succeeds; with -o it leaves an
    // empty file.
    if (output.isEmpty()) {
        writeAll(1, body);
        return 0;
    }
    QFile file(output);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        writeText(2, u"curl: (23) Failure writing output to destination\n"_qs);
        return 23;
    }
    file.write(body);
    return 0;
}

// Only --dearmor does anything: it puts a marker line before the input and does not decode it.
// Other calls succeed without reading standard input.
int gpg(const QStringList &args) {
    QString output;
    bool yes = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args.at(i) == u"-o"_qs || args.at(i) == u"--output"_qs)
            output = args.value(++i);
        else if (args.at(i) == u"--yes"_qs)
            yes = true;
    }
    if (!args.contains(u"--dearmor"_qs))
        return 0;
    QFile in;
    (void)in.open(stdin, QIODevice::ReadOnly);
    const QByteArray armored = in.readAll();
    if (output.isEmpty()) {
        writeAll(1, "simulated keyring\n" + armored);
        return 0;
    }
    // An existing keyring is replaced only with --yes; without it the file is left as it was and
    // the exit code is 2.
    if (QFileInfo::exists(output) && !yes) {
        writeText(2, u"gpg: cannot open '%1': File exists\n"_qs.arg(output));
        return 2;
    }
    QFile file(output);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        writeText(2, u"gpg: can't create '%1': %2\n"_qs.arg(output, file.errorString()));
        return 2;
    }
    file.write("simulated keyring\n" + armored);
    return 0;
}

// Adds up its operands as the GNU sleep does: "1m 30" is 60 + 30 = 90 seconds. All of them are
// checked before the wait, so a bad one fails at once.
int sleep(const QStringList &args) {
    double seconds = 0;
    for (const QString &a : args) {
        static const QHash<QChar, double> units = {
            {u's', 1}, {u'm', 60}, {u'h', 3600}, {u'd', 86400}};
        QString number = a;
        double unit = 1;
        if (!a.isEmpty() && units.contains(a.back())) {
            unit = units.value(a.back());
            number.chop(1);
        }
        bool ok = false;
        const double value = number.toDouble(&ok);
        if (!ok || value < 0) {
            writeText(2, u"sleep: invalid time interval '%1'\n"_qs.arg(a));
            return 1;
        }
        seconds += value * unit;
    }
    if (args.isEmpty()) {
        writeText(2, u"sleep: missing operand\n"_qs);
        return 1;
    }
    scaledSleep(seconds);
    return 0;
}

// The real program of a name, on PATH after the stubs.
QString realProgram(const QString &name) {
    // The stub folder is left out of the search because it is first on the PATH: the cp stub would
    // otherwise find itself and start itself over and over.
    const QString stubs = QFileInfo(distroStubDir(currentDistroDir())).absoluteFilePath();
    QStringList dirs;
    for (const QString &dir : qEnvironmentVariable("PATH").split(u':', Qt::SkipEmptyParts)) {
        if (QFileInfo(dir).absoluteFilePath() != stubs)
            dirs << dir;
    }
    const QString found = QStandardPaths::findExecutable(name, dirs);
    if (found.isEmpty())
        fail(name + u": not found after the stubs"_qs, 127);
    return found;
}

// cp: the real cp. With the fault "partialCopy" it copies as the real cp does, then cuts the
// copy's last file (by path) to half its size and fails as cp does on a full disk: a copy that
// broke off midway, whatever it left behind.
int copyStub(const QStringList &args, bool partial) {
    const QString real = realProgram(u"cp"_qs);
    if (!partial)
        execOrFail(QStringList{u"cp"_qs} + args, QString(), real);
    const QStringList paths = operands(args);
    if (paths.size() < 2) {
        writeText(2, u"cp: missing destination file operand\n"_qs);
        return 1;
    }
    const QString target = paths.last();
    // Worked out before the copy, since cp may create the target folder. For "cp -r a b" the copy
    // is b/a if b is a folder already, else b itself.
    const QString copied =
        QFileInfo(target).isDir() ? target + u'/' + QFileInfo(paths.first()).fileName() : target;
    // The real cp runs in a child here, because exec would replace this process and nobody would
    // be left to cut the file.
    const pid_t child = ::fork();
    if (child == 0)
        execOrFail(QStringList{u"cp"_qs} + args, QString(), real);
    int status = 0;
    // If the real cp fails by itself, its own message stands and nothing is cut.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return 1;
    QStringList files;
    if (QFileInfo(copied).isDir()) {
        QDirIterator it(copied, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
    } else if (QFileInfo(copied).isFile()) {
        files << copied;
    }
    // Folders are listed in no fixed order; sorting makes the same file the last one on each run.
    // A file of 1001 bytes is cut to 500.
    files.sort();
    if (!files.isEmpty()) {
        QFile last(files.last());
        (void)last.resize(last.size() / 2);
    }
    writeText(2, u"cp: error writing '%1': No space left on device\n"_qs.arg(
                     files.isEmpty() ? copied : files.last()));
    return 1;
}

} // namespace

// The call is logged before the faults apply, so one that a fault ends is in the log too. The
// returned fault is needed for partialCopy, which copyStub carries out itself.
int distroStubMain(const QString &name, const QStringList &args) {
    appendLog(name, args);
    const QJsonObject fault = applyFaults(name, args);
    if (name == u"cp"_qs)
        return copyStub(args, fault.value(u"partialCopy").toBool());
    if (name == u"sudo"_qs)
        return sudo(args);
    if (name == u"apt"_qs || name == u"apt-get"_qs)
        return apt(name, args);
    if (name == u"apt-cache"_qs)
        return aptCache(args);
    if (name == u"apt-mark"_qs)
        return aptMark(args);
    if (name == u"curl"_qs)
        return curl(args);
    if (name == u"gpg"_qs)
        return gpg(args);
    if (name == u"sleep"_qs)
        return sleep(args);
    // With arguments it becomes that command; without, it prints a fixed bus address and pid, and
    // no bus is started.
    if (name == u"dbus-launch"_qs) {
        if (!args.isEmpty())
            execOrFail(args, u"dbus-launch: "_qs);
        writeText(1, u"DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/dbus-simulated\n"
                     "DBUS_SESSION_BUS_PID=1\n"_qs);
        return 0;
    }
    // Any unit counts as active and enabled, whichever is named; other subcommands succeed without
    // output.
    if (name == u"systemctl"_qs) {
        if (args.value(0) == u"is-active"_qs)
            writeText(1, u"active\n"_qs);
        else if (args.value(0) == u"is-enabled"_qs)
            writeText(1, u"enabled\n"_qs);
        return 0;
    }
    return 0;
}
