// The wallet backup (GridLoomService::backupWallet) against the simulated Windows host: the
// commands and their order, the copy's files, the grant to the user's security identifier, a
// second backup into the same folder (the earlier one kept under a dated name), a drive that the
// distribution does not see, a copy that fails or breaks off, permission steps that fail, and
// each hidden command hung.

#include "coro_harness.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/user.h"
#include "process_checks.h"
#include "services/gridloom_service.h"
#include "services/time_limits.h"
#include "simhost.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <utime.h>

using namespace std::chrono_literals;

namespace {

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

// Folder names with everything the Linux shell treats specially.
const QStringList hostileValues = {
    QStringLiteral("1; touch /root/injected"),
    QStringLiteral("$(touch /root/injected)"),
    QStringLiteral("`touch /root/injected`"),
    QStringLiteral("it's 2 & $(touch /root/injected) `id` $HOME"),
    QStringLiteral("a'b;c|d>e"),
    QStringLiteral("x\\y $PATH"),
};

const QString walletFolder = QStringLiteral("/root/.gridloom/key");

// Whether the process has ended (gone, or only waiting for its parent to collect it).
bool hasEnded(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype end = text.lastIndexOf(')');
    return end >= 0 && text.mid(end + 2, 1) == "Z";
}

// Sets when a file or folder was last changed (local time).
void setChanged(const QString &path, const QDateTime &time) {
    const utimbuf times{time.toSecsSinceEpoch(), time.toSecsSinceEpoch()};
    if (::utime(QFile::encodeName(path).constData(), &times) != 0)
        qFatal("cannot set the time of %s", qPrintable(path));
}

// Names in a folder of a simulated drive that an unfinished copy would have.
QStringList incompleteCopies(const SimHost &host, const QString &folder) {
    return QDir(host.drivePath(folder))
        .entryList({QStringLiteral("key.incomplete*")}, QDir::AllEntries | QDir::Hidden);
}

// Runs a command of the simulated PC itself (not of the application), e.g. wsl --shutdown.
void runTool(const QString &program, const QStringList &args) {
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(30000))
        qFatal("%s did not end", qPrintable(program));
}

// An earlier backup in the folder: a key folder with a file of the user's own beside the
// wallet's files, last changed at 2026-12-17 18:45:12.
QMap<QString, QByteArray> makeEarlierBackup(const SimHost &host, const QString &folder) {
    const QString key = host.drivePath(folder + QStringLiteral("\\key"));
    writeBytes(key + QStringLiteral("/wallet.json"), "{\"address\":\"glm1earlier\"}\n");
    writeBytes(key + QStringLiteral("/notes/old.txt"), "kept");
    setChanged(key, QDateTime(QDate(2026, 12, 17), QTime(18, 45, 12)));
    return tree(key);
}

} // namespace

class WalletBackupTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { process_checks::failWhenARunningProcessIsDestroyed(); }
    void cleanup() {
        services::commandTimeLimit = _commandLimit;
        process_checks::waitUntilEveryProcessIsReaped(10000);
    }

    void backupCommandsAndCopy_data();
    void backupCommandsAndCopy();
    void secondBackupKeepsTheEarlier_data();
    void secondBackupKeepsTheEarlier();
    void finalRenameFailsLeavesTheFolderAsItWas();
    void driveNotSeenByTheDistribution_data();
    void driveNotSeenByTheDistribution();
    void backupCopyFailureStopsThere_data();
    void backupCopyFailureStopsThere();
    void permissionsNotSet_data();
    void permissionsNotSet();
    void hiddenCommandHung_data();
    void hiddenCommandHung();

private:
    std::chrono::milliseconds _commandLimit = services::commandTimeLimit;
};

