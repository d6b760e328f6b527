// WSLConfigService against the simulated Windows host: whether WSL runs commands as root, the
// configuration script that real bash runs inside the simulated distribution (the files it
// writes, the shutdown after it, the script file left or removed), and the .wslconfig probe.

#include "coro_harness.h"
#include "process_checks.h"
#include "record_fixtures.h"
#include "service_checks.h"
#include "services/wsl_config_service.h"
#include "simhost.h"
#include "wsl_languages.h"

#include <QFile>
#include <QtTest>

using namespace std::chrono_literals;
using namespace service_checks;

namespace {

// The fault of the question whether wsl runs commands as root.
SimHost::Fault whoami() {
    // Matching on the argument prefix touches this one question alone: the later "-u root chmod"
    // and "-u root bash" runs still reach the simulated wsl. The fault comes back by value, so a
    // data row can chain its own output and exit code onto it.
    return SimHost::Fault(u"wsl"_qs).argsPrefix({u"-u"_qs, u"root"_qs, u"whoami"_qs});
}

// The order counts: the test joins these names with line feeds and compares the result with the
// whole modules.conf that the script wrote. A name added to the script needs the same place here
// and a new count in the size check.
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

// QtTest calls the private slots itself and feeds each test from the slot of the same name ending
// in _data. Every test builds its own SimHost, so files, faults and call logs do not carry over
// from one row to the next.
class WSLConfigServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs init() before and cleanup() after each data row, even when the row failed, so a
    // process left over from one row is noticed there and not in the next.
    void init() { process_checks::failWhenARunningProcessIsDestroyed(); }
    void cleanup() { process_checks::waitUntilEveryProcessIsReaped(5000); }

    void isRootUser_data();
    void isRootUser();
    void configureWSLWritesFilesAndShutsDown();
    void configureWSLNotRoot_data();
    void configureWSLNotRoot();
    void configureWSLWithoutWsl();
    void configureWSLScriptFails();
    void configureWSLRecordsWslsTranslatedReason_data();
    void configureWSLRecordsWslsTranslatedReason();
    // Paths with blanks, apostrophes and non-ASCII letters; another drive
    void configureWSLInUnusualTempDirectories_data();
    void configureWSLInUnusualTempDirectories();

    void mirroredNetworking_data();
    void mirroredNetworking();
    void mirroredNetworkingWithoutProfileOrFile();
};

void WSLConfigServiceTest::isRootUser_data() {
    QTest::addColumn<QList<SimHost::Fault>>("faults"); // none: the real whoami
    QTest::addColumn<bool>("root");
    QTest::newRow("real whoami in the distribution") << QList<SimHost::Fault>{} << true;
    QTest::newRow("root with CRLF")
        << QList<SimHost::Fault>{whoami().standardOutput(u"root\r\n"_qs)} << true;
    // The exit code plays no part in the answer: "root" on standard output is enough, even when
    // wsl reports 1.
    QTest::newRow("root, exit code 1")
        << QList<SimHost::Fault>{whoami().standardOutput(u"root\n"_qs).exitCode(1)} << true;
    QTest::newRow("another user") << QList<SimHost::Fault>{whoami().standardOutput(u"demo\n"_qs)}
                                  << false;
    // A wsl that cannot be started answers false; the question does not throw.
    QTest::newRow("wsl missing") << QList<SimHost::Fault>{SimHost::Fault(u"wsl"_qs).missing()}
                                 << false;
}

void WSLConfigServiceTest::isRootUser() {
    QFETCH(QList<SimHost::Fault>, faults);
    QFETCH(bool, root);
    SimHost host(SimHost::Preset::Wsl);
    bool missing = false;
    // With no fault in the row the loop does nothing and the simulated distribution answers by
    // itself. A missing wsl is remembered because the call log is then not compared.
    for (const SimHost::Fault &fault : faults) {
        host.addFault(fault);
        missing = missing || fault.isMissing();
    }
    const auto answered = coro_test::await(WSLConfigService::isRootUser());
    // This check has to stand before the value is read: a task that threw or ran out of time
    // leaves nothing to dereference.
    QVERIFY2(answered.completed(), qPrintable(answered.describe()));
    QCOMPARE(*answered.value, root);
    if (!missing) {
        QCOMPARE(host.commands(u"wsl"_qs), Calls{call({u"-u"_qs, u"root"_qs, u"whoami"_qs})});
    }
}

