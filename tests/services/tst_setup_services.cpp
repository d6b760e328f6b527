// The set-up services against the simulated Windows host: the exact command lines and their
// order from the host's log, the results and error texts, the scripts really run (PowerShell by
// the simulated interpreter, bash scripts by real bash inside the simulated distribution), the
// files they write, and which script files are left behind.

#include "coro_harness.h"
#include "platform/process.h"
#include "services/gridloom_service.h"
#include "services/windows_features_service.h"
#include "services/wsl_config_service.h"
#include "services/wsl_service.h"
#include "simhost.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QtTest>

using namespace std::chrono_literals;

// Drives the set-up services from end to end against a simulated Windows host and checks what they
// ran, returned, wrote and left behind. A test sets the host's JSON state or adds faults, awaits
// one service coroutine, and then compares the host's log, its state and the files on the
// simulated drive and in the distribution. Scripts go from the Windows temporary folder through
// PowerShell or wsl into the distribution, so the same folder appears under a Windows and a Linux
// path. Command lists are compared whole, which makes the order of calls part of the contract. The
// tests also pin when a script file is deleted and when it is kept after a failure.
Q_DECLARE_METATYPE(SimHost::Preset)

namespace {

using Calls = QList<QStringList>;

// The two constants name one folder as seen from each side: the services write scripts under the
// Windows path, and wsl is given the /mnt/c form of it. A change to one needs the same change to
// the other.
const QString tempDir = u"C:\\Users\\demo\\AppData\\Local\\Temp"_qs;
const QString wslTemp = u"/mnt/c/Users/demo/AppData/Local/Temp"_qs;

// Every invocation of the simulated tools, as tool name followed by its arguments.
Calls calls(const SimHost &host, const QStringList &tools = {}) {
    // An empty tool list means no filter. The entries keep the order of the log, so calls of
    // different tools can be compared as one sequence.
    Calls out;
    for (const SimLogEntry &entry : host.log()) {
        if (tools.isEmpty() || tools.contains(entry.tool)) {
            out << (QStringList{entry.tool} + entry.args);
        }
    }
    return out;
}

// Lets a call be written as words in braces and then extended with <<, as in call({...}) <<
// script, when the last word is a variable.
QStringList call(std::initializer_list<QString> words) {
    return QStringList(words);
}

// A file that cannot be opened gives the marker "<missing>", so a comparison tells it apart from
// an empty file and shows the reason in the failure text.
QByteArray fileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Merges the effect with the conditions under which it applies. For example, tool "wsl", prefix
// {"--list"} and effect {"exitCode": 1} give one object with tool, argsPrefix and exitCode. With
// an empty prefix the argsPrefix key is left out altogether.
QJsonObject fault(const QString &tool, const QStringList &argsPrefix, const QJsonObject &effect) {
    QJsonObject f = effect;
    f[u"tool"_qs] = tool;
    if (!argsPrefix.isEmpty()) {
        f[u"argsPrefix"_qs] = QJsonArray::fromStringList(argsPrefix);
    }
    return f;
}

// Points the temporary directory of the application (TEMP) at another simulated folder.
void useTempDir(const SimHost &host, const QString &windowsDir) {
    // The folder must exist on the simulated drive before a service tries to write its script
    // there.
    QVERIFY(QDir().mkpath(host.drivePath(windowsDir)));
    qputenv("TEMP", windowsDir.toUtf8());
    qputenv("TMP", windowsDir.toUtf8());
}

// The launch text joins the current directory and the file name with Join-Path, which the
// simulated PowerShell does with a backslash even on a Unix path. The expected text is put
// together the same way; it is no path to open here. It is computed at program start, so the tests
// must not change the working directory.
const QString featuresResultFile = QDir::currentPath() + u"\\wsl_features_output.txt"_qs;

const QStringList moduleNames = {
    u"veth"_qs,
    u"ipip"_qs,
    u"tunnel4"_qs,
    u"ip_tunnel"_qs,
    u"wireguard"_qs,
    u"curve25519_x86_64"_qs,
    u"libchacha20poly1305"_qs,
    u"chacha_x86_64"_qs,
    u"poly1305_x86_64"_qs,
    u"ip6_udp_tunnel"_qs,
    u"udp_tunnel"_qs,
    u"libcurve25519_generic"_qs,
    u"libchacha"_qs,
    u"xt_statistic"_qs,
    u"xt_addrtype"_qs,
    u"xt_nat"_qs,
    u"xt_MASQUERADE"_qs,
    u"xt_mark"_qs,
    u"ipt_REJECT"_qs,
    u"nf_reject_ipv4"_qs,
    u"xt_tcpudp"_qs,
    u"nft_chain_nat"_qs,
    u"nf_nat"_qs,
    u"nf_conntrack_netlink"_qs,
    u"nf_conntrack"_qs,
    u"xt_conntrack"_qs,
    u"xt_comment"_qs,
    u"nft_compat"_qs,
    u"nf_tables"_qs,
    u"tls"_qs,
    u"nvme_fabrics"_qs,
    u"binfmt_misc"_qs,
    u"nls_iso8859_1"_qs,
    u"aesni_intel"_qs,
    u"crypto_simd"_qs,
    u"cryptd"_qs,
    u"psmouse"_qs,
    u"input_leds"_qs,
    u"sch_fq_codel"_qs,
    u"br_netfilter"_qs,
    u"bridge"_qs,
    u"stp"_qs,
    u"llc"_qs,
    u"overlay"_qs,
    u"drm"_qs,
    u"efi_pstore"_qs,
    u"virtio_rng"_qs,
    u"ip_tables"_qs,
    u"x_tables"_qs,
    u"autofs4"_qs,
    u"xt_LOG"_qs,
    u"nf_log_syslog"_qs,
    u"nf_defrag_ipv6"_qs,
    u"nf_defrag_ipv4"_qs,
    u"libcrc32c"_qs,
    u"8021q"_qs,
    u"garp"_qs,
    u"mrp"_qs,
    u"video"_qs,
    u"wmi"_qs,
    u"dm_multipath"_qs,
    u"msr"_qs,
    u"nfnetlink"_qs,
};

} // namespace

// Each slot with a _data partner runs once per row of that table, and init and cleanup surround
// every such run. The slots build their own SimHost, so no simulated state is carried from one row
// to the next.
class SetupServicesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    // WSLService
    void installWSL_data();
    void installWSL();
    void installWSLFailsOnlyWhenACommandCannotRun();
    void distributionListParsing_data();
    void distributionListParsing();
    void latestUbuntu_data();
    void latestUbuntu();
    void listingAgainstHost();
    void listingErrorsNest();
    void setDefaultDistribution();

    // WindowsFeaturesService
    void featuresQuickCheckRunsNothingElse();
    void featuresScript_data();
    void featuresScript();
    void featuresOutputInterpretation_data();
    void featuresOutputInterpretation();
    void featuresScriptLeftOnlyWhenPowerShellDidNotRun();
    void featuresLaunchTextLetterForLetter();

    // WSLConfigService
    void isRootUser_data();
    void isRootUser();
    void configureWSLWritesFilesAndShutsDown();
    void configureWSLNotRoot();
    void configureWSLScriptFails();

    // GridLoomService.installGridLoom
    void installGridLoomCommandsAndFiles();
    void installScriptVersionBranches_data();
    void installScriptVersionBranches();
    void installGridLoomOuterExitCode();
    void installGridLoomReadsAndDropsOutput();

    // Paths with blanks, apostrophes and non-ASCII letters; another drive
    void unusualTempDirectories_data();
    void unusualTempDirectories();

private:
    // The number of live processes before the row, so that cleanup waits just for those the row
    // itself added.
    int m_liveAtStart = 0;
};

