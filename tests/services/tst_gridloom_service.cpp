// The node client's control operations against the simulated Windows host: exact command
// lines and their order, error texts, user values that must arrive as one literal word, the
// wallet backup's copy, and the start-at-logon batch file.

#include "coro_harness.h"
#include "platform/process.h"
#include "process_checks.h"
#include "services/clock_check_service.h"
#include "services/gridloom_service.h"
#include "simhost.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QtTest>

namespace {

const QString startupFolder =
    QStringLiteral("C:\\Users\\demo\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\"
                   "Startup");
const QString batchFile = startupFolder + QStringLiteral("\\gridloom.bat");

QStringList asRoot(const QStringList &args) {
    return QStringList{QStringLiteral("-u"), QStringLiteral("root")} + args;
}

QByteArray readBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Every file below root, by relative path, with its bytes.
QMap<QString, QByteArray> tree(const QString &root) {
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path.mid(root.size() + 1), readBytes(path));
    }
    return files;
}

// Adds a nested folder with binary content to the simulated wallet.
void makeNestedWallet(SimHost &host) {
    const QString key = host.distroPath(QStringLiteral("/root/.gridloom/key"));
    QByteArray binary;
    for (int i = 0; i < 256; ++i)
        binary.append(char(i));
    writeBytes(key + QStringLiteral("/keystore/account 1/secret.bin"), binary);
    writeBytes(key + QStringLiteral("/keystore/.hidden"), "dot file\r\n");
}

// User values with everything the Linux shell treats specially; each is also a valid name for a
// Windows folder.
const QStringList hostileValues = {
    QStringLiteral("1; touch /root/injected"),
    QStringLiteral("$(touch /root/injected)"),
    QStringLiteral("`touch /root/injected`"),
    QStringLiteral("it's 2 & $(touch /root/injected) `id` $HOME"),
    QStringLiteral("a'b;c|d>e"),
    QStringLiteral("x\\y $PATH"),
};

} // namespace

class NodeControlTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { process_checks::failWhenARunningProcessIsDestroyed(); }
    void cleanup() { process_checks::waitUntilEveryProcessIsReaped(10000); }

    void status_data();
    void status();
    void indicators();
    void indicatorsAnswerFalseWithoutWsl();

    void startupBatchFile();
    void startupWithoutAppData();
    void startupFolderMissing();

    void backupCommandsAndCopy_data();
    void backupCommandsAndCopy();
    void secondBackupReplacesFiles();
    void backupCopyFailureStopsThere();
    void backupWithMissingIcacls();

    void price_data();
    void price();
    void priceRejected();

    void update();
    void updateFailure();

    void start();
    void startRefusedByClock_data();
    void startRefusedByClock();
    void startWithFailingNodeClientCompletes();
    void startPausesMonitoringUntilTheEnd();
    void startAndStopWithoutPowershell();
    void stop_data();
    void stop();
};

void NodeControlTest::status_data() {
    QTest::addColumn<QJsonValue>("statusText"); // Undefined: the node client's own text
    QTest::addColumn<bool>("wallet");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("error");
    QTest::newRow("stopped node") << QJsonValue(QJsonValue::Undefined) << true
                                  << "Node status: stopped" << QString();
    QTest::newRow("text is trimmed") << QJsonValue(QStringLiteral("  \n Ready to connect \n\t"))
                                     << true << "Ready to connect" << QString();
    QTest::newRow("no wallet: standard error after the prefix")
        << QJsonValue(QJsonValue::Undefined) << false << QString()
        << "Failed to get GridLoom status: Error: No wallet found. Run 'gridloom start' to "
           "create one.\n";
}