void WSLConfigServiceTest::configureWSLWritesFilesAndShutsDown() {
    SimHost host(SimHost::Preset::Wsl);
    // This run gets a longer limit than the tests that stop at whoami, because bash really
    // executes the whole script.
    const auto configured = coro_test::await(WSLConfigService::configureWSL(), 60s);
    QVERIFY2(configured.completed(), qPrintable(configured.describe()));
    // The same script file has two names: this one is what bash gets inside the distribution,
    // while the Windows path under tempDir is used further down to look for it on the simulated
    // drive.
    const QString script = wslTemp + u"/configure_wsl.sh"_qs;
    // The order is part of the contract: the root check comes before anything is changed, the
    // script is made executable before bash gets it, and the shutdown comes last. Each "<< script"
    // appends the path as one more argument of that single call.
    QCOMPARE(host.commands(u"wsl"_qs),
             (Calls{call({u"-u"_qs, u"root"_qs, u"whoami"_qs}),
                    call({u"--update"_qs, u"--pre-release"_qs}),
                    call({u"--set-default-version"_qs, u"2"_qs}),
                    call({u"-u"_qs, u"root"_qs, u"chmod"_qs, u"+x"_qs}) << script,
                    call({u"-u"_qs, u"root"_qs, u"bash"_qs}) << script, call({u"--shutdown"_qs})}));
    // After a success the script is gone; configureWSLScriptFails shows that a failed run leaves
    // it in place.
    QVERIFY(!QFile::exists(host.drivePath(tempDir + u"\\configure_wsl.sh"_qs)));

    // what the script really wrote inside the distribution
    QCOMPARE(fileBytes(host.distroPath(u"/etc/wsl.conf"_qs)),
             QByteArray("[boot]\nsystemd=true\ncommand=/etc/startup.sh\n"));
    const QString modules =
        QString::fromUtf8(fileBytes(host.distroPath(u"/etc/modules-load.d/modules.conf"_qs)));
    // The neighbouring literals are joined by the compiler into one string before the names are
    // added. join() puts line feeds only between names, hence the extra one for the end of the
    // file.
    QCOMPARE(modules,
             u"# /etc/modules is obsolete and has been replaced by /etc/modules-load.d/.\n"_qs
             "# Please see modules-load.d(5) and modprobe.d(5) for details.\n#\n"
             "# Updating this file still works, but it is undocumented and unsupported.\n\n"_qs +
                 moduleNames.join(u'\n') + u'\n');
    // The fixed count guards the list itself: an entry dropped from both the script and
    // moduleNames would pass the comparison above but fail here.
    QCOMPARE(moduleNames.size(), 63);
    const QString startup = host.distroPath(u"/etc/startup.sh"_qs);
    QCOMPARE(fileBytes(startup),
             QByteArray("mount --make-rshared /\nmkdir -p /run/nvidia/validations\n"
                        "touch /run/nvidia/validations/host-driver-ready\n"
                        "touch /run/nvidia/validations/toolkit-ready\n"
                        "touch /run/nvidia/validations/cuda-ready\n"
                        "touch /run/nvidia/validations/plugin-ready\n"));
    QVERIFY(QFileInfo(startup).isExecutable());
    // WSL was shut down last
    for (const QJsonValue &d : host.state().value(u"distros"_qs).toArray()) {
        QCOMPARE(d.toObject().value(u"state"_qs).toString(), u"Stopped"_qs);
    }
}

