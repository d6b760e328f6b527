// The simulated wsl.exe.
//
// Like the real tool it works on the raw Windows command line: it rebuilds that line from its
// argument vector with the standard quoting (or takes it verbatim from the simulated PowerShell),
// takes its own options off the front, where an option value ends at the first blank and quotes
// mean nothing, and hands the rest unchanged to bash inside the distribution as `bash -c TAIL`.
//
// Its own messages are UTF-16LE without byte-order mark (UTF-8 when WSL_UTF8=1 is set), lines
// ending in CRLF, as wsl.exe prints them. Errors go to standard output, as wsl.exe prints them,
// and end it with exit code -1; only the inbox wsl.exe of a PC without WSL exits with 1. Exit
// code -1 of wsl.exe cannot be a POSIX exit status; the simulator exits with 255 instead (the
// low byte of 0xFFFFFFFF), which the application's platform layer reads back as -1.

#include "simcore.h"
#include "tools.h"
#include "wincmdline.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include <optional>
#include <sys/stat.h>

using namespace winsim;

// Turns one raw wsl.exe command line into either a management command on the JSON state or a Linux
// command run in a distribution. wslMain puts the line into a RawWords reader, picks a handler
// from the first word, and passes the reader on so that the handler continues where wslMain
// stopped. Handlers that only report use the state read at the start, while those that change
// something do it inside editState. Text goes out through a few helpers that choose the encoding
// by output target and WSL_UTF8, and handlers return the exit code.
bool wslUtf8() {
    return qgetenv("WSL_UTF8") == "1";
}

// wsl.exe writes UTF-16LE (or UTF-8) into pipes and files, but plain text into a console: in a
// simulated window (whose console is console.log) its messages stay readable.
bool isWslConsole(int fd) {
    // The struct keyword is needed because stat also names a function.
    struct stat out {};
    struct stat console {};
    // Device and inode together identify a file, so the descriptor counts as the console even
    // though it was opened separately. If either call fails, for example because console.log does
    // not exist, the answer is false and the output is treated as a pipe or file.
    return ::fstat(fd, &out) == 0 &&
           ::stat(QFile::encodeName(statePath(u"console.log"_qs)).constData(), &console) == 0 &&
           out.st_dev == console.st_dev && out.st_ino == console.st_ino;
}

// The encoding is chosen anew for each call and for the given descriptor, so text for a window
// stays readable while the same text sent to a pipe becomes UTF-16LE. WSL_UTF8 counts only when
// its value is exactly "1".
void wslMessage(int fd, const QString &text) {
    writeAll(fd, isWslConsole(fd) || wslUtf8() ? text.toUtf8() : utf16le(text));
}

namespace {

// Handlers return this where the real tool would end with -1, since a POSIX exit status holds only
// 0 to 255.
constexpr int kExitMinusOne = 255;

// Takes the same console and UTF-8 decision as wslMessage but leaves the other case to
// wslListingBytes, which also gets the state. It tests descriptor 1, so its result must be written
// to descriptor 1 too, as list() does.
QByteArray wslListing(const QJsonObject &state, const QString &text) {
    return isWslConsole(1) || wslUtf8() ? text.toUtf8() : wslListingBytes(state, text);
}

void message(int fd, const QString &text) {
    wslMessage(fd, text);
}

int invalidArgument(const QString &argument, bool withErrorCode = true) {
    message(
        1, wslText(WslText::InvalidCommandLine, {argument, u"wsl.exe"_qs}) +
               (withErrorCode ? wslText(WslText::ErrorCode, {u"Wsl/E_INVALIDARG"_qs}) : QString()));
    return kExitMinusOne;
}

// The inbox wsl.exe of a PC without the Store WSL: its install help, always in UTF-16LE.
int notInstalled() {
    const QString text = wslText(WslText::NotInstalled);
    writeAll(1, isWslConsole(1) ? text.toUtf8() : utf16le(text));
    return 1;
}

int noDistributions() {
    message(1, wslText(WslText::NoDistributions));
    return kExitMinusOne;
}

int distroNotFound() {
    message(1, wslText(WslText::DistroNotFound) +
                   wslText(WslText::ErrorCode, {u"Wsl/Service/WSL_E_DISTRO_NOT_FOUND"_qs}));
    return kExitMinusOne;
}

// Only the exact value "enabled" counts. A missing entry, "disabled" and "pending" all give false,
// so a component that install() has just requested is not usable yet.
bool featureEnabled(const QJsonObject &state, const QString &feature) {
    return state.value(u"features").toObject().value(feature).toString() == u"enabled"_qs;
}

// WSL needs both components here: run() refuses to start a command and install() adds no
// distribution until both are enabled.
bool featuresReady(const QJsonObject &state) {
    return featureEnabled(state, u"VirtualMachinePlatform"_qs) &&
           featureEnabled(state, u"Microsoft-Windows-Subsystem-Linux"_qs);
}

int vmPlatformMissing() {
    message(1, wslText(WslText::EnableVirtualization) +
                   wslText(WslText::ErrorCode, {u"Wsl/Service/CreateInstance/CreateVm/HCS/"
                                                "HCS_E_HYPERV_NOT_INSTALLED"_qs}));
    return kExitMinusOne;
}

// Option words at the front of the raw command line: a word ends at the first blank or tab.
class RawWords {
public:
    // Keeps its own copy of the line, so the reader does not depend on the caller's string.
    explicit RawWords(const QString &line) : _line(line) {}