void SetupServicesTest::init() {
    // QProcess prints this warning when it is destroyed while its program still runs. Qt forgets
    // the pattern after each test function, so it has to be set again in init.
    QTest::failOnWarning(QRegularExpression(u"Destroyed while process"_qs));
    m_liveAtStart = platform::liveProcessCount();
}

void SetupServicesTest::cleanup() {
    // every command the services started has ended
    QTRY_COMPARE_WITH_TIMEOUT(platform::liveProcessCount(), m_liveAtStart, 5000);
    // The launch text removes its result file as its last step, so a file still lying in the
    // working directory means that a run was cut short.
    QVERIFY(!QFile::exists(QDir::current().filePath(u"wsl_features_output.txt"_qs)));
}

// ---------------------------------------------------------------------------------------------
// WSLService

void SetupServicesTest::installWSL_data() {
    QTest::addColumn<SimHost::Preset>("preset");
    QTest::addColumn<QString>("elevation");
    QTest::addColumn<Calls>("expected");
    QTest::addColumn<bool>("installedAfter");
    // The whole PowerShell text is one argument of the outer call, so it is appended as one word
    // and taken from the service's own constant.
    const QStringList update = call({u"powershell"_qs, u"-Command"_qs})
                               << WSLService::updateCommand;
    const QStringList install = call({u"powershell"_qs, u"-Command"_qs})
                                << WSLService::installCommand;
    // what the elevated windows run, as the simulated host logs them
    const QStringList updateWindow =
        call({u"powershell"_qs, u"Get-AppxPackage"_qs,
              u"MicrosoftCorporationII.WindowsSubsystemforLinux"_qs, u"-AllUsers"_qs, u"|"_qs,
              u"Remove-AppxPackage;"_qs, u"wsl"_qs, u"--update"_qs, u"--web-download"_qs});
    // In the log of the elevated window the command text is split at blanks, so a semicolon stays
    // attached to the word before it. Here "--web-download;" has one because the install command
    // follows, while in the update window it is the last word and has none.
    const QStringList installWindow =
        call({u"powershell"_qs, u"Get-AppxPackage"_qs,
              u"MicrosoftCorporationII.WindowsSubsystemforLinux"_qs, u"-AllUsers"_qs, u"|"_qs,
              u"Remove-AppxPackage;"_qs, u"wsl"_qs, u"--update"_qs, u"--web-download;"_qs,
              u"wsl"_qs, u"--install"_qs, u"--pre-release"_qs, u"--no-launch"_qs});
    // These are the wsl calls that the commands inside the elevated windows make. They show up in
    // the log after the window's own entry.
    const QStringList webUpdate = call({u"wsl"_qs, u"--update"_qs, u"--web-download"_qs});
    const QStringList preInstall =
        call({u"wsl"_qs, u"--install"_qs, u"--pre-release"_qs, u"--no-launch"_qs});
    // A WSL that answers --version needs no repair, so the update window is skipped and the
    // install window alone runs.
    QTest::newRow("version answers: one window")
        << SimHost::Preset::Wsl << u"accept"_qs
        << Calls{call({u"wsl"_qs, u"--version"_qs}), install, installWindow, webUpdate, preInstall}
        << true;
    // Without an answer to --version two windows follow each other. The --update call is expected
    // twice, since the install text repeats the update before it installs.
    QTest::newRow("no WSL: repair window, then install window")
        << SimHost::Preset::Fresh << u"accept"_qs
        << Calls{call({u"wsl"_qs, u"--version"_qs}),
                 update,
                 updateWindow,
                 webUpdate,
                 install,
                 installWindow,
                 webUpdate,
                 preInstall}
        << true;
    // Declining keeps the elevated windows from starting, so just the outer calls are logged. The
    // second window is still tried after the first was refused, and the service reports no error.
    QTest::newRow("elevation declined: both windows fail, no error")
        << SimHost::Preset::Fresh << u"decline"_qs
        << Calls{call({u"wsl"_qs, u"--version"_qs}), update, install} << false;
}

void SetupServicesTest::installWSL() {
    QFETCH(SimHost::Preset, preset);
    QFETCH(QString, elevation);
    QFETCH(Calls, expected);
    QFETCH(bool, installedAfter);
    SimHost host(preset);
    host.editState([&](QJsonObject &s) { s[u"elevation"_qs] = elevation; });
    // The wait is longer than for simple calls, since a row may run two windows with several
    // commands in each.
    const auto done = coro_test::await(WSLService::installWSL(), 30s);
    QVERIFY2(done.completed(), qPrintable(done.describe()));
    QCOMPARE(calls(host), expected);
    // The service completes even when the windows fail, so whether WSL was really installed must
    // be read from the host's state.
    QCOMPARE(host.state().value(u"wsl"_qs).toObject().value(u"installed"_qs).toBool(),
             installedAfter);
}

void SetupServicesTest::installWSLFailsOnlyWhenACommandCannotRun() {
    SimHost host(SimHost::Preset::Fresh);
    // both windows end with an error: still no error
    host.addFault(fault(u"powershell"_qs, {u"-Command"_qs}, {{u"exitCode"_qs, 1}}));
    const auto failedWindows = coro_test::await(WSLService::installWSL());
    QVERIFY2(failedWindows.completed(), qPrintable(failedWindows.describe()));
    // The count of two shows that the install window is tried even though the repair window before
    // it ended with exit code 1.
    QCOMPARE(host.commands(u"powershell"_qs).size(), 2);

    // An exit code is tolerated, but a program that cannot be started is an error. The first such
    // failure ends the service with its own prefix before the process error.
    host.setToolMissing(u"powershell"_qs);
    const auto missing = coro_test::await(WSLService::installWSL());
    QVERIFY2(missing.threw(), qPrintable(missing.describe()));
    QVERIFY2(missing.error.startsWith(u"Failed to install WSL: Could not start powershell"_qs),
             qPrintable(missing.error));
}

void SetupServicesTest::distributionListParsing_data() {
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("names");
    QString utf16ish;
    // Puts a NUL after each character, which is how UTF-16LE text of plain letters looks when it
    // is read byte by byte: "U" becomes 55 00. The parser has to drop these NULs, trim the names
    // and skip the blank lines.
    for (const QChar c : u"Ubuntu-24.04\r\n  Debian \r\n\r\nUbuntu\r\n"_qs) {
        utf16ish += c;
        utf16ish += QChar(0);
    }
    QTest::newRow("NUL after each character, CRLF")
        << utf16ish << QStringList{u"Ubuntu-24.04"_qs, u"Debian"_qs, u"Ubuntu"_qs};
    QTest::newRow("nothing") << QString() << QStringList{};
    QTest::newRow("blank lines only") << u"\r\n  \n\t\r\n"_qs << QStringList{};
    // Blanks inside a name belong to it. Splitting at white space instead of line ends would turn
    // this one distribution into three.
    QTest::newRow("name with blanks")
        << u"My Ubuntu 26.04\n"_qs << QStringList{u"My Ubuntu 26.04"_qs};
}

void SetupServicesTest::distributionListParsing() {
    QFETCH(QString, output);
    QFETCH(QStringList, names);
    QCOMPARE(WSLService::parseDistributionList(output), names);
}

