#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QTemporaryDir;
class QTimer;

// One invocation of a simulated tool, as the simulated host logged it.
struct SimLogEntry {
    QString tool;
    QStringList args;
    QString cwd;
    qint64 pid = 0;
};

// A simulated Windows PC in a temporary folder (see tools/winsim/README.md): made with
// `winsim init`, selected for this process by its environment (PATH, ORVANE_SIM_STATE,
// ORVANE_DRIVES_ROOT, USERPROFILE, TEMP, TMP, APPDATA, LOCALAPPDATA, USERNAME and the simulated
// process token ORVANE_SIM_USER_SID), which the
// destructor restores. Sleeps inside simulated windows take no time (windowSleepScale 0), and a
// stopped distribution starts at once (wsl.coldStartSeconds 0).
class SimHost {
public:
    enum class Preset {
        Fresh,     // features disabled, WSL not installed, no distribution
        Wsl,       // features enabled, WSL installed, default Ubuntu-24.04 stopped
        Installed, // like Wsl, plus the node client with wallet and signature, node stopped
    };

    // A fault of one simulated tool (tools/winsim/README.md, "Faults"): which of its invocations
    // it selects, and what it does to them; e.g.
    //     host.addFault(SimHost::Fault("wsl").args({"--status"}).exitCode(1).times(2));
    // Without an effect it only lets the invocations it selects pass (and counts them).
    class Fault {
    public:
        enum class Encoding {
            Utf8,    // as the simulated tools write text of their own; wsl writes it as it writes
                     // its messages (UTF-16LE unless WSL_UTF8=1) where they are its own: the
                     // answers of its options, and any outcome with exit code -1
            Utf16le, // without byte-order mark, as wsl writes its messages and listings
        };

        Fault() = default; // of no tool, for a table's column
        explicit Fault(const QString &tool);

        // The invocations: exactly these arguments, or those that begin with them; neither: all.
        Fault &args(const QStringList &args);
        Fault &argsPrefix(const QStringList &prefix);
        // Applies to the first count invocations it selects, then no longer.
        Fault &times(int count);

        // The effects, in the order the tool meets them: a delay; then it hangs (until killed),
        // crashes, or floods both output streams; then the normal behaviour follows, unless an
        // outcome (exit code, outputs) is given, which replaces it.
        Fault &delayMs(int ms);
        Fault &hang();
        Fault &crash();
        Fault &flood(qint64 bytes);
        // Leaves a process of the session running (a daemon that a package's set-up started)
        // until the distribution stops; then the normal behaviour follows.
        Fault &leavesProcess();
        Fault &exitCode(int code); // taken modulo 256: -1 exits with 255, which reads as -1
        Fault &standardOutput(const QString &text, Encoding encoding = Encoding::Utf8);
        Fault &standardOutputBytes(const QByteArray &bytes);
        Fault &standardError(const QString &text, Encoding encoding = Encoding::Utf8);
        Fault &standardErrorBytes(const QByteArray &bytes);
        // The tool is not there at all: addFault removes its link.
        Fault &missing();

        QString tool() const;
        bool isMissing() const { return _missing; }
        // The entry of state.json's "faults".
        QJsonObject json() const { return _json; }
        // Whether it selects this logged invocation (by tool and arguments; times aside).
        bool selects(const SimLogEntry &entry) const;

    private:
        QJsonObject _json;
        bool _missing = false;
    };

    explicit SimHost(Preset preset = Preset::Fresh);
    ~SimHost();
    SimHost(const SimHost &) = delete;
    SimHost &operator=(const SimHost &) = delete;

