// The wallet backup's Windows side, built for Windows, under Wine: the signed-in user's security
// identifier read from the process token, and the access grant that names it.

#include "coro_harness.h"
#include "platform/user.h"
#include "services/gridloom_service.h"
#include "winsimhost.h"

#include <QRegularExpression>
#include <QtTest>

#include <sddl.h>
#include <windows.h>

using namespace std::chrono_literals;

namespace {

// The security identifier that the account name of the signed-in user maps to: another way to it
// than the process token.
QString sidOfAccountName() {
    // Windows user names have at most 256 characters; the extra place is for the terminating NUL.
    wchar_t user[257];
    DWORD userSize = 257;
    if (!GetUserNameW(user, &userSize)) {
        // An empty result can't pass for a match, because the caller has already checked that the
        // other identifier has the form of a SID.
        return {};
    }
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof(sid);
    // The lookup needs a buffer for the domain name, though only the SID is used afterwards.
    wchar_t domain[256];
    DWORD domainSize = 256;
    SID_NAME_USE use;
    if (!LookupAccountNameW(nullptr, user, sid, &sidSize, domain, &domainSize, &use)) {
        return {};
    }
    wchar_t *text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) {
        return {};
    }
    // Copied before LocalFree, since ConvertSidToStringSidW allocates the text and leaves the
    // caller to free it.
    const QString result = QString::fromWCharArray(text);
    LocalFree(text);
    return result;
}

} // namespace

class WinBackupTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void userSidIsTheSignedInAccounts();
    void grantNamesTheUserSid_data();
    void grantNamesTheUserSid();
};

void WinBackupTest::userSidIsTheSignedInAccounts() {
    const QString sid = platform::userSid();
    // At least two numbers must follow S-1-5. An account such as S-1-5-21-1-2-3-1000 matches,
    // while the system account S-1-5-18 doesn't.
    QVERIFY2(QRegularExpression(QStringLiteral("^S-1-5-\\d+(-\\d+)+$")).match(sid).hasMatch(),
             qPrintable(sid));
    QCOMPARE(sid, sidOfAccountName());
}

void WinBackupTest::grantNamesTheUserSid_data() {
    QTest::addColumn<QJsonArray>("answers");
    QTest::addColumn<QString>("problem"); // empty: everything was set
    QTest::newRow("both steps succeed") << QJsonArray() << QString();
    // When both streams carry text, the reason comes from standard error, with the tool's name in
    // front and the line end removed.
    QTest::newRow("icacls cannot map the account")
        << QJsonArray{QJsonObject{
               {"tool", "icacls"},
               {"stdout", "Successfully processed 0 files; Failed processing 1 files\r\n"},
               {"stderr", "No mapping between account names and security IDs was done.\r\n"},
               {"exitCode", 1332}}}
        << "icacls: No mapping between account names and security IDs was done.";
    // With nothing on standard error, standard output gives the reason.
    QTest::newRow("attrib's reason on standard output")
        << QJsonArray{QJsonObject{
               {"tool", "attrib"}, {"stdout", "Access denied - C:\\x\r\n"}, {"exitCode", 5}}}
        << "attrib: Access denied - C:\\x";
}

void WinBackupTest::grantNamesTheUserSid() {
    QFETCH(QJsonArray, answers);
    QFETCH(QString, problem);
    WinSimHost host;
    QVERIFY(host.isValid());
    host.setAnswers(answers);
    const QString key = QStringLiteral("C:\\Wallet Backups\\key");
    const auto granted = coro_test::await(GridLoomService::grantBackupToUser(key), 60s);
    // A tool that fails is reported in the returned text, not by an exception, so the call
    // completes in every row.
    QVERIFY2(granted.completed(), qPrintable(granted.describe()));
    QCOMPARE(*granted.value, problem);

    const QList<QJsonObject> log = host.log();
    // Two entries in every row: attrib runs even after icacls has failed.
    QCOMPARE(log.size(), 2);
    QCOMPARE(log.at(0).value(QStringLiteral("tool")).toString(), QStringLiteral("icacls"));
    // The asterisk tells icacls that a SID follows, not an account name. (OI)(CI)F grants full
    // control that files and subfolders inherit, and /T applies it to what is already there.
    QCOMPARE(log.at(0).value(QStringLiteral("args")).toArray().toVariantList(),
             (QVariantList{key, QStringLiteral("/grant"),
                           QLatin1Char('*') + platform::userSid() + QStringLiteral(":(OI)(CI)F"),
                           QStringLiteral("/T"), QStringLiteral("/Q")}));
    QCOMPARE(log.at(1).value(QStringLiteral("tool")).toString(), QStringLiteral("attrib"));
    // Clears the read-only, hidden, system and archive attributes of the files in the folder and,
    // through /S, below it.
    QCOMPARE(
        log.at(1).value(QStringLiteral("args")).toArray().toVariantList(),
        (QVariantList{QStringLiteral("-R"), QStringLiteral("-H"), QStringLiteral("-S"),
                      QStringLiteral("-A"), key + QStringLiteral("\\*.*"), QStringLiteral("/S")}));
}

QTEST_GUILESS_MAIN(WinBackupTest)
#include "tst_win_backup.moc"