// The greatest name in plain text order wins among the names that contain "ubuntu" in any letter
// case. The rows record consequences of this that a numeric comparison would change.
void SetupServicesTest::latestUbuntu_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("latest"); // empty: none
    QTest::newRow("greatest version")
        << QStringList{u"Ubuntu"_qs, u"Ubuntu-24.04"_qs, u"Ubuntu-22.04"_qs} << u"Ubuntu-24.04"_qs;
    // The first difference is at index 7, where "9" is greater than "2", so 9.10 beats 20.04.
    QTest::newRow("text order, not numbers")
        << QStringList{u"Ubuntu-20.04"_qs, u"Ubuntu-9.10"_qs} << u"Ubuntu-9.10"_qs;
    // The filter ignores letter case but the ordering does not: "u" has a higher character code
    // than "U", so "ubuntu-old" comes out on top.
    QTest::newRow("lower case beats capitals")
        << QStringList{u"Ubuntu-24.04"_qs, u"ubuntu-old"_qs} << u"ubuntu-old"_qs;
    QTest::newRow("prefix sorts below")
        << QStringList{u"Ubuntu-24.04-dev"_qs, u"Ubuntu-24.04"_qs} << u"Ubuntu-24.04-dev"_qs;
    QTest::newRow("any letter case, anywhere")
        << QStringList{u"Debian"_qs, u"MyUBUNTUbox"_qs} << u"MyUBUNTUbox"_qs;
    QTest::newRow("no Ubuntu") << QStringList{u"Debian"_qs, u"kali-linux"_qs} << QString();
    QTest::newRow("empty") << QStringList{} << QString();
}

void SetupServicesTest::latestUbuntu() {
    QFETCH(QStringList, names);
    QFETCH(QString, latest);
    // The table cannot hold an absent name directly, so an empty text stands for it and is turned
    // into nullopt here.
    QCOMPARE(WSLService::latestUbuntu(names),
             latest.isEmpty() ? std::nullopt : std::optional<QString>(latest));
}

void SetupServicesTest::listingAgainstHost() {
    // wsl writes its listing as UTF-16LE with CRLF line ends
    SimHost host(SimHost::Preset::Wsl);
    host.editState([](QJsonObject &s) {
        QJsonArray distros = s.value(u"distros"_qs).toArray();
        distros.append(QJsonObject{{u"name"_qs, u"Ubuntu-26.04"_qs},
                                   {u"version"_qs, 2},
                                   {u"state"_qs, u"Stopped"_qs},
                                   {u"default"_qs, false},
                                   {u"versionId"_qs, u"26.04"_qs}});
        distros.append(QJsonObject{{u"name"_qs, u"Debian"_qs},
                                   {u"version"_qs, 2},
                                   {u"state"_qs, u"Stopped"_qs},
                                   {u"default"_qs, false},
                                   {u"versionId"_qs, u"12"_qs}});
        // QJsonObject::value returns a copy, so the extended array has to be stored back or the
        // host would keep its old list.
        s[u"distros"_qs] = distros;
    });
    const auto listed = coro_test::await(WSLService::listDistributions());
    QVERIFY2(listed.completed(), qPrintable(listed.describe()));
    // The listing keeps the host's order and keeps Debian; choosing an Ubuntu is left to the next
    // call.
    QCOMPARE(*listed.value, (QStringList{u"Ubuntu-24.04"_qs, u"Ubuntu-26.04"_qs, u"Debian"_qs}));
    const auto latest = coro_test::await(WSLService::getLatestUbuntuVersion());
    QVERIFY2(latest.completed(), qPrintable(latest.describe()));
    // Both names begin with "Ubuntu-2", and at index 8 "6" is greater than "4".
    QCOMPARE(*latest.value, std::optional<QString>(u"Ubuntu-26.04"_qs));
    // Two equal calls are expected, because asking for the latest Ubuntu lists the distributions
    // afresh and does not reuse the first result. The outer parentheses keep the commas inside the
    // braces from being read as separators of macro arguments.
    QCOMPARE(host.commands(u"wsl"_qs),
             (Calls{call({u"--list"_qs, u"--quiet"_qs}), call({u"--list"_qs, u"--quiet"_qs})}));

    // no distribution: wsl fails with -1, so does the listing
    host.editState([](QJsonObject &s) { s[u"distros"_qs] = QJsonArray(); });
    const auto none = coro_test::await(WSLService::getLatestUbuntuVersion());
    QVERIFY2(none.threw(), qPrintable(none.describe()));
    // Each layer puts its own text in front, so the outer operation comes first and the listing
    // error follows. Just the beginning is compared, as the rest is wsl's own text.
    QVERIFY2(none.error.startsWith(u"Failed to get latest Ubuntu version: Failed to list WSL "_qs
                                   "distributions: "_qs),
             qPrintable(none.error));
}

void SetupServicesTest::listingErrorsNest() {
    SimHost host(SimHost::Preset::Wsl);
    host.addFault(fault(u"wsl"_qs, {u"--list"_qs},
                        {{u"exitCode"_qs, 1}, {u"stderr"_qs, u"The service is busy.\r\n"_qs}}));
    const auto latest = coro_test::await(WSLService::getLatestUbuntuVersion());
    QVERIFY2(latest.threw(), qPrintable(latest.describe()));
    // The text from stderr is passed on unchanged, including its CRLF at the end.
    QCOMPARE(latest.error, u"Failed to get latest Ubuntu version: Failed to list WSL "_qs
                           "distributions: The service is busy.\r\n"_qs);

    host.setToolMissing(u"wsl"_qs);
    // Calling the listing directly gives one prefix instead of two, and the process error takes
    // the place of the text from stderr.
    const auto missing = coro_test::await(WSLService::listDistributions());
    QVERIFY2(missing.error.startsWith(u"Failed to list WSL distributions: Could not start wsl"_qs),
             qPrintable(missing.error));
}

void SetupServicesTest::setDefaultDistribution() {
    SimHost host(SimHost::Preset::Wsl);
    host.editState([&](QJsonObject &s) {
        QJsonArray distros = s.value(u"distros"_qs).toArray();
        distros.append(QJsonObject{{u"name"_qs, u"Ubuntu-26.04"_qs},
                                   {u"version"_qs, 2},
                                   {u"state"_qs, u"Stopped"_qs},
                                   {u"default"_qs, false},
                                   {u"versionId"_qs, u"26.04"_qs}});
        s[u"distros"_qs] = distros;
    });
    const auto set = coro_test::await(WSLService::setDefaultDistribution(u"Ubuntu-26.04"_qs));
    QVERIFY2(set.completed(), qPrintable(set.describe()));
    const QJsonArray distros = host.state().value(u"distros"_qs).toArray();
    // Setting a new default must also clear the old one, so both entries are checked. The preset's
    // distribution is at index 0 and the added one at index 1.
    QVERIFY(!distros.at(0).toObject().value(u"default"_qs).toBool());
    QVERIFY(distros.at(1).toObject().value(u"default"_qs).toBool());

    // the name goes as one argument, unchanged; WSL's error text comes back
    const QString name = u"My Ubuntu 26.04"_qs;
    // The earlier successful call is dropped from the log, so the comparison below sees one call.
    host.clearLog();
    // No distribution of this name was added to the host, so the simulated wsl itself refuses it.
    // The fault further down then fixes the error text, which allows an exact comparison.
    const auto failed = coro_test::await(WSLService::setDefaultDistribution(name));
    QVERIFY2(failed.threw(), qPrintable(failed.describe()));
    QVERIFY2(failed.error.startsWith(u"Failed to set default distribution: "_qs),
             qPrintable(failed.error));
    QCOMPARE(host.commands(u"wsl"_qs), (Calls{QStringList{u"--set-default"_qs, name}}));

    host.addFault(fault(u"wsl"_qs, {u"--set-default"_qs},
                        {{u"exitCode"_qs, 1}, {u"stderr"_qs, u"There is no distribution."_qs}}));
    const auto faulted = coro_test::await(WSLService::setDefaultDistribution(u"Nope"_qs));
    QCOMPARE(faulted.error, u"Failed to set default distribution: There is no distribution."_qs);
}

// ---------------------------------------------------------------------------------------------
// WindowsFeaturesService