    // Gives the next word, or nothing at the end of the line. For "-d Ubuntu ls" three calls
    // return "-d", "Ubuntu" and "ls", and the last one leaves _start at 10, where the Linux
    // command begins. Quotes are ordinary characters: in -d "My Distro" the value is "My with its
    // opening quote, and Distro" is the next word.
    std::optional<QString> next() {
        _skipBlanks();
        if (_pos >= _line.size())
            return std::nullopt;
        // Set only when a word was found. After a call that returns nothing, fromLastWord() still
        // starts at the previous word, or at the start of the line if there was none.
        _start = _pos;
        while (_pos < _line.size() && !_isBlank(_line.at(_pos)))
            ++_pos;
        return _line.mid(_start, _pos - _start);
    }
    // The raw text from the word that next() returned last.
    QString fromLastWord() const { return _line.mid(_start); }
    // The raw text after the word that next() returned last, leading blanks skipped.
    QString rest() {
        // Moves the reader past the blanks, which is why rest() is not const. Blanks further on,
        // including those at the end, stay in the result.
        _skipBlanks();
        return _line.mid(_pos);
    }

private:
    static bool _isBlank(QChar c) { return c == u' ' || c == u'\t'; }
    void _skipBlanks() {
        while (_pos < _line.size() && _isBlank(_line.at(_pos)))
            ++_pos;
    }