void WalletBackupTest::backupCommandsAndCopy_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("tokenSid"); // else the process token gives no security identifier
    QTest::newRow("ordinary folder on C") << "C:\\Users\\demo\\Backups"
                                          << "demo" << true;
    // an Azure AD account: its name does not resolve for icacls, its security identifier does
    QTest::newRow("blanks, drive D, user with a blank whose name does not resolve")
        << "D:\\My Backups\\Node wallet"
        << "John Smith" << true;
    // without a security identifier the grant names the user, letter for letter
    QTest::newRow("user with an apostrophe, by name, in the profile folder")
        << "C:\\Users\\O'Brien\\Backups"
        << "O'Brien" << false;
    for (const QString &value : hostileValues) {
        QString name = value;
        name.replace(QLatin1Char('\\'), QLatin1Char('_'))
            .replace(QLatin1Char('|'), QLatin1Char('_'))
            .replace(QLatin1Char('>'), QLatin1Char('_'));
        QTest::addRow("folder %s", qPrintable(name)) << "E:\\" + name << "demo" << true;
    }
}

void WalletBackupTest::backupCommandsAndCopy() {
    QFETCH(QString, folder);
    QFETCH(QString, user);
    QFETCH(bool, tokenSid);
    SimHost host(SimHost::Preset::Installed);
    qputenv("USERNAME", user.toUtf8());
    if (!tokenSid) {
        qunsetenv("ORVANE_SIM_USER_SID"); // the host's destructor restores it
        host.editState([&](QJsonObject &state) {
            state[QStringLiteral("windowsUsers")] = QJsonArray{QStringLiteral("demo"), user};
        });
    }
    makeNestedWallet(host);
    QVERIFY(QDir().mkpath(host.drivePath(folder)));

    const auto backup = coro_test::await(GridLoomService::backupWallet(folder));
    QVERIFY2(backup.completed(), qPrintable(backup.describe()));
    QCOMPARE(*backup.value, (WalletBackup{folder, QString(), QString()}));

    // the order of the commands; the folder reached cp and chmod as one word
    QStringList tools;
    for (const SimLogEntry &entry : host.log())
        if (entry.tool == QStringLiteral("wsl") || entry.tool == QStringLiteral("icacls") ||
            entry.tool == QStringLiteral("attrib"))
            tools << entry.tool;
    QCOMPARE(tools, (QStringList{"wsl", "wsl", "wsl", "wsl", "icacls", "attrib"}));
    const QList<QStringList> wsl = host.commands(QStringLiteral("wsl"));
    const QString drive = QStringLiteral("/mnt/") + folder.at(0).toLower();
    QCOMPARE(wsl.at(0),
             (QStringList{"-u", "root", "findmnt", "-n", "-o", "TARGET", "--target", drive}));
    QCOMPARE(wsl.at(1), (QStringList{"-u", "root", "find", walletFolder, "-type", "f", "-printf",
                                     "'%P\\t%s\\n'"}));
    QCOMPARE(wsl.at(2).mid(0, 4), (QStringList{"-u", "root", "cp", "-r"}));
    QCOMPARE(host.commands(QStringLiteral("cp")).size(), 1);
    QCOMPARE(host.commands(QStringLiteral("cp")).first().mid(0, 2),
             (QStringList{"-r", walletFolder}));
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(
                                    QRegularExpression::escape(platform::toWslPath(folder)) +
                                    "/key\\.incomplete-\\d{4}-\\d\\d-\\d\\d-\\d{6}"))
                 .match(host.commands(QStringLiteral("cp")).first().value(2))
                 .hasMatch(),
             qPrintable(host.commands(QStringLiteral("cp")).first().join(' ')));
    QCOMPARE(wsl.at(3).mid(0, 5), (QStringList{"-u", "root", "chmod", "-R", "755"}));
    // the grant names the signed-in user by the security identifier of the process token
    QVERIFY(
        QRegularExpression(QStringLiteral("^S-1-5-21(-\\d+)+$")).match(host.userSid()).hasMatch());
    const QString account = tokenSid ? "*" + host.userSid() : user;
    QCOMPARE(
        host.commands(QStringLiteral("icacls")),
        (QList<QStringList>{{folder + "\\key", "/grant", account + ":(OI)(CI)F", "/T", "/Q"}}));
    QCOMPARE(host.commands(QStringLiteral("attrib")),
             (QList<QStringList>{{"-R", "-H", "-S", "-A", folder + "\\key\\*.*", "/S"}}));

    // every file arrived with the same bytes, as key and nowhere else
    const QString copy = host.drivePath(folder + "\\key");
    const auto original = tree(host.distroPath(walletFolder));
    QCOMPARE(original.size(), 5);
    QCOMPARE(tree(copy), original);
    QCOMPARE(QDir(host.drivePath(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"key"});
    // the simulated icacls saw the copy, and granted the user on it and below it
    const QJsonArray grants =
        host.state()[QStringLiteral("acl")].toObject()[folder + "\\key"].toArray();
    QCOMPARE(grants.size(), 1);
    QCOMPARE(grants[0].toObject()[QStringLiteral("recursive")].toBool(), true);
    // nothing injected ran
    QVERIFY(!QFileInfo::exists(host.distroPath(QStringLiteral("/root/injected"))));
    QVERIFY(!QFileInfo::exists(host.stateDir() + QStringLiteral("/injected")));
}