void SetupServicesTest::featuresQuickCheckRunsNothingElse() {
    SimHost host(SimHost::Preset::Wsl);
    // output on stdout and nothing on stderr: true, whatever the exit code
    host.addFault(
        fault(u"wsl"_qs, {u"--status"_qs}, {{u"exitCode"_qs, 3}, {u"stdout"_qs, u"Default"_qs}}));
    // With this quick answer the service must not go on to its script. The log holds the single
    // --status call, and no script was left in the temporary folder.
    const auto checked = coro_test::await(WindowsFeaturesService::checkWindowsFeatures());
    QVERIFY2(checked.completed(), qPrintable(checked.describe()));
    QVERIFY(*checked.value);
    QCOMPARE(calls(host), Calls{call({u"wsl"_qs, u"--status"_qs})});
    QVERIFY(!QFile::exists(host.drivePath(tempDir + u"\\check_wsl_features.ps1"_qs)));
}

// A row gives the state of both features before the run and what is expected after it. The result
// is kept as text because it has three kinds of outcome: "true" to go on, "false" for a needed
// restart, or the full text of an error.
void SetupServicesTest::featuresScript_data() {
    QTest::addColumn<QString>("vmPlatform"); // the two features before the run
    QTest::addColumn<QString>("linux");
    QTest::addColumn<QJsonObject>("edit"); // state values set before the run
    QTest::addColumn<QString>("result");   // "true", "false" or the error text
    QTest::addColumn<QString>("vmPlatformAfter");
    QTest::addColumn<QString>("linuxAfter");
    QTest::addColumn<QStringList>("windowShows");
    const QString vmp = u"VirtualMachinePlatform"_qs;
    const QString msl = u"Microsoft-Windows-Subsystem-Linux"_qs;
    // Enabling moves a feature to pending, not to enabled, because it takes effect with the next
    // restart. Hence the result "false" although both steps succeeded.
    QTest::newRow("both disabled: enabled now, restart needed")
        << u"disabled"_qs << u"disabled"_qs << QJsonObject{} << u"false"_qs << u"pending"_qs
        << u"pending"_qs
        << QStringList{u"Feature 'VirtualMachinePlatform' is not enabled. Attempting to enable "_qs
                       "it..."_qs,
                       u"Feature 'VirtualMachinePlatform' enabled successfully."_qs,
                       u"Feature 'Microsoft-Windows-Subsystem-Linux' is not enabled. Attempting "_qs
                       "to enable it..."_qs,
                       u"Feature 'Microsoft-Windows-Subsystem-Linux' enabled successfully."_qs,
                       u"One or more features were enabled. A reboot is recommended."_qs};
    QTest::newRow("already enabled, WSL missing: go on")
        << u"enabled"_qs << u"enabled"_qs << QJsonObject{} << u"true"_qs << u"enabled"_qs
        << u"enabled"_qs << QStringList{u"All required features were already enabled."_qs};
    // Nothing is enabled in this run, but one pending feature is enough to ask for a restart.
    QTest::newRow("pending: restart needed")
        << u"enabled"_qs << u"pending"_qs << QJsonObject{} << u"false"_qs << u"enabled"_qs
        << u"pending"_qs
        << QStringList{
               u"Feature 'Microsoft-Windows-Subsystem-Linux' is pending enable. A reboot "_qs
               "is required."_qs};
    // A failed enabling is not reported as an error. The feature stays disabled, the answer is
    // "false" as for a needed restart, and the reason is seen just in the window.
    QTest::newRow("enable fails: restart asked")
        << u"disabled"_qs << u"enabled"_qs
        << QJsonObject{{u"enableFeatureError"_qs, u"The component store has been corrupted."_qs}}
        << u"false"_qs << u"disabled"_qs << u"enabled"_qs
        << QStringList{
               u"Failed to enable 'VirtualMachinePlatform': The component store has been "_qs
               "corrupted."_qs};
    // When the elevated window does not run, the outer shell has no result to print. The service
    // treats this lack of output as a script that failed to run, and neither feature changes.
    QTest::newRow("elevation declined")
        << u"disabled"_qs << u"disabled"_qs << QJsonObject{{u"elevation"_qs, u"decline"_qs}}
        << u"Failed to check Windows features: Failed to run setup script"_qs << u"disabled"_qs
        << u"disabled"_qs << QStringList{};
}

void SetupServicesTest::featuresScript() {
    QFETCH(QString, vmPlatform);
    QFETCH(QString, linux);
    QFETCH(QJsonObject, edit);
    QFETCH(QString, result);
    QFETCH(QString, vmPlatformAfter);
    QFETCH(QString, linuxAfter);
    QFETCH(QStringList, windowShows);
    SimHost host(SimHost::Preset::Fresh); // WSL does not answer, so the script runs
    host.editState([&](QJsonObject &s) {
        s[u"features"_qs] = QJsonObject{{u"VirtualMachinePlatform"_qs, vmPlatform},
                                        {u"Microsoft-Windows-Subsystem-Linux"_qs, linux}};
        // The extra values go in after the features, one top-level key at a time, and replace a
        // key that is already there.
        for (auto it = edit.begin(); it != edit.end(); ++it) {
            s[it.key()] = it.value();
        }
    });
    const QString script = tempDir + u"\\check_wsl_features.ps1"_qs;
    const auto checked = coro_test::await(WindowsFeaturesService::checkWindowsFeatures(), 30s);
    if (result == u"true"_qs || result == u"false"_qs) {
        QVERIFY2(checked.completed(), qPrintable(checked.describe()));
        QCOMPARE(*checked.value, result == u"true"_qs);
    } else {
        QVERIFY2(checked.threw(), qPrintable(checked.describe()));
        QCOMPARE(checked.error, result);
    }
    const QJsonObject features = host.state().value(u"features"_qs).toObject();
    QCOMPARE(features.value(u"VirtualMachinePlatform"_qs).toString(), vmPlatformAfter);
    QCOMPARE(features.value(u"Microsoft-Windows-Subsystem-Linux"_qs).toString(), linuxAfter);
    // Checked for the error row too: once PowerShell has run, the script is removed whatever came
    // out of it.
    QVERIFY2(!QFile::exists(host.drivePath(script)), "the script file is left behind");

    // The blank at the end of "-Command " belongs to the expected argument, as the arguments are
    // compared exactly.
    Calls expected{call({u"wsl"_qs, u"--status"_qs}),
                   QStringList{u"powershell"_qs, u"-NoProfile"_qs, u"-NonInteractive"_qs,
                               u"-Command "_qs, WindowsFeaturesService::launchCommand(script)}};
    // The sole row that sets the elevation is the one that declines it. In that row no elevated
    // window starts, so the log ends with the outer call.
    if (!edit.contains(u"elevation"_qs)) {
        expected << QStringList{u"powershell"_qs,
                                u"-NoProfile"_qs,
                                u"-ExecutionPolicy"_qs,
                                u"Bypass"_qs,
                                u"-Command"_qs,
                                u"&"_qs,
                                script,
                                u"|"_qs,
                                u"Out-File"_qs,
                                u"-FilePath"_qs,
                                featuresResultFile,
                                u"-Encoding"_qs,
                                u"UTF8"_qs};
    }
    QCOMPARE(calls(host), expected);
    const QString console = host.consoleLog();
    // The texts written in the window do not reach the service's result, so they are looked up in
    // the console log. The whole log is shown when a line is absent.
    for (const QString &line : windowShows) {
        QVERIFY2(console.contains(line), qPrintable(console));
    }
}

