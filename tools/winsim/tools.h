#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// Entry points of the programs that the simulator answers as (see main.cpp).
int wslMain(const QStringList &args, const QString &rawCommandLine);
int powershellMain(int argc, char **argv, const QStringList &args);
int windowsToolMain(const QString &tool, const QStringList &args); // icacls, attrib
int distroStubMain(const QString &name, const QStringList &args);  // sudo, apt, curl, ...
int nodeClientMain(const QStringList &args);                       // gridloom
int controlMain(const QStringList &args);                          // winsim
int desktopToolMain(const QString &tool, const QStringList &args); // xdg-mime, xdg-open

// The Linux desktop's URL tools, linked in bin/ beside the Windows tools.
extern const QStringList kDesktopTools;

// Enters the distribution (private mount namespace with its /root, /etc, /mnt, ...) as `user`
// and runs `bash -c tail`, or with `exec` the program tail split by the Windows rules.
[[noreturn]] void runInDistro(const QJsonObject &distro, const QString &user, bool exec,
                              const QString &tail);

// wsl.exe's own messages: whether WSL_UTF8=1 makes them UTF-8, whether fd is a simulated
// window's console (plain text), and a message written as wsl.exe writes it (UTF-16LE without
// byte-order mark, else UTF-8).
bool wslUtf8();
bool isWslConsole(int fd);
void wslMessage(int fd, const QString &text);

// The node clock check's commands (clock.cpp): a listing as wsl writes it into a pipe, the exit
// status of the running listing when nothing runs, and `gridloom clock-check ARGS` answering
// from state.node.clock.
QByteArray wslListingBytes(const QJsonObject &state, const QString &text);
int wslNoneRunningExitCode(const QJsonObject &state);
int nodeClockCheck(const QStringList &args, const QJsonObject &clock);

// One of wsl.exe's own messages in the simulated PC's display language (state.wsl.displayLanguage,
// see wsl_messages.cpp), each {} of it filled with the next of values, every line ending in CRLF.
enum class WslText {
    NoDistributions,
    DistroNotFound,
    EnableVirtualization,
    InvalidCommandLine,
    Wsl1NotSupported,
    StatusDefaultDistribution,
    StatusDefaultVersion,
    NoRunningDistributions,
    ErrorCode,
    UserNotFound,
    NotInstalled,
};
QString wslText(WslText which, const QStringList &values = {});
