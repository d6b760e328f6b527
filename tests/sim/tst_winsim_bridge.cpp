// The Linux half of the bridge that serves the simulated host to Windows programs under Wine
// (winsim-bridge), spoken to as its Windows half speaks (tools/winsim/bridge_protocol.h): exit
// codes as Windows has them, the raw command line reaching the shell, output as it comes, a tool
// ended with its connection, a test's hold reaching a tool through the Windows parent's id.

#include "bridge_protocol.h"
#include "simhost.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace winsim::bridge;

struct Answer {
    bool ended = false; // an exit frame came
    quint32 exitCode = 0;
    QByteArray standardOutput;
    QByteArray standardError;
};

// One connection to the Linux half, as the Windows half makes it.
class Connection {
public:
    explicit Connection(quint16 port) : _fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        _connected = ::connect(_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~Connection() { close(); }
    void close() {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }
    bool connected() const { return _connected; }

    bool send(const QJsonObject &request) {
        const QByteArray payload = QJsonDocument(request).toJson(QJsonDocument::Compact);
        const std::array<char, 5> header = frameHeader(kRequest, quint32(payload.size()));
        const QByteArray frame = QByteArray(header.data(), qsizetype(header.size())) + payload;
        return ::send(_fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL) == frame.size();
    }

    // Reads frames until the exit frame, or until the time is up (ended stays false); with
    // firstLine, until standard output holds a whole line.
    Answer read(int timeoutMs, bool firstLine = false) {
        Answer answer;
        QElapsedTimer clock;
        clock.start();
        QByteArray buffer;
        while (clock.elapsed() < timeoutMs) {
            pollfd fd{_fd, POLLIN, 0};
            if (::poll(&fd, 1, 50) <= 0)
                continue;
            char chunk[4096];
            const ssize_t got = ::recv(_fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                return answer;
            buffer.append(chunk, qsizetype(got));
            while (buffer.size() >= 5) {
                const quint32 size = fromLittleEndian(buffer.constData() + 1);
                if (buffer.size() < 5 + qsizetype(size))
                    break;
                const QByteArray payload = buffer.mid(5, qsizetype(size));
                const char kind = buffer.at(0);
                buffer.remove(0, 5 + qsizetype(size));
                if (kind == kStandardOutput)
                    answer.standardOutput += payload;
                else if (kind == kStandardError)
                    answer.standardError += payload;
                else if (kind == kExit && size == 4) {
                    answer.exitCode = fromLittleEndian(payload.constData());
                    answer.ended = true;
                    return answer;
                }
            }
            if (firstLine && answer.standardOutput.contains('\n'))
                return answer;
        }
        return answer;
    }

private:
    int _fd;
    bool _connected = false;
};

QJsonObject program(const QStringList &argv) {
    return {{QStringLiteral("argv"), QJsonArray::fromStringList(argv)}};
}

} // namespace

class WinsimBridgeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void exitCodesAndOutput_data();
    void exitCodesAndOutput();
    void rawCommandLineReachesTheShell();
    void closedConnectionEndsTheTool();
    void holdReachesToolThroughWindowsParent();

private:
    QTemporaryDir _dir;
    QProcess _bridge;
    quint16 _port = 0;
};

void WinsimBridgeTest::init() {
    const QString portFile = _dir.filePath(QStringLiteral("port"));
    QFile::remove(portFile);
    _bridge.start(QStringLiteral(WINSIM_BRIDGE_PATH), {portFile});
    QVERIFY(_bridge.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(portFile), 10000);
    QFile file(portFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    _port = quint16(file.readAll().trimmed().toUInt());
    QVERIFY(_port != 0);
}

void WinsimBridgeTest::cleanup() {
    _bridge.kill();
    _bridge.waitForFinished(10000);
}

void WinsimBridgeTest::exitCodesAndOutput_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<quint32>("exitCode");
    QTest::addColumn<QByteArray>("standardOutput");
    QTest::addColumn<QByteArray>("standardError");
    QTest::newRow("done") << "printf 'out'" << 0u << QByteArray("out") << QByteArray();
    QTest::newRow("exit 3 with both outputs")
        << "printf 'a'; printf 'b' >&2; exit 3" << 3u << QByteArray("a") << QByteArray("b");
    // a Windows tool's -1, which the Linux build carries as 255
    QTest::newRow("-1") << "exit 255" << 0xFFFFFFFFu << QByteArray() << QByteArray();
    QTest::newRow("crash") << "kill -SEGV $$" << kCrashExitCode << QByteArray() << QByteArray();
}