// The output tells whether a restart is needed, so the service's answer is its opposite: "false"
// gives true. Blank lines around it are ignored, but letter case counts, and any other text that
// is not blank gives false. Output that is wholly blank is an error.
void SetupServicesTest::featuresOutputInterpretation_data() {
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("result");
    QTest::newRow("false with blank lines") << u"\r\n  false\r\n\r\n"_qs << u"true"_qs;
    QTest::newRow("true") << u"true\r\n"_qs << u"false"_qs;
    QTest::newRow("False (letter case counts)") << u"False\r\n"_qs << u"false"_qs;
    QTest::newRow("an error text") << u"Access denied\r\n"_qs << u"false"_qs;
    QTest::newRow("blank") << u" \r\n \r\n"_qs
                           << u"Failed to check Windows features: Failed to run setup script"_qs;
}

void SetupServicesTest::featuresOutputInterpretation() {
    QFETCH(QString, output);
    QFETCH(QString, result);
    SimHost host(SimHost::Preset::Fresh);
    // The prefix matches the outer PowerShell call, whose second argument is -NonInteractive, and
    // not the elevated window, which goes on with -ExecutionPolicy. Exit code 1 in every row shows
    // that the output decides and not the exit code.
    host.addFault(fault(u"powershell"_qs, {u"-NoProfile"_qs, u"-NonInteractive"_qs},
                        {{u"stdout"_qs, output}, {u"exitCode"_qs, 1}}));
    const auto checked = coro_test::await(WindowsFeaturesService::checkWindowsFeatures());
    if (result.startsWith(u"Failed"_qs)) {
        QVERIFY2(checked.threw(), qPrintable(checked.describe()));
        QCOMPARE(checked.error, result);
    } else {
        QVERIFY2(checked.completed(), qPrintable(checked.describe()));
        QCOMPARE(*checked.value, result == u"true"_qs);
    }
    // The script is removed in the blank row as well, where the service throws.
    QVERIFY(!QFile::exists(host.drivePath(tempDir + u"\\check_wsl_features.ps1"_qs)));
}

void SetupServicesTest::featuresScriptLeftOnlyWhenPowerShellDidNotRun() {
    SimHost host(SimHost::Preset::Fresh);
    const QString script = host.drivePath(tempDir + u"\\check_wsl_features.ps1"_qs);
    // a stale script from an earlier run is replaced
    QFile stale(script);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("Write-Output \"stale\"\n");
    stale.close();
    host.setToolMissing(u"powershell"_qs);
    const auto checked = coro_test::await(WindowsFeaturesService::checkWindowsFeatures());
    QVERIFY2(checked.threw(), qPrintable(checked.describe()));
    QVERIFY2(checked.error.startsWith(
                 u"Failed to check Windows features: Could not start powershell"_qs),
             qPrintable(checked.error));
    // The file now holds the full script of this run, so the stale text was overwritten. It stays
    // on the drive because the step that failed was starting PowerShell.
    QCOMPARE(QString::fromUtf8(fileBytes(script)), WindowsFeaturesService::scriptText());

    // Both programs are missing now, and the error names wsl. This shows that the quick check
    // comes first and that its failure to start ends the service at once.
    host.setToolMissing(u"wsl"_qs);
    const auto noWsl = coro_test::await(WindowsFeaturesService::checkWindowsFeatures());
    QVERIFY2(noWsl.error.startsWith(u"Failed to check Windows features: Could not start wsl"_qs),
             qPrintable(noWsl.error));
}

void SetupServicesTest::featuresLaunchTextLetterForLetter() {
    // Compared as one exact text because small changes alter its meaning. Inside the double quotes
    // the outer shell fills in $tempFile, so the elevated window gets a full path and does not
    // depend on its own working directory. The backtick before a quote keeps it as part of the
    // argument. With -Wait the result file is read after the window has closed.
    QCOMPARE(
        WindowsFeaturesService::launchCommand(tempDir + u"\\check_wsl_features.ps1"_qs),
        u"$tempFile = Join-Path -Path (Get-Location) -ChildPath \"wsl_features_output.txt\"; "_qs
        "Start-Process powershell -ArgumentList \"-NoProfile -ExecutionPolicy Bypass -Command "
        "& `\"C:\\Users\\demo\\AppData\\Local\\Temp\\check_wsl_features.ps1`\" | Out-File "
        "-FilePath `\"$tempFile`\" -Encoding UTF8\" -Verb RunAs -WindowStyle Normal -Wait; "
        "Start-Sleep -Seconds 1; $featureState = (Get-Content $tempFile); Write-Host "
        "$featureState; Remove-Item $tempFile -ErrorAction SilentlyContinue"_qs);
}

// ---------------------------------------------------------------------------------------------
// WSLConfigService

void SetupServicesTest::isRootUser_data() {
    QTest::addColumn<QJsonObject>("effect"); // empty: the real whoami
    QTest::addColumn<bool>("missing");
    QTest::addColumn<bool>("root");
    QTest::newRow("real whoami in the distribution") << QJsonObject{} << false << true;
    QTest::newRow("root with CRLF") << QJsonObject{{u"stdout"_qs, u"root\r\n"_qs}} << false << true;
    // The name that whoami prints decides; an exit code of 1 beside it changes nothing.
    QTest::newRow("root, exit code 1")
        << QJsonObject{{u"stdout"_qs, u"root\n"_qs}, {u"exitCode"_qs, 1}} << false << true;
    QTest::newRow("another user") << QJsonObject{{u"stdout"_qs, u"demo\n"_qs}} << false << false;
    // A wsl that cannot be started gives the answer false and no exception, unlike in the listing
    // or the installation.
    QTest::newRow("wsl missing") << QJsonObject{} << true << false;
}

void SetupServicesTest::isRootUser() {
    QFETCH(QJsonObject, effect);
    QFETCH(bool, missing);
    QFETCH(bool, root);
    SimHost host(SimHost::Preset::Wsl);
    // An empty effect adds no fault, so the row without one runs the real whoami inside the
    // simulated distribution.
    if (!effect.isEmpty()) {
        host.addFault(fault(u"wsl"_qs, {u"-u"_qs, u"root"_qs, u"whoami"_qs}, effect));
    }
    host.setToolMissing(u"wsl"_qs, missing);
    const auto answered = coro_test::await(WSLConfigService::isRootUser());
    QVERIFY2(answered.completed(), qPrintable(answered.describe()));
    QCOMPARE(*answered.value, root);
    // Without wsl there is no invocation to compare, so the command line is checked just in the
    // other rows.
    if (!missing) {
        QCOMPARE(host.commands(u"wsl"_qs), Calls{call({u"-u"_qs, u"root"_qs, u"whoami"_qs})});
    }
}