void NodeControlTest::status() {
    QFETCH(QJsonValue, statusText);
    QFETCH(bool, wallet);
    QFETCH(QString, expected);
    QFETCH(QString, error);
    SimHost host(SimHost::Preset::Installed);
    if (!statusText.isUndefined()) {
        host.editState([&](QJsonObject &state) {
            QJsonObject node = state[QStringLiteral("node")].toObject();
            node[QStringLiteral("statusText")] = statusText;
            state[QStringLiteral("node")] = node;
        });
    }
    if (!wallet)
        QDir(host.distroPath(QStringLiteral("/root/.gridloom/key"))).removeRecursively();

    const auto answer = coro_test::await(GridLoomService::getGridLoomStatus());
    QCOMPARE(host.commands(QStringLiteral("wsl")),
             QList<QStringList>{asRoot({"gridloom", "status"})});
    if (error.isEmpty()) {
        QVERIFY2(answer.completed(), qPrintable(answer.describe()));
        QCOMPARE(*answer.value, expected);
    } else {
        QVERIFY2(answer.threw(), qPrintable(answer.describe()));
        QCOMPARE(answer.error, error);
    }
}

void NodeControlTest::indicators() {
    SimHost host(SimHost::Preset::Installed);
    QCOMPARE(*coro_test::await(GridLoomService::walletExists()).value, true);
    QCOMPARE(*coro_test::await(GridLoomService::authenticationSignatureExists()).value, true);
    QCOMPARE(
        host.commands(QStringLiteral("wsl")),
        (QList<QStringList>{asRoot({"test", "-d", "/root/.gridloom/key"}),
                            asRoot({"test", "-f", "/root/.gridloom/authentication_signature"})}));

    // a file where the wallet folder belongs and a folder where the signature file belongs
    const QString home = host.distroPath(QStringLiteral("/root/.gridloom"));
    QDir(home + QStringLiteral("/key")).removeRecursively();
    writeBytes(home + QStringLiteral("/key"), "not a folder");
    QFile::remove(home + QStringLiteral("/authentication_signature"));
    QDir().mkpath(home + QStringLiteral("/authentication_signature"));
    QCOMPARE(*coro_test::await(GridLoomService::walletExists()).value, false);
    QCOMPARE(*coro_test::await(GridLoomService::authenticationSignatureExists()).value, false);
}

void NodeControlTest::indicatorsAnswerFalseWithoutWsl() {
    SimHost host(SimHost::Preset::Installed);
    host.setToolMissing(QStringLiteral("wsl"));
    const auto wallet = coro_test::await(GridLoomService::walletExists());
    const auto signature = coro_test::await(GridLoomService::authenticationSignatureExists());
    QVERIFY(wallet.completed() && signature.completed());
    QCOMPARE(*wallet.value, false);
    QCOMPARE(*signature.value, false);
    const auto status = coro_test::await(GridLoomService::getGridLoomStatus());
    QVERIFY2(status.threw() && !status.error.isEmpty(), qPrintable(status.describe()));
}

void NodeControlTest::startupBatchFile() {
    SimHost host(SimHost::Preset::Installed);
    const QString file = host.drivePath(batchFile);
    QCOMPARE(*coro_test::await(GridLoomService::startupFileExists()).value, false);

    for (int round = 0; round < 2; ++round) { // enabling twice writes the same three lines
        const auto enabled = coro_test::await(GridLoomService::enableStartup());
        QVERIFY2(enabled.completed(), qPrintable(enabled.describe()));
        QCOMPARE(
            readBytes(file),
            QByteArray("wsl --shutdown\nwsl --exec dbus-launch true\nwsl -u root gridloom start"));
        QCOMPARE(*coro_test::await(GridLoomService::startupFileExists()).value, true);
    }

    for (int round = 0; round < 2; ++round) { // disabling without a file does nothing
        const auto disabled = coro_test::await(GridLoomService::disableStartup());
        QVERIFY2(disabled.completed(), qPrintable(disabled.describe()));
        QVERIFY(!QFile::exists(file));
        QCOMPARE(*coro_test::await(GridLoomService::startupFileExists()).value, false);
    }
    QVERIFY(host.log().isEmpty()); // no tool was run
}