    QString _line;
    qsizetype _pos = 0;
    qsizetype _start = 0;
};

// Two passes put the default first and keep the stored order within each group: with B as default,
// A, B, C becomes B, A, C. Without a default the order does not change.
QJsonArray distrosDefaultFirst(const QJsonObject &state) {
    QJsonArray ordered;
    const QJsonArray all = state.value(u"distros").toArray();
    for (const QJsonValue &v : all) {
        if (v.toObject().value(u"default").toBool())
            ordered.append(v);
    }
    for (const QJsonValue &v : all) {
        if (!v.toObject().value(u"default").toBool())
            ordered.append(v);
    }
    return ordered;
}

// A distribution without a stored state counts as not running, matching the "Stopped" that the
// verbose listing shows for it.
bool isRunning(const QJsonObject &distro) {
    return distro.value(u"state").toString() == u"Running"_qs;
}

int list(RawWords &words, const QJsonObject &state) {
    bool quiet = false, verbose = false, running = false;
    while (const auto word = words.next()) {
        if (*word == u"--quiet"_qs || *word == u"-q"_qs)
            quiet = true;
        else if (*word == u"--verbose"_qs || *word == u"-v"_qs)
            verbose = true;
        else if (*word == u"--running"_qs)
            running = true;
        else if (*word == u"--all"_qs)
            continue;
        else
            return invalidArgument(*word);
    }
    const QJsonArray distros = distrosDefaultFirst(state);
    QString out;
    if (verbose) {
        // wsl.exe lists every distribution here, running or not
        if (distros.isEmpty())
            return noDistributions();
        qsizetype longest = 4; // "NAME"
        for (const QJsonValue &v : distros)
            longest = qMax(longest, v.toObject().value(u"name").toString().size());
        const qsizetype width = longest + 4;
        out += u"  "_qs + u"NAME"_qs.leftJustified(width) + u"STATE"_qs.leftJustified(16) +
               u"VERSION\r\n"_qs;
        for (const QJsonValue &v : distros) {
            const QJsonObject d = v.toObject();
            out += (d.value(u"default").toBool() ? u"* "_qs : u"  "_qs) +
                   d.value(u"name").toString().leftJustified(width) +
                   d.value(u"state").toString(u"Stopped"_qs).leftJustified(16) +
                   QString::number(d.value(u"version").toInt(2)) + u"\r\n"_qs;
        }
        writeAll(1, wslListing(state, out));
        return 0;
    }
    QJsonArray shown;
    for (const QJsonValue &v : distros) {
        if (!running || isRunning(v.toObject()))
            shown.append(v);
    }
    if (running && shown.isEmpty()) {
        if (!quiet) {
            message(1, wslText(WslText::NoRunningDistributions));
            return kExitMinusOne;
        }
        // nothing: exit 0 from recent WSL releases, -1 from older ones
        return wslNoneRunningExitCode(state);
    }
    if (quiet) {
        for (const QJsonValue &v : shown)
            out += v.toObject().value(u"name").toString() + u"\r\n"_qs;
    } else {
        if (shown.isEmpty())
            return noDistributions();
        out += u"Windows Subsystem for Linux Distributions:\r\n"_qs;
        for (const QJsonValue &v : shown) {
            const QJsonObject d = v.toObject();
            out += d.value(u"name").toString() +
                   (d.value(u"default").toBool() ? u" (Default)"_qs : QString()) + u"\r\n"_qs;
        }
    }
    writeAll(1, wslListing(state, out));
    return 0;
}

// Always exit code 0: the default distribution (when there is one) and version, then a note for
// each optional component that is missing (a pending one is not there until the restart).
int status(const QJsonObject &state) {
    QString out;
    const QString def = defaultDistroName(state);
    if (!def.isEmpty())
        out += wslText(WslText::StatusDefaultDistribution, {def});
    out += wslText(
        WslText::StatusDefaultVersion,
        {QString::number(state.value(u"wsl").toObject().value(u"defaultVersion").toInt(2))});
    if (!featureEnabled(state, u"Microsoft-Windows-Subsystem-Linux"_qs))
        out += wslText(WslText::Wsl1NotSupported);
    if (!featureEnabled(state, u"VirtualMachinePlatform"_qs))
        out += wslText(WslText::EnableVirtualization);
    message(1, out);
    return 0;
}

// Both argument checks come before the edit, so a wrong command line changes nothing.
int setDefault(RawWords &words) {
    const auto name = words.next();
    if (!name)
        return invalidArgument(u"--set-default"_qs);
    if (const auto extra = words.next())
        return invalidArgument(*extra);
    // Carries the result out of the edit, so the message can be chosen after the state has been
    // dealt with.
    bool found = false;
    editState([&](QJsonObject &state) {
        found = !findDistro(state, *name).isEmpty();
        if (!found)
            return;
        QJsonArray distros = state.value(u"distros").toArray();
        // The flag is rewritten on each entry, not just set on the chosen one, so the former
        // default loses it in the same edit. toObject() gives a copy, so the changed object has to
        // be stored back through the iterator.
        for (auto it = distros.begin(); it != distros.end(); ++it) {
            QJsonObject d = it->toObject();
            d[u"default"] = d.value(u"name").toString() == *name;
            *it = d;
        }
        state[u"distros"] = distros;
    });
    if (!found)
        return distroNotFound();
    message(1, u"The operation completed successfully.\r\n"_qs);
    return 0;
}

// Accepts only the words 1 and 2, which also makes the later toInt() certain to succeed. Existing
// distributions keep their version; the new value is used when install() adds one.
int setDefaultVersion(RawWords &words) {
    const auto version = words.next();
    // With no word at all the message names the option itself, otherwise the refused value.
    if (!version || (*version != u"1"_qs && *version != u"2"_qs))
        return invalidArgument(version.value_or(u"--set-default-version"_qs));
    if (const auto extra = words.next())
        return invalidArgument(*extra);
    editState([&](QJsonObject &state) {
        QJsonObject wsl = state.value(u"wsl").toObject();
        wsl[u"defaultVersion"] = version->toInt();
        state[u"wsl"] = wsl;
    });
    message(1, u"For information on key differences with WSL 2 please visit the WSL "
               "documentation.\r\nThe operation completed successfully.\r\n"_qs);
    return 0;
}

// Also installs WSL where it is missing, which is why wslMain calls it before its check for an
// installed WSL. Optional components and distributions are left alone.
int update(RawWords &words) {
    while (const auto word = words.next()) {
        if (*word != u"--pre-release"_qs && *word != u"--web-download"_qs)
            return invalidArgument(*word);
    }
    bool wasInstalled = false;
    editState([&](QJsonObject &state) {
        QJsonObject wsl = state.value(u"wsl").toObject();
        // Must be read before the next line overwrites it, as the message depends on the earlier
        // value.
        wasInstalled = wsl.value(u"installed").toBool();
        wsl[u"installed"] = true;
        state[u"wsl"] = wsl;
    });
    if (wasInstalled) {
        message(1, u"Checking for updates.\r\nThe most recent version of Windows Subsystem for "
                   "Linux is already installed.\r\n"_qs);
    } else {
        message(1, u"Downloading: Windows Subsystem for Linux\r\nInstalling: Windows Subsystem "
                   "for Linux\r\nWindows Subsystem for Linux has been installed.\r\n"_qs);
    }
    return 0;
}

// Takes the first "-digits.digits" in the name: Ubuntu-22.04 gives 22.04. A name without one, such
// as Ubuntu or Ubuntu-22, gives 24.04.
QString versionIdOf(const QString &distroName) {
    static const QRegularExpression versioned(u"-(\\d+\\.\\d+)"_qs);
    const auto match = versioned.match(distroName);
    return match.hasMatch() ? match.captured(1) : u"24.04"_qs;
}

// Works in stages, each needing the one before: WSL itself, then the optional components, then a
// distribution. When components are missing it stops after the second stage, so a distribution
// named with -d is not added and the command has to be run again once they are enabled.
int install(RawWords &words) {
    QString name;
    bool noDistribution = false;
    while (const auto word = words.next()) {
        if (*word == u"--pre-release"_qs || *word == u"--no-launch"_qs ||
            *word == u"--web-download"_qs)
            continue;
        if (*word == u"--no-distribution"_qs) {
            noDistribution = true;
        } else if (*word == u"-d"_qs || *word == u"--distribution"_qs) {
            // The value is taken as the next word whatever it looks like, so "-d --no-launch" asks
            // for a distribution called --no-launch.
            const auto value = words.next();
            if (!value)
                return invalidArgument(*word);
            name = *value;
        } else {
            return invalidArgument(*word);
        }
    }
    QString out;
    bool added = false;
    QString addedVersionId;
    // Checks and changes share one edit, so they see the same state. The text is collected in out
    // and printed afterwards, and added and addedVersionId tell the code below whether files are
    // needed.
    const QJsonObject state = editState([&](QJsonObject &state) {
        QJsonObject wsl = state.value(u"wsl").toObject();
        if (!wsl.value(u"installed").toBool()) {
            out += u"Installing: Windows Subsystem for Linux\r\nWindows Subsystem for Linux has "
                   "been installed.\r\n"_qs;
        }
        // Stored before the component check, so WSL counts as installed even when the function
        // stops there to wait for the restart.
        wsl[u"installed"] = true;
        state[u"wsl"] = wsl;
        if (!featuresReady(state)) {
            // wsl --install enables the missing optional components; they work after a restart
            QJsonObject features = state.value(u"features").toObject();
            for (const QString &feature :
                 {u"VirtualMachinePlatform"_qs, u"Microsoft-Windows-Subsystem-Linux"_qs}) {
                // Only "disabled" moves to "pending". A component that is enabled or already
                // pending keeps its value, so a second run before the restart prints just the
                // restart note.
                if (features.value(feature).toString() == u"disabled"_qs) {
                    features[feature] = u"pending"_qs;
                    out += u"Installing: "_qs + feature + u"\r\n"_qs + feature +
                           u" has been installed.\r\n"_qs;
                }
            }
            state[u"features"] = features;
            out += u"The requested operation is successful. Changes will not be effective until "
                   "the system is rebooted.\r\n"_qs;
            return;
        }
        if (noDistribution)
            return;
        QJsonArray distros = state.value(u"distros").toArray();
        if (name.isEmpty()) {
            // A plain --install adds Ubuntu only when there is no distribution yet. To add a
            // further one, the name must be given.
            if (!distros.isEmpty())
                return; // a distribution is there already
            name = u"Ubuntu"_qs;
        } else if (!findDistro(state, name).isEmpty()) {
            out += name + u" is already installed.\r\n"_qs;
            return;
        }
        addedVersionId = versionIdOf(name);
        QJsonObject distro;
        distro[u"name"] = name;
        distro[u"version"] = wsl.value(u"defaultVersion").toInt(2);
        distro[u"state"] = u"Stopped"_qs;
        // The new entry becomes the default only if there is none so far. The state still holds
        // the old list here, because distros is a copy that is stored below.
        distro[u"default"] = defaultDistroName(state).isEmpty();
        distro[u"versionId"] = addedVersionId;
        distros.append(distro);
        state[u"distros"] = distros;
        added = true;
        out += u"Installing: "_qs + name + u"\r\n"_qs + name + u" has been installed.\r\n"_qs;
    });
    Q_UNUSED(state);
    // The file tree is made only for an entry added by this call; the early returns above leave
    // added false.
    if (added) {
        QString error;
        if (!ensureDistroTree(stateDir(), name, addedVersionId, &error))
            fail(error);
    }
    message(1, out);
    return 0;
}

// An empty name means all distributions, as --shutdown needs. It does not report an unknown name,
// so terminate() checks that first.
void stopDistros(const QString &only) {
    editState([&](QJsonObject &state) {
        QJsonArray distros = state.value(u"distros").toArray();
        // The default's name is needed after the loop to decide whether the node stops as well.
        const QString def = defaultDistroName(state);
        for (auto it = distros.begin(); it != distros.end(); ++it) {
            QJsonObject d = it->toObject();
            if (only.isEmpty() || d.value(u"name").toString() == only) {
                d[u"state"] = u"Stopped"_qs;
                // The boot time and the mounted drives belong to the running session, so they are
                // dropped with it and do not carry over to the next start.
                d.remove(u"bootingUntil"_qs);
                d.remove(u"mountedDrives"_qs);
            }
            *it = d;
        }
        state[u"distros"] = distros;
        if (only.isEmpty() || only == def) {
            // the node runs inside the default distribution and stops with it
            QJsonObject node = state.value(u"node").toObject();
            node[u"running"] = false;
            state[u"node"] = node;
        }
    });
}

// Stopping a distribution that is not running succeeds too, since only its existence is checked.
int terminate(RawWords &words, const QJsonObject &state) {
    const auto name = words.next();
    if (!name)
        return invalidArgument(u"--terminate"_qs);
    if (findDistro(state, *name).isEmpty())
        return distroNotFound();
    stopDistros(*name);
    message(1, u"The operation completed successfully.\r\n"_qs);
    return 0;
}

int help() {
    message(1, u"Usage: wsl.exe [Argument] [Options...] [CommandLine]\r\n\r\n"
               "Arguments for running Linux binaries:\r\n"
               "    --exec, -e <CommandLine>  Execute the command without the Linux shell.\r\n"
               "    --distribution, -d <Distro>\r\n    --user, -u <UserName>\r\n"
               "    --  Pass the remaining command line as is.\r\n\r\n"
               "Arguments for managing WSL:\r\n"
               "    --install, --update, --shutdown, --status, --version\r\n"
               "    --list, -l [--quiet|-q] [--verbose|-v] [--running]\r\n"
               "    --set-default, -s <Distro>\r\n    --set-default-version <Version>\r\n"
               "    --terminate, -t <Distro>\r\n"_qs);
    return 0;
}

// Reads options until the Linux command starts, then checks the state and hands over. Option
// errors therefore come before messages about missing distributions. firstWord is the word wslMain
// has already taken from the reader; it is empty for a bare wsl.exe, which then falls through to
// the last branch with a blank tail.
int run(RawWords &words, const QString &firstWord, const QJsonObject &state) {
    QString user;
    QString distroName;
    bool exec = false;
    QString tail;
    std::optional<QString> word = firstWord;
    while (word) {
        if (*word == u"-u"_qs || *word == u"--user"_qs || *word == u"-d"_qs ||
            *word == u"--distribution"_qs) {
            // The value goes to user or distroName according to the option. If an option is
            // repeated, the last value wins.
            const auto value = words.next();
            if (!value)
                return invalidArgument(*word);
            (*word == u"-u"_qs || *word == u"--user"_qs ? user : distroName) = *value;
        } else if (*word == u"-e"_qs || *word == u"--exec"_qs) {
            exec = true;
            // rest() is used because the option itself must not be part of the command: "-e ls -l"
            // gives "ls -l". The same holds for "--" below.
            tail = words.rest();
            break;
        } else if (*word == u"--"_qs) {
            tail = words.rest();
            break;
        } else if (word->startsWith(u'-')) {
            return invalidArgument(*word, false);
        } else {
            // This word already belongs to the command, so the tail starts at it: "-u demo ls -l"
            // gives "ls -l". Parsing stops here, which leaves the command's own options, such as
            // -l, untouched.
            tail = words.fromLastWord();
            break;
        }
        word = words.next();
    }
    // From here the order decides which message appears when several things are wrong: no
    // distributions at all, then an unknown name, then missing components, then an empty --exec.
    if (state.value(u"distros").toArray().isEmpty())
        return noDistributions();
    if (distroName.isEmpty())
        distroName = defaultDistroName(state);
    const QJsonObject distro = findDistro(state, distroName);
    if (distro.isEmpty())
        return distroNotFound();
    if (!featuresReady(state))
        return vmPlatformMissing();
    // Only --exec needs a command. Without it a blank tail is passed on as it is.
    if (exec && tail.trimmed().isEmpty())
        return invalidArgument(u"--exec"_qs);
    // The user is root unless -u named one. No return follows in this int function, so run()
    // relies on this call not coming back.
    runInDistro(distro, user.isEmpty() ? u"root"_qs : user, exec, tail);
}

} // namespace