void SetupServicesTest::configureWSLWritesFilesAndShutsDown() {
    SimHost host(SimHost::Preset::Wsl);
    // The script is run by a real bash, so the test allows far more time than for a single
    // simulated command.
    const auto configured = coro_test::await(WSLConfigService::configureWSL(), 60s);
    QVERIFY2(configured.completed(), qPrintable(configured.describe()));
    const QString script = wslTemp + u"/configure_wsl.sh"_qs;
    // The order matters. The user is checked before anything is changed, the script is made
    // executable before bash runs it, and the shutdown comes last so that the next start of the
    // distribution reads the new wsl.conf.
    QCOMPARE(host.commands(u"wsl"_qs),
             (Calls{call({u"-u"_qs, u"root"_qs, u"whoami"_qs}),
                    call({u"--update"_qs, u"--pre-release"_qs}),
                    call({u"--set-default-version"_qs, u"2"_qs}),
                    call({u"-u"_qs, u"root"_qs, u"chmod"_qs, u"+x"_qs}) << script,
                    call({u"-u"_qs, u"root"_qs, u"bash"_qs}) << script, call({u"--shutdown"_qs})}));
    QVERIFY(!QFile::exists(host.drivePath(tempDir + u"\\configure_wsl.sh"_qs)));

    // what the script really wrote inside the distribution
    QCOMPARE(fileBytes(host.distroPath(u"/etc/wsl.conf"_qs)),
             QByteArray("[boot]\nsystemd=true\ncommand=/etc/startup.sh\n"));
    const QString modules =
        QString::fromUtf8(fileBytes(host.distroPath(u"/etc/modules-load.d/modules.conf"_qs)));
    // The whole file is compared: the comment header, an empty line, one module per line and a
    // line end after the last one. An added, lost or moved module makes the test fail.
    QCOMPARE(modules,
             u"# /etc/modules is obsolete and has been replaced by /etc/modules-load.d/.\n"_qs
             "# Please see modules-load.d(5) and modprobe.d(5) for details.\n#\n"
             "# Updating this file still works, but it is undocumented and unsupported.\n\n"_qs +
                 moduleNames.join(u'\n') + u'\n');
    // Guards the expected list itself. If a name were dropped from both the script and this list,
    // the comparison above would still pass.
    QCOMPARE(moduleNames.size(), 63);
    const QString startup = host.distroPath(u"/etc/startup.sh"_qs);
    QCOMPARE(fileBytes(startup),
             QByteArray("mount --make-rshared /\nmkdir -p /run/nvidia/validations\n"
                        "touch /run/nvidia/validations/host-driver-ready\n"
                        "touch /run/nvidia/validations/toolkit-ready\n"
                        "touch /run/nvidia/validations/cuda-ready\n"
                        "touch /run/nvidia/validations/plugin-ready\n"));
    // The command line in wsl.conf names the file without a shell in front of it, so it needs its
    // execute permission.
    QVERIFY(QFileInfo(startup).isExecutable());
    // WSL was shut down last
    for (const QJsonValue &d : host.state().value(u"distros"_qs).toArray()) {
        // The simulated host marks a running distribution in its state, so "Stopped" for each one
        // shows that --shutdown had its effect and was not just logged.
        QCOMPARE(d.toObject().value(u"state"_qs).toString(), u"Stopped"_qs);
    }
}

void SetupServicesTest::configureWSLNotRoot() {
    SimHost host(SimHost::Preset::Wsl);
    // The command asks for root but the answer names another user, and the service goes by the
    // answer.
    host.addFault(
        fault(u"wsl"_qs, {u"-u"_qs, u"root"_qs, u"whoami"_qs}, {{u"stdout"_qs, u"demo\n"_qs}}));
    const auto configured = coro_test::await(WSLConfigService::configureWSL());
    QVERIFY2(configured.threw(), qPrintable(configured.describe()));
    QCOMPARE(configured.error,
             u"Password is required to configure WSL when not running as root"_qs);
    // The whoami call is the only entry in the log of all tools, so the service stopped before it
    // updated or configured anything.
    QCOMPARE(calls(host), Calls{call({u"wsl"_qs, u"-u"_qs, u"root"_qs, u"whoami"_qs})});
    QVERIFY(!QFile::exists(host.drivePath(tempDir + u"\\configure_wsl.sh"_qs)));
}

void SetupServicesTest::configureWSLScriptFails() {
    // the script's first tee fails: set -e ends it with that exit code
    SimHost host(SimHost::Preset::Wsl);
    // The fault sits on sudo inside the distribution, not on wsl. Exit code 3 therefore has to
    // travel from sudo through bash and wsl before the service can report it.
    host.addFault(fault(u"sudo"_qs, {u"tee"_qs}, {{u"exitCode"_qs, 3}}));
    const auto configured = coro_test::await(WSLConfigService::configureWSL(), 60s);
    QVERIFY2(configured.threw(), qPrintable(configured.describe()));
    QCOMPARE(configured.error, u"WSL configuration failed with exit code 3"_qs);
    // After a failure the script stays in the temporary folder with its full text, in contrast to
    // the successful run, which deletes it.
    QCOMPARE(QString::fromUtf8(fileBytes(host.drivePath(tempDir + u"\\configure_wsl.sh"_qs))),
             WSLConfigService::scriptText());
    // The call of bash is the last one, so a failed configuration does not go on to shut WSL down.
    QCOMPARE(host.commands(u"wsl"_qs).last(), call({u"-u"_qs, u"root"_qs, u"bash"_qs})
                                                  << wslTemp + u"/configure_wsl.sh"_qs);
    // A single sudo call shows that the script really ended at the first failure and did not carry
    // on with its later steps.
    QCOMPARE(host.commands(u"sudo"_qs).size(), 1);
    QVERIFY(!QFile::exists(host.distroPath(u"/etc/wsl.conf"_qs)));
}

// ---------------------------------------------------------------------------------------------
// GridLoomService.installGridLoom

void SetupServicesTest::installGridLoomCommandsAndFiles() {
    SimHost host(SimHost::Preset::Wsl);
    // a source list of an earlier installation
    QFile old(host.distroPath(u"/etc/apt/sources.list.d/gridloom-registry.list"_qs));
    // Opening for writing creates an empty file. Its name alone matters, as the test expects the
    // installation to remove it.
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.close();
    const auto installed = coro_test::await(GridLoomService::installGridLoom(), 60s);
    QVERIFY2(installed.completed(), qPrintable(installed.describe()));

    const QString script = wslTemp + u"/install_gridloom.sh"_qs;
    // For a plain path like this one the quoting adds nothing, so the expected text can be written
    // out in full. The paths that do need quoting are covered by the test of unusual folders.
    const QString window = u"Start-Process powershell -ArgumentList 'wsl -u root bash "_qs
                           "/mnt/c/Users/demo/AppData/Local/Temp/install_gridloom.sh' -Wait "
                           "-WindowStyle Normal"_qs;
    QCOMPARE(GridLoomService::installWindowCommand(script), window);
    // Just wsl and powershell are compared here, because the script runs many other tools. The
    // last two calls come after the window has closed and are the node client probe, with which
    // the service makes sure that the client is there.
    QCOMPARE(calls(host, {u"wsl"_qs, u"powershell"_qs}),
             (Calls{call({u"wsl"_qs, u"-u"_qs, u"root"_qs, u"chmod"_qs, u"+x"_qs}) << script,
                    QStringList{u"powershell"_qs, u"-Command"_qs, window},
                    call({u"powershell"_qs, u"wsl"_qs, u"-u"_qs, u"root"_qs, u"bash"_qs}) << script,
                    call({u"wsl"_qs, u"-u"_qs, u"root"_qs, u"bash"_qs}) << script,
                    call({u"wsl"_qs, u"--status"_qs}),
                    call({u"wsl"_qs, u"-u"_qs, u"root"_qs, u"which"_qs, u"gridloom"_qs})}));
    QVERIFY(!QFile::exists(host.drivePath(tempDir + u"\\install_gridloom.sh"_qs)));
    QVERIFY(QFileInfo(host.distroPath(u"/usr/local/bin/gridloom"_qs)).isSymLink());

    // the package sources, keys and held packages
    QVERIFY(!QFile::exists(host.distroPath(u"/etc/apt/sources.list.d/gridloom-registry.list"_qs)));
    QCOMPARE(fileBytes(host.distroPath(u"/etc/apt/sources.list.d/artifact-registry.list"_qs)),
             QByteArray("deb [signed-by=/etc/apt/trusted.gpg.d/us-apt-registry.gpg] "
                        "https://packages.gridloom.network/apt network main\n"));
    QCOMPARE(fileBytes(host.distroPath(u"/etc/apt/sources.list.d/kubernetes.list"_qs)),
             QByteArray("deb [signed-by=/etc/apt/keyrings/kubernetes-apt-keyring.gpg] "
                        "https://pkgs.k8s.io/core:/stable:/v1.30/deb/ /\n"));
    // $(ARCH) has to arrive in the file as it stands, since apt fills in the architecture when it
    // reads the list. A shell that got to expand it would take it for a command.
    QCOMPARE(
        fileBytes(host.distroPath(u"/etc/apt/sources.list.d/nvidia-container-toolkit.list"_qs)),
        QByteArray("deb [signed-by=/usr/share/keyrings/nvidia-container-toolkit-keyring.gpg] "
                   "https://nvidia.github.io/libnvidia-container/stable/deb/$(ARCH) /\n"));
    for (const char *key : {"/etc/apt/trusted.gpg.d/us-apt-registry.gpg",
                            "/etc/apt/keyrings/kubernetes-apt-keyring.gpg",
                            "/usr/share/keyrings/nvidia-container-toolkit-keyring.gpg"}) {
        QVERIFY2(
            fileBytes(host.distroPath(QString::fromLatin1(key))).startsWith("simulated keyring"),
            key);
    }
    // The mask leaves two bits, read and write for others. The comparison with the read bit alone
    // requires that others can read the list and cannot write it.
    QCOMPARE(
        QFileInfo(host.distroPath(u"/etc/apt/sources.list.d/kubernetes.list"_qs)).permissions() &
            (QFileDevice::ReadOther | QFileDevice::WriteOther),
        QFileDevice::ReadOther);
    QCOMPARE(host.commands(u"apt-mark"_qs),
             Calls{call({u"hold"_qs, u"kubelet"_qs, u"kubeadm"_qs, u"kubectl"_qs, u"containerd"_qs,
                         u"nvidia-container-toolkit"_qs, u"nvidia-container-toolkit-base"_qs})});
    // The comparison covers apt-get alone. The script calls apt for its other packages, and those
    // calls are logged under their own tool name.
    QCOMPARE(host.commands(u"apt-get"_qs),
             (Calls{call({u"update"_qs}), call({u"install"_qs, u"-y"_qs, u"gridloom"_qs})}));
}