void WSLConfigServiceTest::configureWSLNotRoot_data() {
    QTest::addColumn<SimHost::Preset>("preset");
    QTest::addColumn<SimHost::Fault>("fault");
    QTest::addColumn<QString>("error"); // the whole text, or its start when it ends with "..."
    const SimHost::Fault none;
    // A readable answer other than root leads to the password text; "demo" itself does not appear
    // in the error.
    QTest::newRow("another user")
        << SimHost::Preset::Wsl << whoami().standardOutput(u"demo\n"_qs)
        << u"Password is required to configure WSL when not running as root"_qs;
    // wsl's own reason, on standard output in UTF-16LE with exit code -1
    QTest::newRow("the distribution cannot start")
        << SimHost::Preset::Wsl
        << whoami().exitCode(-1).standardOutput(
               u"The virtual machine could not be started.\r\nError code: Wsl/Service/0x80370102\r\n"_qs,
               SimHost::Fault::Encoding::Utf16le)
        << u"The virtual machine could not be started.\r\nError code: Wsl/Service/0x80370102"_qs;
    // Only the start is fixed here. The test cuts the three dots and checks that the error begins
    // with "Could not start wsl", leaving the rest of the text open.
    QTest::newRow("wsl cannot run at all")
        << SimHost::Preset::Wsl << SimHost::Fault(u"wsl"_qs).missing()
        << u"Could not start wsl..."_qs;
    // With no output there is no reason to pass on, so the error falls back to the password text
    // in spite of exit code -1.
    QTest::newRow("wsl fails without a word")
        << SimHost::Preset::Wsl << whoami().exitCode(-1)
        << u"Password is required to configure WSL when not running as root"_qs;
}

void WSLConfigServiceTest::configureWSLNotRoot() {
    QFETCH(SimHost::Preset, preset);
    QFETCH(SimHost::Fault, fault);
    QFETCH(QString, error);
    SimHost host(preset);
    host.addFault(fault);
    const auto configured = coro_test::await(WSLConfigService::configureWSL());
    QVERIFY2(configured.threw(), qPrintable(configured.describe()));
    if (error.endsWith(u"..."_qs)) {
        QVERIFY2(configured.error.startsWith(error.chopped(3)), qPrintable(configured.error));
    } else {
        QCOMPARE(configured.error, error);
    }
    // UTF-16LE read as single bytes would leave a NUL after each ASCII letter, which is easy to
    // miss in printed output.
    QVERIFY(!configured.error.contains(QChar(u'\0')));
    if (!fault.isMissing()) {
        // calls() lists the program name as the first element, unlike commands(), which takes the
        // program as its argument. One entry proves that nothing ran after the failed root check.
        QCOMPARE(host.calls(), Calls{call({u"wsl"_qs, u"-u"_qs, u"root"_qs, u"whoami"_qs})});
    }
    // The refusal comes before the script is written, so there is no file to clean up.
    QVERIFY(!QFile::exists(host.drivePath(tempDir + u"\\configure_wsl.sh"_qs)));
}

void WSLConfigServiceTest::configureWSLWithoutWsl() {
    // A PC without the Store's WSL: its inbox wsl prints its install help, and that, not a
    // password, is what the step reports.
    SimHost host(SimHost::Preset::Fresh);
    const auto configured = coro_test::await(WSLConfigService::configureWSL());
    QVERIFY2(configured.threw(), qPrintable(configured.describe()));
    QVERIFY2(!configured.error.startsWith(u"Password"_qs), qPrintable(configured.error));
    // The help text has to arrive in readable form: a search for "wsl.exe --install" would find
    // nothing if NULs still stood between the letters.
    QVERIFY2(configured.error.contains(u"wsl.exe --install"_qs), qPrintable(configured.error));
    QVERIFY(!configured.error.contains(QChar(u'\0')));
}

void WSLConfigServiceTest::configureWSLScriptFails() {
    // the script's first tee fails: set -e ends it with that exit code
    SimHost host(SimHost::Preset::Wsl);
    // The fault sits on sudo inside the distribution, not on wsl, so the root check, the updates
    // and chmod succeed and the failure arises within the running script.
    host.addFault(SimHost::Fault(u"sudo"_qs).argsPrefix({u"tee"_qs}).exitCode(3));
    const auto configured = coro_test::await(WSLConfigService::configureWSL(), 60s);
    QVERIFY2(configured.threw(), qPrintable(configured.describe()));
    // The 3 given to tee passes through bash and wsl unchanged and ends up in the error text.
    QCOMPARE(configured.error, u"WSL configuration failed with exit code 3"_qs);
    // A failed run keeps the script on the drive, and its content must equal scriptText() exactly.
    QCOMPARE(QString::fromUtf8(fileBytes(host.drivePath(tempDir + u"\\configure_wsl.sh"_qs))),
             WSLConfigService::scriptText());
    // The bash run being the last wsl call means that no --shutdown follows a failed script.
    QCOMPARE(host.commands(u"wsl"_qs).last(), call({u"-u"_qs, u"root"_qs, u"bash"_qs})
                                                  << wslTemp + u"/configure_wsl.sh"_qs);
    // A single sudo call shows that the script stopped at the first failure; without set -e the
    // later tee commands would have been logged too.
    QCOMPARE(host.commands(u"sudo"_qs).size(), 1);
    QVERIFY(!QFile::exists(host.distroPath(u"/etc/wsl.conf"_qs)));
}