void NodeControlTest::startupWithoutAppData() {
    SimHost host(SimHost::Preset::Installed);
    QVERIFY(coro_test::await(GridLoomService::enableStartup()).completed());
    for (const char *value : {"unset", ""}) {
        if (qstrlen(value) == 0)
            qputenv("APPDATA", "");
        else
            qunsetenv("APPDATA");
        QCOMPARE(*coro_test::await(GridLoomService::startupFileExists()).value, false);
        const auto enabled = coro_test::await(GridLoomService::enableStartup());
        QVERIFY(enabled.threw());
        QCOMPARE(enabled.error, QStringLiteral("Could not find APPDATA environment variable"));
        const auto disabled = coro_test::await(GridLoomService::disableStartup());
        QVERIFY(disabled.threw());
        QCOMPARE(disabled.error, QStringLiteral("Could not find APPDATA environment variable"));
    }
    QVERIFY(QFile::exists(host.drivePath(batchFile))); // nothing was deleted
}

void NodeControlTest::startupFolderMissing() {
    SimHost host(SimHost::Preset::Installed);
    const QString folder = host.drivePath(startupFolder);
    QVERIFY(QDir(folder).removeRecursively());
    const auto enabled = coro_test::await(GridLoomService::enableStartup());
    QVERIFY(enabled.threw());
    QVERIFY2(enabled.error.startsWith(QStringLiteral("Could not write ") + batchFile),
             qPrintable(enabled.error));
    QVERIFY(!QFileInfo::exists(folder));
    QCOMPARE(*coro_test::await(GridLoomService::startupFileExists()).value, false);
}

void NodeControlTest::backupCommandsAndCopy_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("user");
    QTest::newRow("ordinary folder on C") << "C:\\Users\\demo\\Backups"
                                          << "demo";
    QTest::newRow("blanks, drive D, user with a blank") << "D:\\My Backups\\Node wallet"
                                                        << "John Smith";
    for (const QString &value : hostileValues) {
        QString name = value;
        name.replace(QLatin1Char('\\'), QLatin1Char('_'))
            .replace(QLatin1Char('|'), QLatin1Char('_'))
            .replace(QLatin1Char('>'), QLatin1Char('_'));
        QTest::addRow("folder %s", qPrintable(name)) << "E:\\" + name << "demo";
    }
}

void NodeControlTest::backupCommandsAndCopy() {
    QFETCH(QString, folder);
    QFETCH(QString, user);
    SimHost host(SimHost::Preset::Installed);
    qputenv("USERNAME", user.toUtf8());
    host.editState(
        [&](QJsonObject &state) { state[QStringLiteral("windowsUsers")] = QJsonArray{user}; });
    makeNestedWallet(host);
    QVERIFY(QDir().mkpath(host.drivePath(folder)));

    const auto backup = coro_test::await(GridLoomService::backupWallet(folder));
    QVERIFY2(backup.completed(), qPrintable(backup.describe()));

    // the order of the four commands; the folder reached cp and chmod as one word
    const QList<SimLogEntry> log = host.log();
    QStringList tools;
    for (const SimLogEntry &entry : log)
        if (entry.tool == QStringLiteral("wsl") || entry.tool == QStringLiteral("icacls") ||
            entry.tool == QStringLiteral("attrib"))
            tools << entry.tool;
    QCOMPARE(tools, (QStringList{"wsl", "wsl", "icacls", "attrib"}));
    const QList<QStringList> icacls = host.commands(QStringLiteral("icacls"));
    QCOMPARE(icacls,
             (QList<QStringList>{{folder + "\\key", "/grant", user + ":(OI)(CI)F", "/T", "/Q"}}));
    QCOMPARE(host.commands(QStringLiteral("attrib")),
             (QList<QStringList>{{"-R", "-H", "-S", "-A", folder + "\\key\\*.*", "/S"}}));

    // every file arrived with the same bytes
    const QString copy = host.drivePath(folder + "\\key");
    const auto original = tree(host.distroPath(QStringLiteral("/root/.gridloom/key")));
    QCOMPARE(original.size(), 5);
    QCOMPARE(tree(copy), original);
    // the simulated icacls saw the copy, and granted the user on it and below it
    const QJsonArray grants =
        host.state()[QStringLiteral("acl")].toObject()[folder + "\\key"].toArray();
    QCOMPARE(grants.size(), 1);
    QCOMPARE(grants[0].toObject()[QStringLiteral("recursive")].toBool(), true);
    // nothing injected ran
    QVERIFY(!QFileInfo::exists(host.distroPath(QStringLiteral("/root/injected"))));
    QVERIFY(!QFileInfo::exists(host.stateDir() + QStringLiteral("/injected")));
}

