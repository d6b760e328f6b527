// winsim-bridge: the Linux half of the simulated host's bridge to Windows programs under Wine (see
// bridge_protocol.h). It listens on a local TCP port and runs, for each connection, the Linux
// program or simulated tool that the Windows half asks for, handing back its output as it comes
// and its exit code.
//
//   winsim-bridge PORT_FILE    listens on 127.0.0.1 (a port the system picks), writes the port
//                              into PORT_FILE and serves until it is ended (or its parent ends)
//
// A simulated tool ("tool" in the request) is the state folder's bin/<tool> (the state folder
// named by ORVANE_SIM_STATE in the request's environment): a missing link is a missing tool, as
// for the Linux build. It gets the raw Windows command line in ORVANE_SIM_CMDLINE and the
// Windows parent's process id in ORVANE_SIM_PARENT_PID, and the state folder's bin/ first on
// PATH. The Windows environment's PATH and Wine's own variables stay out.

#include "bridge_protocol.h"
#include "wincmdline.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using namespace winsim::bridge;

bool writeAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= size_t(written);
    }
    return true;
}

bool sendFrame(int fd, char kind, const QByteArray &payload) {
    const std::array<char, 5> header = frameHeader(kind, std::uint32_t(payload.size()));
    return writeAll(fd, header.data(), header.size()) &&
           writeAll(fd, payload.constData(), size_t(payload.size()));
}

bool readAll(int fd, char *data, size_t size) {
    while (size > 0) {
        const ssize_t got = ::recv(fd, data, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= size_t(got);
    }
    return true;
}

bool readFrame(int fd, char *kind, QByteArray *payload) {
    char header[5];
    if (!readAll(fd, header, sizeof header))
        return false;
    const std::uint32_t size = fromLittleEndian(header + 1);
    if (size > kMaxFrame)
        return false;
    *kind = header[0];
    payload->resize(qsizetype(size));
    return size == 0 || readAll(fd, payload->data(), size);
}

bool sendExit(int fd, std::uint32_t code) {
    const std::array<char, 4> bytes = littleEndian(code);
    return sendFrame(fd, kExit, QByteArray(bytes.data(), qsizetype(bytes.size())));
}

qint64 nowMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The program's environment: this process's, with the request's added, minus the Windows PATH
// and Wine's variables.
std::vector<QByteArray> environmentFor(const QJsonObject &request, const QString &stateDir) {
    QJsonObject extra = request.value(QStringLiteral("env")).toObject();
    QStringList dropped;
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        const QString name = it.key();
        if (name.compare(QStringLiteral("PATH"), Qt::CaseInsensitive) == 0 ||
            name.startsWith(QStringLiteral("WINE"), Qt::CaseInsensitive) || name.isEmpty() ||
            name.contains(QLatin1Char('=')))
            dropped << name;
    }
    for (const QString &name : dropped)
        extra.remove(name);
    std::vector<QByteArray> entries;
    for (char **entry = environ; *entry; ++entry) {
        const QByteArray text(*entry);
        const QString name = QString::fromUtf8(text.left(text.indexOf('=')));
        if (extra.contains(name) || name == QStringLiteral("PATH") ||
            name == QStringLiteral("ORVANE_SIM_CMDLINE") ||
            name == QStringLiteral("ORVANE_SIM_PARENT_PID"))
            continue;
        entries.push_back(text);
    }
    for (auto it = extra.begin(); it != extra.end(); ++it)
        entries.push_back(it.key().toUtf8() + '=' + it.value().toString().toUtf8());
    QByteArray path = qgetenv("PATH");
    if (!stateDir.isEmpty())
        path = QFile::encodeName(stateDir + QStringLiteral("/bin")) +
               (path.isEmpty() ? QByteArray() : ':' + path);
    entries.push_back("PATH=" + path);
    if (request.contains(QStringLiteral("commandLine")))
        entries.push_back("ORVANE_SIM_CMDLINE=" +
                          request.value(QStringLiteral("commandLine")).toString().toUtf8());
    if (request.contains(QStringLiteral("parentPid")))
        entries.push_back(
            "ORVANE_SIM_PARENT_PID=" +
            QByteArray::number(request.value(QStringLiteral("parentPid")).toInteger()));
    return entries;
}