void WinsimBridgeTest::exitCodesAndOutput() {
    QFETCH(QString, script);
    QFETCH(quint32, exitCode);
    QFETCH(QByteArray, standardOutput);
    QFETCH(QByteArray, standardError);
    Connection connection(_port);
    QVERIFY(connection.connected());
    QVERIFY(connection.send(program({QStringLiteral("/bin/sh"), QStringLiteral("-c"), script})));
    const Answer answer = connection.read(20000);
    QVERIFY(answer.ended);
    QCOMPARE(answer.exitCode, exitCode);
    QCOMPARE(answer.standardOutput, standardOutput);
    QCOMPARE(answer.standardError, standardError);
}

// wsl's raw text after its options goes to the shell unsplit: two blanks inside quotes stay two.
void WinsimBridgeTest::rawCommandLineReachesTheShell() {
    SimHost host(SimHost::Preset::Wsl);
    Connection connection(_port);
    QVERIFY(connection.connected());
    QVERIFY(connection.send(
        {{QStringLiteral("tool"), QStringLiteral("wsl")},
         {QStringLiteral("commandLine"), QStringLiteral("-- printf '%s|' \"a  b\" c")},
         {QStringLiteral("env"), QJsonObject{{QStringLiteral("ORVANE_SIM_STATE"), host.stateDir()},
                                             {QStringLiteral("WSL_UTF8"), QStringLiteral("1")},
                                             {QStringLiteral("PATH"), QStringLiteral("C:\\x")}}}}));
    const Answer answer = connection.read(30000);
    QVERIFY2(answer.ended, answer.standardError.constData());
    QCOMPARE(answer.exitCode, 0u);
    QCOMPARE(answer.standardOutput, QByteArray("a  b|c|"));
    QCOMPARE(host.commands(QStringLiteral("wsl")).size(), 1);
}

// A Windows half that is ended (its program killed) ends the tool it asked for.
void WinsimBridgeTest::closedConnectionEndsTheTool() {
    Connection connection(_port);
    QVERIFY(connection.connected());
    QVERIFY(connection.send(program({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                     QStringLiteral("echo $$; exec sleep 60")})));
    const Answer started = connection.read(20000, true);
    QVERIFY(!started.ended);
    const pid_t pid = pid_t(started.standardOutput.trimmed().toLongLong());
    QVERIFY(pid > 0);
    QCOMPARE(::kill(pid, 0), 0); // it runs
    connection.close();
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0 && errno == ESRCH, 10000);
}

// A test's hold names its own process as the holder; a tool that the bridge ran for a Windows
// program of that process id waits until the hold goes.
void WinsimBridgeTest::holdReachesToolThroughWindowsParent() {
    SimHost host(SimHost::Preset::Wsl);
    const QStringList status{QStringLiteral("--status")};
    host.holdCommands(SimHost::Fault(QStringLiteral("wsl")).args(status));
    Connection connection(_port);
    QVERIFY(connection.connected());
    QVERIFY(
        connection.send({{QStringLiteral("tool"), QStringLiteral("wsl")},
                         {QStringLiteral("commandLine"), QStringLiteral("--status")},
                         {QStringLiteral("parentPid"), qint64(QCoreApplication::applicationPid())},
                         {QStringLiteral("env"),
                          QJsonObject{{QStringLiteral("ORVANE_SIM_STATE"), host.stateDir()}}}}));
    QTRY_COMPARE_WITH_TIMEOUT(host.commands(QStringLiteral("wsl")).size(), 1, 20000);
    QVERIFY(!connection.read(1000).ended); // held
    host.releaseCommands();
    const Answer answer = connection.read(20000);
    QVERIFY(answer.ended);
    QCOMPARE(answer.exitCode, 0u);
}

QTEST_GUILESS_MAIN(WinsimBridgeTest)
#include "tst_winsim_bridge.moc"