void NodeControlTest::secondBackupReplacesFiles() {
    SimHost host(SimHost::Preset::Installed);
    const QString folder = QStringLiteral("C:\\Backups");
    QVERIFY(QDir().mkpath(host.drivePath(folder)));
    QVERIFY(coro_test::await(GridLoomService::backupWallet(folder)).completed());
    const QString copied = host.drivePath(folder + QStringLiteral("\\key\\wallet.json"));
    const QString extra = host.drivePath(folder + QStringLiteral("\\key\\old.txt"));
    writeBytes(extra, "kept");

    const QString wallet = host.distroPath(QStringLiteral("/root/.gridloom/key/wallet.json"));
    writeBytes(wallet, "{\"address\":\"glm1second\"}\n");
    makeNestedWallet(host);
    QVERIFY(coro_test::await(GridLoomService::backupWallet(folder)).completed());
    QCOMPARE(readBytes(copied), QByteArray("{\"address\":\"glm1second\"}\n"));
    QVERIFY(!QFileInfo::exists(host.drivePath(folder + QStringLiteral("\\key\\key"))));
    QCOMPARE(readBytes(extra), QByteArray("kept"));
    QCOMPARE(tree(host.drivePath(folder + QStringLiteral("\\key"))).size(), 6);
}

void NodeControlTest::backupCopyFailureStopsThere() {
    SimHost host(SimHost::Preset::Installed);
    host.makeFolderUnwritable(QStringLiteral("C:\\Backups"));
    const auto backup =
        coro_test::await(GridLoomService::backupWallet(QStringLiteral("C:\\Backups")));
    QVERIFY(backup.threw());
    QVERIFY2(backup.error.startsWith(QStringLiteral("Failed to backup wallet: cp: ")),
             qPrintable(backup.error));
    QCOMPARE(host.commands(QStringLiteral("wsl")).size(), 1);
    QVERIFY(host.commands(QStringLiteral("icacls")).isEmpty());
    QVERIFY(host.commands(QStringLiteral("attrib")).isEmpty());
}

void NodeControlTest::backupWithMissingIcacls() {
    SimHost host(SimHost::Preset::Installed);
    host.setToolMissing(QStringLiteral("icacls"));
    QVERIFY(QDir().mkpath(host.drivePath(QStringLiteral("C:\\Backups"))));
    const auto backup =
        coro_test::await(GridLoomService::backupWallet(QStringLiteral("C:\\Backups")));
    QVERIFY2(backup.threw() && !backup.error.isEmpty(), qPrintable(backup.describe()));
    QVERIFY(host.commands(QStringLiteral("attrib")).isEmpty());
}

void NodeControlTest::price_data() {
    QTest::addColumn<QString>("price");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::newRow("ordinary price") << "0.75" << QString();
    for (const QString &value : hostileValues)
        QTest::addRow("%s", qPrintable(value))
            << value
            << "Failed to set GridLoom price: Error: invalid price '" + value +
                   "': the price must be a positive number\n";
    QTest::newRow("blanks around, as typed")
        << " 2 "
        << "Failed to set GridLoom price: Error: invalid price ' 2 ': the price must be a positive "
           "number\n";
}