// Serves one connection: runs what it asks for and hands back its output and exit code.
int serve(int connection) {
    char kind = 0;
    QByteArray payload;
    if (!readFrame(connection, &kind, &payload) || kind != kRequest)
        return 1;
    const QJsonObject request = QJsonDocument::fromJson(payload).object();
    const QString stateDir = request.value(QStringLiteral("env"))
                                 .toObject()
                                 .value(QStringLiteral("ORVANE_SIM_STATE"))
                                 .toString();
    QStringList argv;
    if (request.contains(QStringLiteral("tool"))) {
        const QString tool = request.value(QStringLiteral("tool")).toString();
        argv << stateDir + QStringLiteral("/bin/") + tool
             << winSplitCommandLine(request.value(QStringLiteral("commandLine")).toString());
    } else {
        for (const QJsonValue &value : request.value(QStringLiteral("argv")).toArray())
            argv << value.toString();
    }
    if (argv.isEmpty() || argv.first().isEmpty()) {
        sendFrame(connection, kStandardError, "winsim-bridge: nothing to run\n");
        sendExit(connection, 127);
        return 1;
    }

    const std::vector<QByteArray> environment = environmentFor(request, stateDir);
    std::vector<QByteArray> arguments;
    for (const QString &argument : argv)
        arguments.push_back(argument.toUtf8());
    std::vector<char *> argvPointers;
    for (QByteArray &argument : arguments)
        argvPointers.push_back(argument.data());
    argvPointers.push_back(nullptr);
    std::vector<char *> environmentPointers;
    for (const QByteArray &entry : environment)
        environmentPointers.push_back(const_cast<char *>(entry.constData()));
    environmentPointers.push_back(nullptr);

    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return 1;
    const pid_t child = ::fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (!stateDir.isEmpty() && ::chdir(QFile::encodeName(stateDir).constData()) != 0)
            (void)!::chdir("/");
        ::execve(argvPointers.front(), argvPointers.data(), environmentPointers.data());
        // the name of a program on PATH, as the control calls give them
        ::execvpe(argvPointers.front(), argvPointers.data(), environmentPointers.data());
        const int error = errno;
        std::fprintf(stderr, "winsim-bridge: cannot run %s: %s\n", argvPointers.front(),
                     std::strerror(error));
        ::_exit(error == ENOENT ? 127 : 126);
    }
    ::close(out[1]);
    ::close(err[1]);

    // Output as it comes, until the program has ended and its pipes are drained; the end of the
    // connection before that ends the program.
    int status = 0;
    bool ended = false;
    qint64 endedAt = 0;
    bool outOpen = true;
    bool errOpen = true;
    bool connected = true;
    while (true) {
        if (!ended) {
            const pid_t done = ::waitpid(child, &status, WNOHANG);
            if (done == child) {
                ended = true;
                endedAt = nowMs();
            }
        }
        // A process that the program left behind may hold its pipes: once it has ended, what
        // is there within a moment is its output.
        if (ended && ((!outOpen && !errOpen) || nowMs() - endedAt > 200))
            break;
        pollfd fds[3] = {{connection, POLLIN, 0},
                         {outOpen ? out[0] : -1, POLLIN, 0},
                         {errOpen ? err[0] : -1, POLLIN, 0}};
        const int ready = ::poll(fds, 3, ended ? 20 : 10);
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char byte;
            const ssize_t got = ::recv(connection, &byte, 1, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                connected = false;
                break;
            }
        }
        for (int i = 1; i < 3; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                if (!sendFrame(connection, i == 1 ? kStandardOutput : kStandardError,
                               QByteArray(buffer, qsizetype(got)))) {
                    connected = false;
                    break;
                }
            } else if (got == 0 || errno != EINTR) {
                (i == 1 ? outOpen : errOpen) = false;
            }
        }
        if (!connected)
            break;
    }
    if (!ended) {
        // the Windows half has gone: its program goes too
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return 0;
    }
    if (!connected)
        return 0;
    std::uint32_t code = kCrashExitCode;
    if (WIFEXITED(status))
        code = WEXITSTATUS(status) == 255 ? 0xFFFFFFFFu : std::uint32_t(WEXITSTATUS(status));
    sendExit(connection, code);
    ::shutdown(connection, SHUT_WR);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: winsim-bridge PORT_FILE\n");
        return 2;
    }
    // ends with the runner that started it
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::signal(SIGPIPE, SIG_IGN);
    // the children that served a connection go by themselves
    ::signal(SIGCHLD, SIG_IGN);

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::listen(listener, 256) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        std::perror("winsim-bridge: cannot listen");
        return 1;
    }
    {
        const QString portFile = QString::fromLocal8Bit(argv[1]);
        QFile file(portFile + QStringLiteral(".part"));
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(QByteArray::number(ntohs(address.sin_port)) + '\n') < 0 || !file.flush() ||
            std::rename(QFile::encodeName(file.fileName()).constData(), argv[1]) != 0) {
            std::fprintf(stderr, "winsim-bridge: cannot write %s\n", argv[1]);
            return 1;
        }
    }
    for (;;) {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
                if (errno == EMFILE || errno == ENFILE)
                    ::usleep(10000);
                continue;
            }
            std::perror("winsim-bridge: accept");
            return 1;
        }
        const int one = 1;
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const pid_t server = ::fork();
        if (server == 0) {
            ::close(listener);
            ::prctl(PR_SET_PDEATHSIG, 0);
            ::signal(SIGCHLD, SIG_DFL);
            ::_exit(serve(connection));
        }
        ::close(connection);
    }
}
