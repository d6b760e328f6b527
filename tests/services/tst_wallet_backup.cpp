// The wallet backup (GridLoomService::backupWallet) against the simulated Windows host: the
// commands and their order, the copy's files, a second backup into the same folder, a copy that
// fails and a missing icacls.

#include "coro_harness.h"
#include "process_checks.h"
#include "services/gridloom_service.h"
#include "simhost.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QtTest>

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

} // namespace

class WalletBackupTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { process_checks::failWhenARunningProcessIsDestroyed(); }
    void cleanup() { process_checks::waitUntilEveryProcessIsReaped(10000); }

    void backupCommandsAndCopy_data();
    void backupCommandsAndCopy();
    void secondBackupReplacesFiles();
    void backupCopyFailureStopsThere();
    void backupWithMissingIcacls();
};

void WalletBackupTest::backupCommandsAndCopy_data() {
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

void WalletBackupTest::backupCommandsAndCopy() {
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

void WalletBackupTest::secondBackupReplacesFiles() {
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

void WalletBackupTest::backupCopyFailureStopsThere() {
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

void WalletBackupTest::backupWithMissingIcacls() {
    SimHost host(SimHost::Preset::Installed);
    host.setToolMissing(QStringLiteral("icacls"));
    QVERIFY(QDir().mkpath(host.drivePath(QStringLiteral("C:\\Backups"))));
    const auto backup =
        coro_test::await(GridLoomService::backupWallet(QStringLiteral("C:\\Backups")));
    QVERIFY2(backup.threw() && !backup.error.isEmpty(), qPrintable(backup.describe()));
    QVERIFY(host.commands(QStringLiteral("attrib")).isEmpty());
}

QTEST_GUILESS_MAIN(WalletBackupTest)
#include "tst_wallet_backup.moc"