void NodeControlTest::price() {
    QFETCH(QString, price);
    QFETCH(QString, error);
    SimHost host(SimHost::Preset::Installed);
    const auto set = coro_test::await(GridLoomService::setGridLoomPrice(price));
    // the node client received exactly these three arguments
    QCOMPARE(host.commands(QStringLiteral("gridloom")),
             (QList<QStringList>{{"set", "--price", price}}));
    QCOMPARE(host.commands(QStringLiteral("wsl")).size(), 1);
    QCOMPARE(host.commands(QStringLiteral("wsl")).first().mid(0, 5),
             (QStringList{"-u", "root", "gridloom", "set", "--price"}));
    QVERIFY(!QFileInfo::exists(host.distroPath(QStringLiteral("/root/injected"))));
    if (error.isEmpty()) {
        QVERIFY2(set.completed(), qPrintable(set.describe()));
        QCOMPARE(host.commands(QStringLiteral("wsl")).first(),
                 asRoot({"gridloom", "set", "--price", price})); // passed unchanged
        QCOMPARE(host.state()[QStringLiteral("node")][QStringLiteral("price")].toDouble(),
                 price.toDouble());
    } else {
        QVERIFY(set.threw());
        QCOMPARE(set.error, error);
    }
}

void NodeControlTest::priceRejected() {
    SimHost host(SimHost::Preset::Installed);
    host.editState([](QJsonObject &state) {
        QJsonObject node = state[QStringLiteral("node")].toObject();
        node[QStringLiteral("priceRejectMessage")] = QStringLiteral("Error: prices are frozen");
        state[QStringLiteral("node")] = node;
    });
    const auto set = coro_test::await(GridLoomService::setGridLoomPrice(QStringLiteral("3")));
    QVERIFY(set.threw());
    QCOMPARE(set.error, QStringLiteral("Failed to set GridLoom price: Error: prices are frozen\n"));
}

void NodeControlTest::update() {
    SimHost host(SimHost::Preset::Installed);
    const auto updated = coro_test::await(GridLoomService::updateGridLoom());
    QVERIFY2(updated.completed(), qPrintable(updated.describe()));
    const QList<SimLogEntry> log = host.log();
    QVERIFY(!log.isEmpty());
    QCOMPARE(log.first().tool, QStringLiteral("powershell"));
    QCOMPARE(log.first().args,
             (QStringList{"-Command",
                          "Start-Process powershell -ArgumentList 'wsl -u root apt update; wsl -u "
                          "root apt install --only-upgrade gridloom -y; sleep 5' -Wait "
                          "-WindowStyle Normal"}));
    // the window ran the package manager inside the distribution, index first
    QStringList aptCalls;
    for (const SimLogEntry &entry : log)
        if (entry.tool == QStringLiteral("apt"))
            aptCalls << entry.args.join(QLatin1Char(' '));
    QCOMPARE(aptCalls, (QStringList{"update", "install --only-upgrade gridloom -y"}));
    QVERIFY(host.commands(QStringLiteral("gridloom")).isEmpty()); // the node is left alone
}

void NodeControlTest::updateFailure() {
    SimHost host(SimHost::Preset::Installed);
    host.addFault(QJsonObject{
        {"tool", "powershell"}, {"exitCode", 1}, {"stderr", "Start-Process : access denied"}});
    const auto updated = coro_test::await(GridLoomService::updateGridLoom());
    QVERIFY(updated.threw());
    QCOMPARE(updated.error,
             QStringLiteral("Failed to upgrade GridLoom: Start-Process : access denied"));
}