void WSLConfigServiceTest::configureWSLRecordsWslsTranslatedReason_data() {
    QTest::addColumn<bool>("wslUtf8"); // WSL_UTF8=1 in the application's environment
    QTest::addColumn<QString>("reason");
    for (const wsl_languages::Language &language : wsl_languages::translated()) {
        // Each language gives two rows, one without and one with the variable, and both expect the
        // same text. The suffix keeps the row names distinct.
        for (const bool utf8 : {false, true}) {
            QTest::addRow("%s%s", language.code, utf8 ? ", WSL_UTF8=1" : "")
                << utf8 << language.noDistributions;
        }
    }
}

// The configuration script runs as a started process whose output streams: when wsl cannot run
// it (here the distribution went away meanwhile), the error is the exit code and the command
// record ends with wsl's reason in the display language letter for letter, though its bytes
// (UTF-16LE) were read as a Linux program's UTF-8 while they came.
void WSLConfigServiceTest::configureWSLRecordsWslsTranslatedReason() {
    QFETCH(bool, wslUtf8);
    QFETCH(QString, reason);
    // Declared before the host, the environment is destroyed after it, so the setting holds for
    // the host's whole lifetime.
    const wsl_languages::ScopedWslUtf8 environment(wslUtf8 ? std::optional(QByteArray("1"))
                                                           : std::nullopt);
    SimHost host(SimHost::Preset::Wsl);
    // the script's run finds no distribution: wsl's own message (written as wsl writes it),
    // exit -1
    host.addFault(SimHost::Fault(u"wsl"_qs)
                      .argsPrefix({u"-u"_qs, u"root"_qs, u"bash"_qs})
                      .exitCode(-1)
                      .standardOutput(reason + u"\r\n"_qs));
    // The record has to be in place before configureWSL starts, or the commands of this run would
    // not be found in it.
    InstalledRecord installed;
    const auto configured = coro_test::await(WSLConfigService::configureWSL(), 60s);
    QVERIFY2(configured.threw(), qPrintable(configured.describe()));
    QCOMPARE(configured.error, u"WSL configuration failed with exit code -1"_qs);
    const platform::CommandEntry *script = nullptr;
    for (const platform::CommandEntry &entry : installed.record.entries()) {
        // value(2) gives an empty string for a command with fewer than three arguments, such as
        // "--set-default-version 2", where an index would be out of range. For "-u root bash"
        // followed by the path it is the program that runs as root.
        if (entry.arguments.value(2) == u"bash"_qs)
            script = &entry;
    }
    QVERIFY(script);
    QCOMPARE(script->exitCode, -1);
    // The record holds lines without their ends, so the reason is split the same way. The CRLF
    // that the fault adds at the end must not show up as an extra empty line.
    QCOMPARE(script->standardOutput.head, reason.split(u"\r\n"_qs));
    QVERIFY2(installed.record.plainText().contains(reason.split(u"\r\n"_qs).first()),
             qPrintable(installed.record.plainText()));
}

void WSLConfigServiceTest::configureWSLInUnusualTempDirectories_data() {
    addUnusualTempDirectoryRows();
}

void WSLConfigServiceTest::configureWSLInUnusualTempDirectories() {
    QFETCH(QString, temp);
    SimHost host(SimHost::Preset::Wsl);
    // The temporary directory has to be changed before the run, since configureWSL writes its
    // script there.
    host.useTempDir(temp);
    const auto configured = coro_test::await(WSLConfigService::configureWSL(), 60s);
    QVERIFY2(configured.completed(), qPrintable(configured.describe()));
    // The file can only be there if bash found the script under the translated path, so this
    // checks the quoting and the path conversion together.
    QCOMPARE(fileBytes(host.distroPath(u"/etc/wsl.conf"_qs)),
             QByteArray("[boot]\nsystemd=true\ncommand=/etc/startup.sh\n"));
    QVERIFY(!QFile::exists(host.drivePath(temp + u"\\configure_wsl.sh"_qs)));
}

