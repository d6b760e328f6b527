#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "statefile.h"

#include <functional>
#include <optional>

// Shared plumbing of the simulated Windows host: where the state folder is, reading and editing
// state.json under a lock, the invocation log, injected faults and the distributions' file trees.
namespace winsim {

// Names under which the node client and the stubs answer inside a distribution.
extern const QStringList kDistroStubs;
// The Windows tools in the state folder's bin/.
extern const QStringList kWindowsTools;
// File name of the simulator's own copy inside bin/.
inline constexpr char kSelfName[] = ".winsim";
// The security identifier of the demo user, the signed-in user of a new simulated PC.
inline constexpr char kDemoUserSid[] = "S-1-5-21-3623811015-3361044348-30300820-1001";
// Package name of WSL as the simulated Windows knows it.
inline constexpr char kWslPackageName[] = "MicrosoftCorporationII.WindowsSubsystemforLinux";

// The state folder: $ORVANE_SIM_STATE, else the parent of the folder holding this executable's
// copy (DIR/bin/.winsim). Exits with a message when neither holds a state.json.
QString stateDir();
QString statePath(const QString &relative);

// The account this process runs as, as its token would say: ORVANE_SIM_ACCOUNT, which an
// elevation that runs as another account (state.elevationAccount, a standard user's PC) gives the
// elevated process and its descendants; empty for the signed-in user.
QString processAccount();
// The keys of state.json that belong to one account: its distributions (with their default) and
// the node inside its default distribution. Another account's live in state.accounts[NAME].
extern const QStringList kPerUserKeys;

// state.json as this process's account sees it: for another account than the signed-in user,
// that account's distributions and node stand in kPerUserKeys' places (editState puts them back).
QJsonObject readState();
// The same, or nothing when state.json is gone (the simulated PC was removed).
std::optional<QJsonObject> tryReadState();

// The process that started this tool, as a test's hold names it: the parent's process id, or the
// Windows parent's that the bridge handed over (ORVANE_SIM_PARENT_PID, read once at start-up).
qint64 parentProcessId();
void setWindowsParentProcessId(qint64 pid);

// Reads, edits and writes state.json while holding an exclusive lock, so that concurrent
// simulated processes do not lose each other's changes.
QJsonObject editState(const std::function<void(QJsonObject &)> &edit);

// Appends one JSON line {"tool","args","cwd","pid","time"} to log.jsonl with a single write on an
// O_APPEND descriptor, so that lines of concurrent processes never interleave.
void appendLog(const QString &tool, const QStringList &args);

// How a tool writes a fault's texts ("stdout", "stderr") and the blank lines of a flood to the
// descriptor fd, when the fault ends the tool with exitCode (0 when it gives none): text to
// bytes. Without one, UTF-8.
using FaultTextEncoder = std::function<QByteArray(int fd, const QString &text, int exitCode)>;

// Applies the first matching entry of state.faults: sleeps, hangs, crashes or replaces the
// outcome (and then exits). Returns only when normal behaviour should go on, with the fault that
// applied (empty when none did), for effects of the tool's own (cp's "partialCopy").
QJsonObject applyFaults(const QString &tool, const QStringList &args,
                        const FaultTextEncoder &encode = {});

// Copies one file with its permissions (without syncing it to disk).
bool copyFile(const QString &from, const QString &to);

// Output helpers.
void writeAll(int fd, const QByteArray &bytes);
void writeText(int fd, const QString &text); // UTF-8
QByteArray utf16le(const QString &text);     // no byte-order mark
[[noreturn]] void fail(const QString &message, int exitCode = 125);

// Sleeps for seconds × state.windowSleepScale.
void scaledSleep(double seconds);
// Sleeps for real milliseconds.
void sleepMs(qint64 ms);
// Never ends (until killed).
[[noreturn]] void hangForever();

// Leaves a process of this session behind: a child that keeps this process's process group (the
// simulated window's job, see Start-Process -Wait), holds none of its files or pipes, and runs
// until keepRunning answers false for the state (looked at every 100 ms) or the state folder is
// gone. Answers its process id (0 when it could not be made); returns at once.
qint64 leaveSessionProcess(const std::function<bool(const QJsonObject &)> &keepRunning);

// Distributions: the signed-in user's in DIR/distros/NAME, another account's in
// DIR/accounts/ACCOUNT/distros/NAME.
QString distroDir(const QString &name);
QJsonObject findDistro(const QJsonObject &state, const QString &name); // empty if unknown
QString defaultDistroName(const QJsonObject &state);                   // empty if none
// Creates the distribution's file tree if it is missing: etc/ (copied from the host, plus
// os-release), root/, usr/local/bin, usr/share/keyrings and the stub folder.
bool ensureDistroTree(const QString &stateDirectory, const QString &name, const QString &versionId,
                      QString *error);
QString distroStubDir(const QString &distroDirectory);
// The drive letters ("c", "d", ...) whose folders exist under DIR/drives now: what WSL mounts
// under /mnt when a distribution starts.
QStringList presentDrives();
// The node client is installed when this link exists.
QString nodeClientLink(const QString &distroDirectory);
bool setNodeClientLink(const QString &stateDirectory, const QString &distroDirectory, bool on);

} // namespace winsim