namespace {

const QStringList clockCheck{"-u", "root", "gridloom", "clock-check", "--json"};
const QString startWindow = QStringLiteral(
    "Start-Process powershell -ArgumentList 'wsl -u root gridloom start; sleep 10' -Wait "
    "-WindowStyle Normal ");
const QString stopWindow = QStringLiteral(
    "Start-Process powershell -ArgumentList 'wsl -u root gridloom stop; sleep 10' -Wait "
    "-WindowStyle Normal ");

// The commands that the application itself ran, as "tool arg arg ...", in order: without the
// window's own PowerShell and the node client commands that run inside the window.
QStringList ownCommands(const SimHost &host) {
    const QList<QStringList> insideWindows{{"-u", "root", "gridloom", "start"},
                                           {"-u", "root", "gridloom", "stop"}};
    QStringList lines;
    for (const SimLogEntry &entry : host.log()) {
        const bool own =
            (entry.tool == QStringLiteral("wsl") && !insideWindows.contains(entry.args)) ||
            (entry.tool == QStringLiteral("powershell") &&
             entry.args.value(0) == QStringLiteral("-Command"));
        if (own)
            lines << entry.tool + QLatin1Char(' ') + entry.args.join(QLatin1Char(' '));
    }
    return lines;
}

void setClockAnswer(SimHost &host, const QString &stdoutText, int exitCode = 0) {
    host.editState([&](QJsonObject &state) {
        QJsonObject node = state[QStringLiteral("node")].toObject();
        node[QStringLiteral("clock")] = QJsonObject{{QStringLiteral("stdout"), stdoutText},
                                                    {QStringLiteral("exitCode"), exitCode}};
        state[QStringLiteral("node")] = node;
    });
}

bool nodeRunning(const SimHost &host) {
    return host.state()[QStringLiteral("node")][QStringLiteral("running")].toBool();
}

} // namespace

void NodeControlTest::start() {
    SimHost host(SimHost::Preset::Installed);
    const auto started = coro_test::await(GridLoomService::startGridLoom());
    QVERIFY2(started.completed(), qPrintable(started.describe()));
    QCOMPARE(ownCommands(host),
             (QStringList{"wsl " + clockCheck.join(' '), "wsl --shutdown",
                          "wsl --exec dbus-launch true", "powershell -Command " + startWindow}));
    QCOMPARE(host.commands(QStringLiteral("powershell")).first(),
             (QStringList{"-Command", startWindow})); // with its trailing blank, as one argument
    QCOMPARE(host.commands(QStringLiteral("dbus-launch")), QList<QStringList>{{"true"}});
    QVERIFY(host.commands(QStringLiteral("gridloom")).contains(QStringList{"start"}));
    QVERIFY(nodeRunning(host));
    QVERIFY(!ClockCheckService::isMonitoringPaused());
}

void NodeControlTest::startRefusedByClock_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("skewed")
        << R"({"state":"skewed","message":"Clock is 9 s off.","offset_seconds":9})" << 0
        << "Clock is 9 s off.";
    QTest::newRow("unverified")
        << R"({"state":"unverified","message":"No time source.","offset_seconds":0})" << 0
        << "No time source.";
    QTest::newRow("no usable answer")
        << "garbage" << 1 << ClockCheckResult::noUsableAnswer().message();
}

void NodeControlTest::startRefusedByClock() {
    QFETCH(QString, answer);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    SimHost host(SimHost::Preset::Installed);
    setClockAnswer(host, answer + QLatin1Char('\n'), exitCode);
    bool refusedByClock = false;
    QString text;
    auto run = [&]() -> QCoro::Task<> {
        try {
            co_await GridLoomService::startGridLoom();
        } catch (const ClockCheckException &e) {
            refusedByClock = true;
            text = e.text();
        }
    };
    const auto started = coro_test::await(run());
    QVERIFY2(started.completed(), qPrintable(started.describe()));
    QVERIFY(refusedByClock);
    QCOMPARE(text, message);
    QCOMPARE(ownCommands(host), QStringList{"wsl " + clockCheck.join(' ')}); // WSL left alone
    QVERIFY(host.commands(QStringLiteral("powershell")).isEmpty());
    QVERIFY(!ClockCheckService::isMonitoringPaused());
}