// The first number of the distribution's version chooses between two sets of package series. The
// set for 26 takes containerd 2.x.x and toolkit 1.x.y, the other one containerd 1.7.x and toolkit
// 1.17.x. A message in the last column marks a row in which no fitting version exists and the
// script has to stop.
void SetupServicesTest::installScriptVersionBranches_data() {
    QTest::addColumn<QString>("versionId");
    QTest::addColumn<QJsonObject>("policy"); // apt-cache versions; empty: the simulator's own
    QTest::addColumn<QString>("containerd"); // empty: the script stops
    QTest::addColumn<QString>("toolkit");
    QTest::addColumn<QString>("message");
    QTest::newRow("24.04: 1.7.x and 1.17.x")
        << u"24.04"_qs << QJsonObject{} << u"1.7.28-0ubuntu1~24.04.1"_qs << u"1.17.8-1"_qs
        << QString();
    QTest::newRow("26.04: 2.x.x and 1.x.y")
        << u"26.04"_qs << QJsonObject{} << u"2.0.5-0ubuntu1~24.04.1"_qs << u"1.18.0-1"_qs
        << QString();
    // A version that is no number must not break the comparison in the script. It gets the same
    // packages as 24.04.
    QTest::newRow("non-numeric major: second branch")
        << u"rolling"_qs << QJsonObject{} << u"1.7.28-0ubuntu1~24.04.1"_qs << u"1.17.8-1"_qs
        << QString();
    // The offered versions are near misses. 21.7.1-1 contains "1.7.1" but begins with another
    // major number, so a search that is not tied to the start of the version would wrongly accept
    // it.
    QTest::newRow("no containerd 1.7.x")
        << u"24.04"_qs
        << QJsonObject{{u"containerd"_qs, QJsonArray{u"2.1.0-1"_qs, u"1.6.9-1"_qs, u"21.7.1-1"_qs}}}
        << QString() << QString()
        << u"ERROR: could not find a containerd 1.7.x version in apt-cache policy"_qs;
    QTest::newRow("no toolkit 1.17.x")
        << u"22.04"_qs << QJsonObject{{u"nvidia-container-toolkit"_qs, QJsonArray{u"1.18.0-1"_qs}}}
        << QString() << QString()
        << u"ERROR: could not find a nvidia-container-toolkit 1.17.x version in apt-cache "_qs
           "policy"_qs;
    QTest::newRow("26.04 without containerd 2.x.x")
        << u"26.04"_qs << QJsonObject{{u"containerd"_qs, QJsonArray{u"1.7.28-1"_qs}}} << QString()
        << QString() << u"ERROR: could not find a containerd 2.x.x version in apt-cache policy"_qs;
    // Version 0.9.0 is there to be refused: the package exists, but this branch asks for major
    // version 1.
    QTest::newRow("26.04 without any toolkit")
        << u"26.04"_qs << QJsonObject{{u"nvidia-container-toolkit"_qs, QJsonArray{u"0.9.0-1"_qs}}}
        << QString() << QString()
        << u"ERROR: could not find a nvidia-container-toolkit version in apt-cache policy"_qs;
}

void SetupServicesTest::installScriptVersionBranches() {
    QFETCH(QString, versionId);
    QFETCH(QJsonObject, policy);
    QFETCH(QString, containerd);
    QFETCH(QString, toolkit);
    QFETCH(QString, message);
    SimHost host(SimHost::Preset::Wsl);
    // The distribution lies in an object within an array within the state, and each level is read
    // as a copy. The change is therefore stored back level by level, first into the array and then
    // into the state.
    host.editState([&](QJsonObject &s) {
        QJsonArray distros = s.value(u"distros"_qs).toArray();
        QJsonObject d = distros.at(0).toObject();
        d[u"versionId"_qs] = versionId;
        distros[0] = d;
        s[u"distros"_qs] = distros;
        s[u"apt"_qs] = QJsonObject{{u"policy"_qs, policy}};
    });
    const auto installed = coro_test::await(GridLoomService::installGridLoom(), 60s);
    const QString script = host.drivePath(tempDir + u"\\install_gridloom.sh"_qs);
    const Calls apt = host.commands(u"apt"_qs);
    if (message.isEmpty()) {
        QVERIFY2(installed.completed(), qPrintable(installed.describe()));
        // The last call of apt is the install with fixed versions. The toolkit and its base
        // package get the same version, and the flags let apt go back to an older version and
        // change packages that an earlier run has put on hold.
        QCOMPARE(apt.last(),
                 (call({u"install"_qs, u"-y"_qs, u"kubectl=1.30.13-1.1"_qs,
                        u"kubelet=1.30.13-1.1"_qs, u"kubeadm=1.30.13-1.1"_qs})
                  << u"containerd="_qs + containerd << u"nvidia-container-toolkit="_qs + toolkit
                  << u"nvidia-container-toolkit-base="_qs + toolkit << u"--allow-downgrades"_qs
                  << u"--allow-change-held-packages"_qs));
        QVERIFY(!QFile::exists(script));
        // The checks below belong to the rows in which the script stops.
        return;
    }
    // The script stops at its "exit 1" line: the window closes without error, but the node
    // client is not there, so the installation fails and keeps its script.
    QVERIFY2(installed.threw(), qPrintable(installed.describe()));
    QCOMPARE(installed.error,
             u"Installation failed: the GridLoom client was not found after installation"_qs);
    // The line end is part of the search, so the message must end there and cannot be the
    // beginning of a longer line.
    QVERIFY(host.consoleLog().contains(message + u'\n'));
    QVERIFY(host.consoleLog().contains(u"=== window closed, exit code 1 ==="_qs));
    QCOMPARE(apt.size(), 3); // update, install of the tools, update; nothing after the stop
    // No package may be put on hold when the fixed versions were not installed.
    QVERIFY(host.commands(u"apt-mark"_qs).isEmpty());
    QVERIFY(QFile::exists(script));
}