// Whether wsl with these arguments runs a command in a distribution (else it answers by itself).
static bool runsInDistribution(const QStringList &args) {
    static const QStringList runOptions{u"-u"_qs, u"--user"_qs, u"-d"_qs,   u"--distribution"_qs,
                                        u"-e"_qs, u"--exec"_qs, u"--cd"_qs, u"--"_qs};
    return args.isEmpty() || !args.first().startsWith(u'-') || runOptions.contains(args.first());
}

int wslMain(const QStringList &args, const QString &rawCommandLine) {
    appendLog(u"wsl"_qs, args);
    // A fault's texts are written as wsl writes them: its own messages (the answers of its
    // options, and whatever ends with -1) as wsl's messages, a Linux program's as they are.
    const bool inDistribution = runsInDistribution(args);
    applyFaults(u"wsl"_qs, args, [inDistribution](int fd, const QString &text, int exitCode) {
        if (inDistribution && exitCode != kExitMinusOne)
            return text.toUtf8();
        return isWslConsole(fd) || wslUtf8() ? text.toUtf8() : utf16le(text);
    });

    const QString raw = rawCommandLine.isNull() ? winJoinCommandLine(args) : rawCommandLine;
    RawWords words(raw);
    const QJsonObject state = readState();
    const bool installed = state.value(u"wsl").toObject().value(u"installed").toBool();

    const auto first = words.next();
    // A hung WSL service: every command that needs it waits for ever; only the version and the
    // help, which wsl.exe answers by itself, still come.
    if (installed && state.value(u"wsl").toObject().value(u"serviceHung").toBool() &&
        first != u"--version"_qs && first != u"-v"_qs && first != u"--help"_qs)
        hangForever();
    if (first == u"--install"_qs)
        return install(words);
    if (first == u"--update"_qs)
        return update(words);
    if (first == u"--help"_qs)
        return help();
    if (!installed)
        return notInstalled();
    if (!first)
        return run(words, QString(), state);
    if (*first == u"--status"_qs)
        return status(state);
    if (*first == u"--version"_qs || *first == u"-v"_qs) {
        message(1, u"WSL version: 2.4.13.0\r\nKernel version: 5.15.167.4-1\r\n"
                   "Windows version: 10.0.26100.4061\r\n"_qs);
        return 0;
    }
    if (*first == u"--list"_qs || *first == u"-l"_qs)
        return list(words, state);
    if (*first == u"--set-default"_qs || *first == u"-s"_qs)
        return setDefault(words);
    if (*first == u"--set-default-version"_qs)
        return setDefaultVersion(words);
    if (*first == u"--shutdown"_qs) {
        if (const auto extra = words.next())
            return invalidArgument(*extra);
        stopDistros(QString());
        return 0;
    }
    if (*first == u"--terminate"_qs || *first == u"-t"_qs)
        return terminate(words, state);
    return run(words, *first, state);
}