// ---------------------------------------------------------------------------------------------
// hasMirroredNetworking

void WSLConfigServiceTest::mirroredNetworking_data() {
    // The column holds bytes, not text, so that line ends and the UTF-16 row reach the file
    // exactly as written.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("mirrored");
    QTest::newRow("under [wsl2]") << QByteArray("[wsl2]\nnetworkingMode=mirrored\n") << true;
    // The section name does not matter: the key counts under [experimental] as well, and further
    // rows have no section at all.
    QTest::newRow("under another section")
        << QByteArray("[experimental]\nautoMemoryReclaim=gradual\nnetworkingMode=mirrored\n")
        << true;
    QTest::newRow("blanks and letter case")
        << QByteArray("[wsl2]\r\n   NetworkingMODE  =   Mirrored\r\n") << true;
    // The value is compared by its beginning, so "mirroredX" counts. The same rule accepts the
    // next row, where a blank and a comment follow the value.
    QTest::newRow("value begins with mirrored") << QByteArray("networkingMode=mirroredX\n") << true;
    QTest::newRow("comment after value") << QByteArray("networkingMode=mirrored # yes\n") << true;
    QTest::newRow("commented out") << QByteArray("[wsl2]\n# networkingMode=mirrored\n") << false;
    QTest::newRow("semicolon comment") << QByteArray("[wsl2]\n;networkingMode=mirrored\n") << false;
    QTest::newRow("other value") << QByteArray("[wsl2]\nnetworkingMode=NAT\n") << false;
    // The key has to begin the line, blanks aside: "myNetworkingMode" contains it but does not
    // match.
    QTest::newRow("other key") << QByteArray("[wsl2]\nmyNetworkingMode=mirrored\n") << false;
    QTest::newRow("empty file") << QByteArray() << false;
    // The length is given because the literal contains NULs, and a constructor without it would
    // stop after the first letter. It is 2 bytes for the byte order mark plus 2 for each of the 23
    // characters of "networkingMode=mirrored", 48 in all.
    QTest::newRow("UTF-16")
        << QByteArray(
               "\xff\xfen\0e\0t\0w\0o\0r\0k\0i\0n\0g\0M\0o\0d\0e\0=\0m\0i\0r\0r\0o\0r\0e\0d\0",
               2 + 2 * 23)
        << false;
}

void WSLConfigServiceTest::mirroredNetworking() {
    QFETCH(QByteArray, content);
    QFETCH(bool, mirrored);
    SimHost host(SimHost::Preset::Fresh);
    host.writeWslConfig(content);
    QCOMPARE(probe(WSLConfigService::hasMirroredNetworking()), std::optional<bool>(mirrored));
    // The text function is checked with the same content, so the file probe and the parsing cannot
    // drift apart unnoticed.
    QCOMPARE(WSLConfigService::selectsMirroredNetworking(QString::fromUtf8(content)),
             mirrored && !content.startsWith("\xff\xfe"));
    QVERIFY2(host.log().isEmpty(), "the .wslconfig probe runs no command");
}

void WSLConfigServiceTest::mirroredNetworkingWithoutProfileOrFile() {
    SimHost host(SimHost::Preset::Fresh);
    QCOMPARE(probe(WSLConfigService::hasMirroredNetworking()), no); // no file

    host.writeWslConfig("[wsl2]\nnetworkingMode=mirrored\n");
    // The same host now answers yes, so the earlier no was not remembered, and the no expected
    // below can only come from the missing variable.
    QCOMPARE(probe(WSLConfigService::hasMirroredNetworking()), yes);

    const QByteArray profile = qgetenv("USERPROFILE");
    qunsetenv("USERPROFILE");
    const std::optional<bool> withoutProfile = probe(WSLConfigService::hasMirroredNetworking());
    // The variable is restored before the comparison because a failing QCOMPARE returns at once,
    // which would leave the later tests in this process without USERPROFILE.
    qputenv("USERPROFILE", profile);
    QCOMPARE(withoutProfile, no);
}

// The macro creates a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(WSLConfigServiceTest)
#include "tst_wsl_config_service.moc"