void SetupServicesTest::installGridLoomOuterExitCode() {
    SimHost host(SimHost::Preset::Wsl);
    // The fault ends the outer PowerShell call itself, so no window opens and the script does not
    // run.
    host.addFault(fault(u"powershell"_qs, {u"-Command"_qs}, {{u"exitCode"_qs, 5}}));
    const auto installed = coro_test::await(GridLoomService::installGridLoom());
    QVERIFY2(installed.threw(), qPrintable(installed.describe()));
    QCOMPARE(installed.error, u"Installation failed with exit code 5"_qs);
    // The script stays on the drive with its full text when the exit code reports a failure.
    QCOMPARE(QString::fromUtf8(fileBytes(host.drivePath(tempDir + u"\\install_gridloom.sh"_qs))),
             GridLoomService::installScriptText());
    // only the exit code decided: the node client was not even asked about
    QCOMPARE(host.commands(u"wsl"_qs).size(), 1);

    host.setToolMissing(u"powershell"_qs);
    const auto missing = coro_test::await(GridLoomService::installGridLoom());
    // This error comes back without the "Installation failed" text that an exit code gets, so a
    // start that fails can be told apart from an installation that ran and failed.
    QVERIFY2(missing.error.startsWith(u"Could not start powershell"_qs), qPrintable(missing.error));
    QVERIFY(QFile::exists(host.drivePath(tempDir + u"\\install_gridloom.sh"_qs)));
}

void SetupServicesTest::installGridLoomReadsAndDropsOutput() {
    // The outer powershell writes far more than a pipe holds, on both streams, and invalid
    // UTF-8: the installation neither stalls nor reports it.
    SimHost host(SimHost::Preset::Wsl);
    // 1 << 20 is 1,048,576 bytes. A process whose pipes nobody reads would block on writing this
    // much, and the installation would then run into the time limit of the wait.
    const QByteArray lots(1 << 20, 'x');
    host.addFault(fault(u"powershell"_qs, {u"-Command"_qs},
                        {{u"stdoutBase64"_qs, QString::fromLatin1(lots.toBase64())},
                         {u"stderrBase64"_qs, QString::fromLatin1(("\xff\xfe" + lots).toBase64())},
                         {u"exitCode"_qs, 0}}));
    // The faulted PowerShell runs no script, so nothing installs the client. It has to be there
    // beforehand, or the check after the window would report a failure.
    host.setNodeClientInstalled(true);
    const auto installed = coro_test::await(GridLoomService::installGridLoom(), 30s);
    QVERIFY2(installed.completed(), qPrintable(installed.describe()));
    QVERIFY(!QFile::exists(host.drivePath(tempDir + u"\\install_gridloom.sh"_qs)));
}

// ---------------------------------------------------------------------------------------------
// Unusual temporary directories, end to end

void SetupServicesTest::unusualTempDirectories_data() {
    QTest::addColumn<QString>("temp");
    QTest::addColumn<QString>("wslDir");
    QTest::newRow("blank") << u"C:\\Users\\John Smith\\AppData\\Local\\Temp"_qs
                           << u"/mnt/c/Users/John Smith/AppData/Local/Temp"_qs;
    QTest::newRow("apostrophe") << u"C:\\Users\\O'Brien\\AppData\\Local\\Temp"_qs
                                << u"/mnt/c/Users/O'Brien/AppData/Local/Temp"_qs;
    QTest::newRow("non-ASCII letters") << u"C:\\Users\\José\\AppData\\Local\\Temp"_qs
                                       << u"/mnt/c/Users/José/AppData/Local/Temp"_qs;
    // An unquoted route would damage this name in several ways: a shell would join the two blanks
    // into one, fill in $HOME and try to run the text between the backticks.
    QTest::newRow("everything, twice blank") << u"C:\\Users\\Zoë O'Brien  $HOME `x`\\Temp"_qs
                                             << u"/mnt/c/Users/Zoë O'Brien  $HOME `x`/Temp"_qs;
    // Shows that the drive comes from the path and is not fixed to C.
    QTest::newRow("drive D") << u"D:\\Temp"_qs << u"/mnt/d/Temp"_qs;
}

void SetupServicesTest::unusualTempDirectories() {
    QFETCH(QString, temp);
    QFETCH(QString, wslDir);
    SimHost host(SimHost::Preset::Fresh);
    // The host has to exist first, because its drivePath tells where the new folder is to be
    // created.
    useTempDir(host, temp);

    // the features script, run elevated from the launch text
    const auto checked = coro_test::await(WindowsFeaturesService::checkWindowsFeatures(), 30s);
    QVERIFY2(checked.completed(), qPrintable(checked.describe() + host.consoleLog()));
    // A completed check with this answer means that the elevated window found its script under the
    // unusual path and brought a result back. A script that was not found would have left blank
    // output, which is an error.
    QCOMPARE(*checked.value, false); // enabled now, restart needed
    QCOMPARE(host.state()
                 .value(u"features"_qs)
                 .toObject()
                 .value(u"VirtualMachinePlatform"_qs)
                 .toString(),
             u"pending"_qs);
    QVERIFY(!QFile::exists(host.drivePath(temp + u"\\check_wsl_features.ps1"_qs)));

    // a PC with WSL: configuration and installation
    host.editState([](QJsonObject &s) {
        s[u"features"_qs] = QJsonObject{{u"VirtualMachinePlatform"_qs, u"enabled"_qs},
                                        {u"Microsoft-Windows-Subsystem-Linux"_qs, u"enabled"_qs}};
        // Turns the fresh PC into one with WSL and a stopped Ubuntu by editing the state. This
        // skips the installation of WSL, which does not depend on the temporary folder.
        s[u"wsl"_qs] = QJsonObject{{u"installed"_qs, true}, {u"defaultVersion"_qs, 2}};
        s[u"distros"_qs] = QJsonArray{QJsonObject{{u"name"_qs, u"Ubuntu-24.04"_qs},
                                                  {u"version"_qs, 2},
                                                  {u"state"_qs, u"Stopped"_qs},
                                                  {u"default"_qs, true},
                                                  {u"versionId"_qs, u"24.04"_qs}}};
    });
    const auto configured = coro_test::await(WSLConfigService::configureWSL(), 60s);
    QVERIFY2(configured.completed(), qPrintable(configured.describe()));
    QCOMPARE(fileBytes(host.distroPath(u"/etc/wsl.conf"_qs)),
             QByteArray("[boot]\nsystemd=true\ncommand=/etc/startup.sh\n"));
    QVERIFY(!QFile::exists(host.drivePath(temp + u"\\configure_wsl.sh"_qs)));
    // The features check has already started PowerShell. Without clearing the log, the first
    // PowerShell call looked at below would be that one and not the installation window.
    host.clearLog();

    const auto installed = coro_test::await(GridLoomService::installGridLoom(), 60s);
    QVERIFY2(installed.completed(), qPrintable(installed.describe() + host.consoleLog()));
    QVERIFY(!QFile::exists(host.drivePath(temp + u"\\install_gridloom.sh"_qs)));
    // bash found the script through the window: it ran to its end and installed the client
    const QString script = wslDir + u"/install_gridloom.sh"_qs;
    // The expected text comes from the service's own function, given the Linux path of the row.
    // This checks that the path was translated rightly; that the quoting works is proved by the
    // effects checked next.
    QCOMPARE(host.commands(u"powershell"_qs).first(),
             (QStringList{u"-Command"_qs, GridLoomService::installWindowCommand(script)}));
    // This command and the link to the client come from within the script, so they exist only if
    // bash received the path as one whole word.
    QVERIFY(host.commands(u"apt-get"_qs).contains(call({u"install"_qs, u"-y"_qs, u"gridloom"_qs})));
    QVERIFY(QFileInfo(host.distroPath(u"/usr/local/bin/gridloom"_qs)).isSymLink());
}

QTEST_GUILESS_MAIN(SetupServicesTest)
#include "tst_setup_services.moc"
