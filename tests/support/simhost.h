#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QTemporaryDir;

// One invocation of a simulated tool, as the simulated host logged it.
struct SimLogEntry {
    QString tool;
    QStringList args;
    QString cwd;
    qint64 pid = 0;
};

// A simulated Windows PC in a temporary folder (see tools/winsim/README.md): made with
// `winsim init`, selected for this process by its environment (PATH, ORVANE_SIM_STATE,
// ORVANE_DRIVES_ROOT, USERPROFILE, TEMP, TMP, APPDATA, USERNAME), which the destructor restores.
// Sleeps inside simulated windows take no time (windowSleepScale 0).
class SimHost {
public:
    enum class Preset {
        Fresh,     // features disabled, WSL not installed, no distribution
        Wsl,       // features enabled, WSL installed, default Ubuntu-24.04 stopped
        Installed, // like Wsl, plus the node client with wallet and signature, node stopped
    };

    explicit SimHost(Preset preset = Preset::Fresh);
    ~SimHost();
    SimHost(const SimHost &) = delete;
    SimHost &operator=(const SimHost &) = delete;

    QString stateDir() const;
    QJsonObject state() const;
    void setState(const QJsonObject &state);
    void editState(const std::function<void(QJsonObject &)> &edit);
    void addFault(const QJsonObject &fault);
    void setToolMissing(const QString &tool, bool missing = true);
    void setNodeClientInstalled(bool installed);
    QList<SimLogEntry> log() const; // every line of log.jsonl in order
    QList<SimLogEntry> log(const QString &tool) const;
    // The argument lists of the tool's invocations, in order.
    QList<QStringList> commands(const QString &tool) const;
    void clearLog();
    // Host path of a path inside the default distribution, e.g. "/root/.gridloom/key".
    QString distroPath(const QString &linuxPath) const;
    // Host path of a Windows path on a simulated drive, e.g. "C:\\Users\\demo\\.wslconfig".
    QString drivePath(const QString &windowsPath) const;
    // Makes a folder of a simulated drive one in which no file or folder can be created, for
    // the application and inside the distributions alike, whoever runs them (root included):
    // the folder is replaced by a link to a folder of the kernel's sysfs.
    void makeFolderUnwritable(const QString &windowsPath) const;
    // Writes the demo user's %USERPROFILE%\.wslconfig with these bytes.
    void writeWslConfig(const QByteArray &content) const;
    QString consoleLog() const;

    // The simulator executable of the build tree (for `winsim env`, `winsim set`, ...).
    static QString winsimPath();

private:
    QString defaultDistroDir() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    struct SavedVariable {
        QByteArray name;
        bool wasSet;
        QByteArray value;
    };
    QList<SavedVariable> m_savedEnvironment;
};