void NodeControlTest::startWithFailingNodeClientCompletes() {
    SimHost host(SimHost::Preset::Installed);
    host.addFault(QJsonObject{{"tool", "gridloom"},
                              {"args", QJsonArray{"start"}},
                              {"exitCode", 1},
                              {"stderr", "Error: cannot reach the network\n"}});
    const auto started = coro_test::await(GridLoomService::startGridLoom());
    QVERIFY2(started.completed(), qPrintable(started.describe()));
    QVERIFY(!nodeRunning(host));
    const auto status = coro_test::await(GridLoomService::getGridLoomStatus());
    QCOMPARE(*status.value, QStringLiteral("Node status: stopped"));
}

void NodeControlTest::startPausesMonitoringUntilTheEnd() {
    SimHost host(SimHost::Preset::Installed);
    host.addFault(QJsonObject{{"tool", "powershell"}, {"delayMs", 1500}});
    QList<bool> pausedWhileRunning;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout,
                     [&] { pausedWhileRunning << ClockCheckService::isMonitoringPaused(); });
    probe.start(200);
    const auto started = coro_test::await(GridLoomService::startGridLoom());
    probe.stop();
    QVERIFY2(started.completed(), qPrintable(started.describe()));
    QVERIFY(pausedWhileRunning.size() >= 3);
    QVERIFY(!pausedWhileRunning.contains(false));
    QVERIFY(!ClockCheckService::isMonitoringPaused());
}

void NodeControlTest::startAndStopWithoutPowershell() {
    SimHost host(SimHost::Preset::Installed);
    host.setToolMissing(QStringLiteral("powershell"));
    const auto started = coro_test::await(GridLoomService::startGridLoom());
    QVERIFY2(started.threw() && !started.error.isEmpty(), qPrintable(started.describe()));
    QVERIFY(!ClockCheckService::isMonitoringPaused());
    host.clearLog();
    const auto stopped = coro_test::await(GridLoomService::stopGridLoom());
    QVERIFY2(stopped.threw() && !stopped.error.isEmpty(), qPrintable(stopped.describe()));
    QVERIFY(!ClockCheckService::isMonitoringPaused());
    QVERIFY(host.commands(QStringLiteral("wsl")).isEmpty()); // nothing after the window
}

void NodeControlTest::stop_data() {
    QTest::addColumn<bool>("windowFails");
    QTest::newRow("node stops") << false;
    QTest::newRow("window fails: WSL is shut down anyway") << true;
}

void NodeControlTest::stop() {
    QFETCH(bool, windowFails);
    SimHost host(SimHost::Preset::Installed);
    QVERIFY(coro_test::await(GridLoomService::startGridLoom()).completed());
    QVERIFY(nodeRunning(host));
    host.clearLog();
    if (windowFails)
        host.addFault(QJsonObject{{"tool", "powershell"}, {"exitCode", 1}, {"stderr", "no"}});
    const auto stopped = coro_test::await(GridLoomService::stopGridLoom());
    QVERIFY2(stopped.completed(), qPrintable(stopped.describe()));
    QCOMPARE(ownCommands(host),
             (QStringList{"powershell -Command " + stopWindow, "wsl --shutdown"}));
    QVERIFY(!nodeRunning(host)); // the shutdown stops the node in either case
    const QJsonArray distros = host.state()[QStringLiteral("distros")].toArray();
    QCOMPARE(distros.first()[QStringLiteral("state")].toString(), QStringLiteral("Stopped"));
    QCOMPARE(host.commands(QStringLiteral("gridloom")).contains(QStringList{"stop"}), !windowFails);
    QVERIFY(!ClockCheckService::isMonitoringPaused());
}

QTEST_GUILESS_MAIN(NodeControlTest)
#include "tst_gridloom_service.moc"