void WalletBackupTest::secondBackupKeepsTheEarlier_data() {
    QTest::addColumn<QStringList>("taken"); // names already in the folder
    QTest::addColumn<QString>("keptAs");
    QTest::newRow("dated name free") << QStringList() << "key-2026-12-17-184512";
    QTest::newRow("dated name taken")
        << QStringList{"key-2026-12-17-184512"} << "key-2026-12-17-184512-2";
    QTest::newRow("dated name and the next taken")
        << QStringList{"key-2026-12-17-184512", "key-2026-12-17-184512-2"}
        << "key-2026-12-17-184512-3";
}

void WalletBackupTest::secondBackupKeepsTheEarlier() {
    QFETCH(QStringList, taken);
    QFETCH(QString, keptAs);
    SimHost host(SimHost::Preset::Installed);
    const QString folder = QStringLiteral("C:\\Backups");
    const auto earlier = makeEarlierBackup(host, folder);
    for (const QString &name : taken)
        writeBytes(host.drivePath(folder + "\\" + name + "\\other.txt"), name.toUtf8());
    makeNestedWallet(host);

    const auto backup = coro_test::await(GridLoomService::backupWallet(folder));
    QVERIFY2(backup.completed(), qPrintable(backup.describe()));
    QCOMPARE(backup.value->earlierBackup, keptAs);
    QCOMPARE(backup.value->permissionsProblem, QString());
    // key holds exactly the new wallet, the earlier backup is whole under its dated name, the
    // folders that had the dated names are untouched, and nothing else is there
    QCOMPARE(tree(host.drivePath(folder + "\\key")), tree(host.distroPath(walletFolder)));
    QCOMPARE(tree(host.drivePath(folder + "\\" + keptAs)), earlier);
    for (const QString &name : taken)
        QCOMPARE(readBytes(host.drivePath(folder + "\\" + name + "\\other.txt")), name.toUtf8());
    QStringList names = taken;
    names << "key" << keptAs;
    names.sort();
    QCOMPARE(QDir(host.drivePath(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             names);
    QCOMPARE(host.commands(QStringLiteral("icacls")).value(0).value(0), folder + "\\key");
}

void WalletBackupTest::finalRenameFailsLeavesTheFolderAsItWas() {
    // The verified copy cannot take the name key (here: a link named key that points nowhere,
    // which no check for an existing name sees): the copy is removed, the user is told, and the
    // folder holds what it held before.
    SimHost host(SimHost::Preset::Installed);
    const QString folder = QStringLiteral("C:\\Backups");
    QVERIFY(QDir().mkpath(host.drivePath(folder)));
    QVERIFY(QFile::link(QStringLiteral("nowhere"), host.drivePath(folder + "\\key")));
    makeNestedWallet(host);

    const auto backup = coro_test::await(GridLoomService::backupWallet(folder));
    QVERIFY2(backup.threw(), qPrintable(backup.describe()));
    QVERIFY2(QRegularExpression(
                 QRegularExpression::anchoredPattern(
                     QRegularExpression::escape("Failed to backup wallet: Could not rename "
                                                "C:\\Backups\\key.incomplete-") +
                     "\\S+" + QRegularExpression::escape(" to C:\\Backups\\key")))
                 .match(backup.error)
                 .hasMatch(),
             qPrintable(backup.error));
    QCOMPARE(incompleteCopies(host, folder), QStringList());
    QCOMPARE(QDir(host.drivePath(folder))
                 .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
             QStringList{"key"});
    QCOMPARE(QFileInfo(host.drivePath(folder + "\\key")).symLinkTarget().section('/', -1),
             QStringLiteral("nowhere"));
    // nothing ran after the copy
    QVERIFY(host.commands(QStringLiteral("icacls")).isEmpty());
}

void WalletBackupTest::driveNotSeenByTheDistribution_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("attachedAfterStart"); // made once the distribution runs
    QTest::addColumn<bool>("restartWsl");         // wsl --shutdown before the backup
    QTest::newRow("drive attached before the start") << "E:\\Backups" << false << false;
    QTest::newRow("USB stick attached after the start") << "E:\\Backups" << true << false;
    QTest::newRow("attached after the start, then WSL restarted") << "E:\\Backups" << true << true;
    QTest::newRow("new folder on drive C after the start") << "C:\\Later" << true << false;
}

void WalletBackupTest::driveNotSeenByTheDistribution() {
    QFETCH(QString, folder);
    QFETCH(bool, attachedAfterStart);
    QFETCH(bool, restartWsl);
    SimHost host(SimHost::Preset::Installed);
    if (!attachedAfterStart)
        QVERIFY(QDir().mkpath(host.drivePath(folder)));
    // the distribution starts with the drives there now
    QCOMPARE(*coro_test::await(GridLoomService::walletExists()).value, true);
    QVERIFY(QDir().mkpath(host.drivePath(folder)));
    if (restartWsl)
        runTool(QStringLiteral("wsl"), {QStringLiteral("--shutdown")});
    host.clearLog();

    const auto backup = coro_test::await(GridLoomService::backupWallet(folder));
    const bool seen = !attachedAfterStart || restartWsl || folder.startsWith(u'C');
    if (seen) {
        QVERIFY2(backup.completed(), qPrintable(backup.describe()));
        QCOMPARE(tree(host.drivePath(folder + "\\key")), tree(host.distroPath(walletFolder)));
        return;
    }
    QVERIFY(backup.threw());
    QCOMPARE(backup.error,
             QStringLiteral("Failed to backup wallet: drive E: is not visible to WSL. Restart WSL "
                            "(or the PC) after attaching the drive, or choose a folder on a local "
                            "drive."));
    // nothing was copied, on the drive nor into the distribution's own disk
    QVERIFY(host.commands(QStringLiteral("cp")).isEmpty());
    QCOMPARE(host.commands(QStringLiteral("wsl")).size(), 1);
    QVERIFY(tree(host.drivePath(folder)).isEmpty());
    QVERIFY(tree(host.distroPath(QStringLiteral("/mnt"))).isEmpty());
    QVERIFY(!QFileInfo::exists(host.distroPath(QStringLiteral("/mnt/e"))));
}

void WalletBackupTest::backupCopyFailureStopsThere_data() {
    QTest::addColumn<QString>("fault"); // what breaks the copy
    QTest::addColumn<QString>("error"); // the beginning of the error
    QTest::newRow("folder unwritable") << "unwritable"
                                       << "Failed to backup wallet: cp: cannot create directory";
    QTest::newRow("copy breaks off midway")
        << "partial"
        << "Failed to backup wallet: cp: error writing '/mnt/c/Backups/key.incomplete-";
    // wsl writes its own errors to standard output, in UTF-16LE
    QTest::newRow("wsl fails with its reason on standard output")
        << "wsl"
        << "Failed to backup wallet: The I/O operation has been aborted.";
    QTest::newRow("copy reports success but nothing reaches Windows")
        << "silent"
        << "Failed to backup wallet: the copy did not arrive in C:\\Backups (Windows does not "
           "see it)";
}

void WalletBackupTest::backupCopyFailureStopsThere() {
    QFETCH(QString, fault);
    QFETCH(QString, error);
    SimHost host(SimHost::Preset::Installed);
    const QString folder = QStringLiteral("C:\\Backups");
    QMap<QString, QByteArray> earlier;
    if (fault == "unwritable") {
        host.makeFolderUnwritable(folder);
    } else {
        earlier = makeEarlierBackup(host, folder);
    }
    makeNestedWallet(host);
    const SimHost::Fault cp = SimHost::Fault(QStringLiteral("cp"));
    const SimHost::Fault wslCopy =
        SimHost::Fault(QStringLiteral("wsl")).argsPrefix({"-u", "root", "cp"});
    if (fault == "partial") {
        QJsonObject json = cp.json();
        json[QStringLiteral("partialCopy")] = true;
        host.editState([&](QJsonObject &state) {
            QJsonArray faults = state[QStringLiteral("faults")].toArray();
            faults.append(json);
            state[QStringLiteral("faults")] = faults;
        });
    } else if (fault == "wsl") {
        host.addFault(SimHost::Fault(wslCopy)
                          .standardOutput(QStringLiteral("The I/O operation has been aborted.\r\n"),
                                          SimHost::Fault::Encoding::Utf16le)
                          .exitCode(-1));
    } else if (fault == "silent") {
        // cp says it copied, but nothing reached Windows
        host.addFault(SimHost::Fault(cp).exitCode(0));
    }

    const auto backup = coro_test::await(GridLoomService::backupWallet(folder));
    QVERIFY(backup.threw());
    QVERIFY2(backup.error.startsWith(error), qPrintable(backup.error));
    // nothing after the copy ran; the earlier backup is as it was; no partial copy is left
    QCOMPARE(host.commands(QStringLiteral("wsl")).size(), 3);
    QVERIFY(host.commands(QStringLiteral("icacls")).isEmpty());
    QVERIFY(host.commands(QStringLiteral("attrib")).isEmpty());
    if (fault != "unwritable") {
        QCOMPARE(tree(host.drivePath(folder + "\\key")), earlier);
        QCOMPARE(QDir(host.drivePath(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"key"});
    }
    QCOMPARE(incompleteCopies(host, folder), QStringList());
}

void WalletBackupTest::permissionsNotSet_data() {
    QTest::addColumn<SimHost::Fault>("fault");
    QTest::addColumn<QByteArray>("sid"); // the process token's; empty: the demo user's
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QStringList>("ran"); // the permission tools that ran
    QTest::newRow("icacls missing")
        << SimHost::Fault(QStringLiteral("icacls")).missing() << QByteArray()
        << "icacls: Could not start icacls" << QStringList{"attrib"};
    QTest::newRow("security identifier unknown to Windows")
        << SimHost::Fault() << QByteArray("S-1-5-21-1-2-3-4242")
        << "icacls: *S-1-5-21-1-2-3-4242: No mapping between account names and security IDs was "
           "done."
        << QStringList{"icacls", "attrib"};
    QTest::newRow("attrib fails")
        << SimHost::Fault(QStringLiteral("attrib")).standardOutput("Access denied - X").exitCode(5)
        << QByteArray() << "attrib: Access denied - X" << QStringList{"icacls", "attrib"};
    QTest::newRow("chmod fails") << SimHost::Fault(QStringLiteral("wsl"))
                                        .argsPrefix({"-u", "root", "chmod"})
                                        .standardError(
                                            "chmod: changing permissions: Operation not permitted")
                                        .exitCode(1)
                                 << QByteArray()
                                 << "chmod: chmod: changing permissions: Operation not permitted"
                                 << QStringList{"icacls", "attrib"};
    QTest::newRow("icacls crashes")
        << SimHost::Fault(QStringLiteral("icacls")).crash() << QByteArray()
        << "icacls: icacls ended abnormally" << QStringList{"icacls", "attrib"};
}

void WalletBackupTest::permissionsNotSet() {
    QFETCH(SimHost::Fault, fault);
    QFETCH(QByteArray, sid);
    QFETCH(QString, problem);
    QFETCH(QStringList, ran);
    SimHost host(SimHost::Preset::Installed);
    const QString folder = QStringLiteral("C:\\Backups");
    QVERIFY(QDir().mkpath(host.drivePath(folder)));
    if (!fault.tool().isEmpty())
        host.addFault(fault);
    if (!sid.isEmpty())
        qputenv("ORVANE_SIM_USER_SID", sid);

    const auto backup = coro_test::await(GridLoomService::backupWallet(folder));
    QVERIFY2(backup.completed(), qPrintable(backup.describe()));
    // the verified backup is kept; what could not be set is told
    QVERIFY2(backup.value->permissionsProblem.startsWith(problem),
             qPrintable(backup.value->permissionsProblem));
    QCOMPARE(tree(host.drivePath(folder + "\\key")), tree(host.distroPath(walletFolder)));
    QStringList tools;
    for (const SimLogEntry &entry : host.log())
        if (entry.tool == QStringLiteral("icacls") || entry.tool == QStringLiteral("attrib"))
            tools << entry.tool;
    QCOMPARE(tools, ran);
}

void WalletBackupTest::hiddenCommandHung_data() {
    QTest::addColumn<SimHost::Fault>("command");
    QTest::addColumn<QString>("error"); // the beginning; empty: the backup is kept
    QTest::addColumn<QString>("problem");
    const QString timedOut = QStringLiteral("Failed to backup wallet: The command ");
    const auto wslStep = [](const char *program) {
        return SimHost::Fault(QStringLiteral("wsl"))
            .argsPrefix({"-u", "root", QString::fromLatin1(program)});
    };
    QTest::newRow("findmnt") << wslStep("findmnt")
                             << timedOut + "wsl -u root findmnt -n -o TARGET --target /mnt/c"
                             << QString();
    QTest::newRow("find") << wslStep("find") << timedOut + "wsl -u root find /root/.gridloom/key"
                          << QString();
    QTest::newRow("cp") << wslStep("cp") << timedOut + "wsl -u root cp -r /root/.gridloom/key"
                        << QString();
    QTest::newRow("chmod") << wslStep("chmod") << QString()
                           << "chmod: The command wsl -u root chmod -R 755 /mnt/c/Backups/key "
                              "did not finish within 1.5 seconds and was stopped";
    QTest::newRow("icacls") << SimHost::Fault(QStringLiteral("icacls")) << QString()
                            << "icacls: The command icacls C:\\Backups\\key /grant";
    QTest::newRow("attrib") << SimHost::Fault(QStringLiteral("attrib")) << QString()
                            << "attrib: The command attrib -R -H -S -A";
}

void WalletBackupTest::hiddenCommandHung() {
    // Each hidden command of the backup has a time limit: one that hangs ends the backup soon
    // after it, a copy leaves nothing half-made, and nothing is left running.
    QFETCH(SimHost::Fault, command);
    QFETCH(QString, error);
    QFETCH(QString, problem);
    SimHost host(SimHost::Preset::Installed);
    const QString folder = QStringLiteral("C:\\Backups");
    const auto earlier = makeEarlierBackup(host, folder);
    host.addFault(SimHost::Fault(command).hang());
    services::commandTimeLimit = 1500ms;

    const auto backup = coro_test::await(GridLoomService::backupWallet(folder), 30s);
    QVERIFY2(backup.elapsedMs < 1500 + 4000, qPrintable(backup.describe()));
    if (error.isEmpty()) {
        QVERIFY2(backup.completed(), qPrintable(backup.describe()));
        QVERIFY2(backup.value->permissionsProblem.startsWith(problem),
                 qPrintable(backup.value->permissionsProblem));
        QCOMPARE(tree(host.drivePath(folder + "\\key")), tree(host.distroPath(walletFolder)));
        QCOMPARE(tree(host.drivePath(folder + "\\" + backup.value->earlierBackup)), earlier);
    } else {
        QVERIFY(backup.threw());
        QVERIFY2(backup.error.startsWith(error), qPrintable(backup.error));
        QVERIFY2(backup.error.endsWith(" did not finish within 1.5 seconds and was stopped"),
                 qPrintable(backup.error));
        QCOMPARE(tree(host.drivePath(folder + "\\key")), earlier);
    }
    QCOMPARE(incompleteCopies(host, folder), QStringList());
    const QList<SimLogEntry> log = host.log();
    QVERIFY(std::any_of(log.cbegin(), log.cend(),
                        [&](const SimLogEntry &entry) { return command.selects(entry); }));
    for (const SimLogEntry &entry : log)
        QTRY_VERIFY2(hasEnded(entry.pid),
                     qPrintable(entry.tool + QLatin1Char(' ') + entry.args.join(QLatin1Char(' '))));
}

QTEST_GUILESS_MAIN(WalletBackupTest)
#include "tst_wallet_backup.moc"