    QString stateDir() const;
    QJsonObject state() const;
    // The security identifier of the signed-in (demo) user, which the simulated process token
    // (ORVANE_SIM_USER_SID) holds.
    QString userSid() const;
    void setState(const QJsonObject &state);
    void editState(const std::function<void(QJsonObject &)> &edit);
    // Adds the fault after those already there (the first that selects an invocation applies),
    // or removes the tool's link when the fault is a missing tool.
    void addFault(const Fault &fault);
    void setToolMissing(const QString &tool, bool missing = true);
    void setNodeClientInstalled(bool installed);
    QList<SimLogEntry> log() const; // every line of log.jsonl in order
    QList<SimLogEntry> log(const QString &tool) const;
    // The argument lists of the tool's invocations, in order.
    QList<QStringList> commands(const QString &tool) const;
    // Every invocation of the named tools (none named: of all), in order, each as the tool's name
    // followed by its arguments.
    QList<QStringList> calls(const QStringList &tools = {}) const;
    void clearLog();
    // Holds a running command that this process started, by its process id from the log: it
    // stops (SIGSTOP) until releaseCommands() or the destructor lets it go on (SIGCONT), so that
    // a test, not the machine's load, decides that it ends only after some step. A slowed
    // command's delay then only has to outlast the test's look at the log. False when pid is no
    // running program of this process (it has ended already); holding it again changes nothing.
    bool holdCommand(qint64 pid);
    // From now on holds every command of this process that selector selects, after the first
    // skip of them in the log, as soon as it is there (looking every 10 ms while the event loop
    // runs), until releaseCommands().
    void holdCommands(const Fault &selector, int skip = 0);
    // Lets every held command go on, and stops holding new ones.
    void releaseCommands();
    // Host path of a path inside the default distribution, e.g. "/root/.gridloom/key"; under
    // /mnt, a drive that the distribution mounted, or else a folder of its own disk.
    QString distroPath(const QString &linuxPath) const;
    // Host path of a Windows path on a simulated drive, e.g. "C:\\Users\\demo\\.wslconfig".
    QString drivePath(const QString &windowsPath) const;
    // Makes a folder of a simulated drive one in which no file or folder can be created, for
    // the application and inside the distributions alike, whoever runs them (root included):
    // the folder is replaced by a link to a folder of the kernel's sysfs.
    void makeFolderUnwritable(const QString &windowsPath) const;
    // Points the application's temporary directory (TEMP and TMP) at this folder of a simulated
    // drive, made if missing; the destructor restores both variables.
    void useTempDir(const QString &windowsDir) const;
    // Makes this folder of a simulated drive (made if missing) the current folder of this
    // process, as when the application is started from it; the destructor goes back.
    void setWorkingFolder(const QString &windowsPath);
    // How long the first command that needs a stopped distribution waits for it to boot, in real
    // seconds (a cold start takes 40-90 s on some PCs).
    void setColdStartSeconds(double seconds);
    // A standard user's PC: the signed-in user is no administrator, so an elevation asks for
    // this administrator's password and the elevated process runs as that account (its own
    // distributions, in state.accounts[administrator]).
    void setStandardUser(const QString &administrator = QStringLiteral("admin"));
    // The names of an account's distributions (empty: the signed-in user's), in state order.
    QStringList distributionNames(const QString &account = QString()) const;
    // A hung WSL service: every wsl command except --version and --help hangs until killed.
    void setWslServiceHung(bool hung = true);
    // The display language in which wsl prints its own messages: "en", "ru", "el" or "zh".
    void setWslDisplayLanguage(const QString &language);
    // Writes the demo user's %USERPROFILE%\.wslconfig with these bytes.
    void writeWslConfig(const QByteArray &content) const;
    QString consoleLog() const;
    // The signed-in user's profile folder, e.g. "C:\\Users\\demo" (under Wine: Wine's user's).
    QString userProfile() const;
    // Restarts the simulated Windows (`winsim restart`): pending features become enabled, the
    // distributions and the node stop.
    void restartWindows();

    // The simulator executable of the build tree (for `winsim env`, `winsim set`, ...).
    static QString winsimPath();

private:
    static QString _presetName(Preset preset); // as `winsim init --preset` names it
    QString _defaultDistroDir() const;
    // Lets held commands go, and gives this process back its working folder and environment.
    void _restoreProcess();

#ifdef Q_OS_WIN
    // Under Wine the state folder is the Linux side's, reached through drive Z:, and every change
    // of it goes through the bridge to the Linux build of the simulated host (simhost_windows.cpp).
    QString _linuxDir;
    QString _userProfile;
    QStringList _driveCBefore; // sorted
#else
    std::unique_ptr<QTemporaryDir> _dir;
#endif
    struct SavedVariable {
        QByteArray name;
        bool wasSet;
        QByteArray value;
    };
    QList<SavedVariable> _savedEnvironment;
    QString _savedWorkingFolder; // empty: not changed
    QList<qint64> _heldCommands;
    QList<std::pair<Fault, int>> _holdSelectors; // with the number of commands let pass
    std::unique_ptr<QTimer> _holdTimer;
    int _holdsMade = 0;
};

Q_DECLARE_METATYPE(SimHost::Preset)
Q_DECLARE_METATYPE(SimHost::Fault)
