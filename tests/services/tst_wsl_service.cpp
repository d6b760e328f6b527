// WSLService against the simulated Windows host: the WSL probe, the installation windows, the
// distribution listing and its parsing, and the default distribution: the exact command lines
// and their order from the host's log, the answers, and the error texts.

#include "coro_harness.h"
#include "platform/process.h"
#include "process_checks.h"
#include "service_checks.h"
#include "services/time_limits.h"
#include "services/wsl_service.h"
#include "simhost.h"
#include "wsl_languages.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QtTest>

#include <csignal>

using namespace std::chrono_literals;
using namespace service_checks;

namespace {

// Used in two roles: as the argument list a fault has to match and as the one call expected in the
// host's log.
const QStringList status{QStringLiteral("--status")};

} // namespace

// The tests share no members: each builds a SimHost, changes its state or adds faults, awaits one
// or more service calls and then reads the log and state back. Expected texts are compared exactly
// unless their end comes from starting a process or from wsl itself.
class WSLServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The pair brackets every data row: init() makes the destruction of a running process a
    // failure, and cleanup() waits for the processes the row started.
    void init() { process_checks::failWhenARunningProcessIsDestroyed(); }
    void cleanup() { process_checks::waitUntilEveryProcessIsReaped(10000); }

    // isWSLInstalled
    void isWSLInstalledPerMachine_data();
    void isWSLInstalledPerMachine();
    void isWSLInstalledOutputIsNotLookedAt();

    // installWSL
    void installWSL_data();
    void installWSL();
    void installWSLFailsOnlyWhenACommandCannotRun();

    // the distributions
    void distributionListParsing_data();
    void distributionListParsing();
    void latestUbuntu_data();
    void latestUbuntu();
    void listingAgainstHost();
    void listingErrorsNest();
    void wslReasonsReachTheUser_data();
    void wslReasonsReachTheUser();
    void setDefaultDistribution();
};

// ---------------------------------------------------------------------------------------------
// isWSLInstalled

void WSLServiceTest::isWSLInstalledPerMachine_data() {
    QTest::addColumn<SimHost::Preset>("preset");
    QTest::addColumn<bool>("wslInstalled");
    // The answer follows WSL alone: the second and third rows differ in the node client and both
    // expect true.
    QTest::newRow("fresh PC") << SimHost::Preset::Fresh << false;
    QTest::newRow("WSL without node client") << SimHost::Preset::Wsl << true;
    QTest::newRow("node client installed") << SimHost::Preset::Installed << true;
}

void WSLServiceTest::isWSLInstalledPerMachine() {
    QFETCH(SimHost::Preset, preset);
    QFETCH(bool, wslInstalled);
    SimHost host(preset);
    QCOMPARE(probe(WSLService::isWSLInstalled()), std::optional<bool>(wslInstalled));
    // One call and no more: the probe neither retries nor asks a second question when the first is
    // answered with no.
    QCOMPARE(host.commands(QStringLiteral("wsl")), QList<QStringList>{status});
}

void WSLServiceTest::isWSLInstalledOutputIsNotLookedAt() {
    // Output that is not text in the system code page changes nothing: only exit codes count.
    SimHost host(SimHost::Preset::Wsl);
    // The bytes are given in base64 because they are not meant to be text. Exit code 0 has to be
    // enough for a yes, whatever the two streams carry.
    host.addFault(SimHost::Fault(QStringLiteral("wsl"))
                      .args(status)
                      .standardOutputBytes(QByteArray::fromBase64("/v8A2ADcgICA"))
                      .standardErrorBytes(QByteArray::fromBase64("wyjA"))
                      .exitCode(0));
    QCOMPARE(probe(WSLService::isWSLInstalled()), yes);

    // The first fault is taken out of the state, otherwise it would still be there to answer the
    // second probe with exit code 0.
    host.editState([](QJsonObject &state) { state.remove(QStringLiteral("faults")); });
    // The same standard output now comes with exit code 1, so the changed answer can be due only
    // to the exit code.
    host.addFault(SimHost::Fault(QStringLiteral("wsl"))
                      .standardOutputBytes(QByteArray::fromBase64("/v8A2ADcgICA"))
                      .exitCode(1));
    QCOMPARE(probe(WSLService::isWSLInstalled()), no);
}

// ---------------------------------------------------------------------------------------------
// installWSL

void WSLServiceTest::installWSL_data() {
    QTest::addColumn<SimHost::Preset>("preset");
    QTest::addColumn<QString>("elevation");
    QTest::addColumn<QString>("administrator"); // a standard user's PC: whose password elevates
    QTest::addColumn<Calls>("expected");
    QTest::addColumn<bool>("installedAfter");
    // The outer PowerShell only opens the window: -Verb RunAs asks for elevation, and -PassThru
    // hands the new process to Wait-Process. Without -PassThru, Start-Process returns no object
    // and there would be nothing to wait for.
    const QString machineWide = u"Start-Process powershell -Verb RunAs -ArgumentList "
                                "'Get-AppxPackage MicrosoftCorporationII.WindowsSubsystemforLinux "
                                "-AllUsers | Remove-AppxPackage; wsl --update --web-download' "
                                "-PassThru -WindowStyle Normal | Wait-Process"_qs;
    const QStringList update = call({u"powershell"_qs, u"-Command"_qs, machineWide});
    // Repair and install use the very same command line. The two names only show which step an
    // entry in the expected lists stands for.
    const QStringList install = update;
    // This window has no -Verb RunAs, so it runs with the signed-in user's rights, and the
    // distribution is registered for that user and not for the administrator.
    const QStringList distribution =
        call({u"powershell"_qs, u"-Command"_qs,
              u"Start-Process powershell -ArgumentList 'wsl --install --pre-release --no-launch' "
              "-PassThru -WindowStyle Normal | Wait-Process"_qs});
    // what the windows run, as the simulated host logs them
    const QStringList elevatedWindow =
        call({u"powershell"_qs, u"Get-AppxPackage"_qs,
              u"MicrosoftCorporationII.WindowsSubsystemforLinux"_qs, u"-AllUsers"_qs, u"|"_qs,
              u"Remove-AppxPackage;"_qs, u"wsl"_qs, u"--update"_qs, u"--web-download"_qs});
    const QStringList distributionWindow = call(
        {u"powershell"_qs, u"wsl"_qs, u"--install"_qs, u"--pre-release"_qs, u"--no-launch"_qs});
    const QStringList webUpdate = call({u"wsl"_qs, u"--update"_qs, u"--web-download"_qs});
    const QStringList preInstall =
        call({u"wsl"_qs, u"--install"_qs, u"--pre-release"_qs, u"--no-launch"_qs});
    // Without an answer to --version the elevated window is opened twice, first as the repair and
    // then as the install step. Each opening logs three entries: the outer command, the window and
    // the wsl call made in it. With the version question and the three entries of the distribution
    // window that makes ten.
    const Calls repairAndInstall{call({u"wsl"_qs, u"--version"_qs}),
                                 update,
                                 elevatedWindow,
                                 webUpdate,
                                 install,
                                 elevatedWindow,
                                 webUpdate,
                                 distribution,
                                 distributionWindow,
                                 preInstall};
    // When --version succeeds the repair step is left out, so seven calls remain of the ten.
    QTest::newRow("version answers: one elevated window")
        << SimHost::Preset::Wsl << u"accept"_qs << QString()
        << Calls{call({u"wsl"_qs, u"--version"_qs}),
                 install,
                 elevatedWindow,
                 webUpdate,
                 distribution,
                 distributionWindow,
                 preInstall}
        << true;
    QTest::newRow("no WSL: repair window, then install windows")
        << SimHost::Preset::Fresh << u"accept"_qs << QString() << repairAndInstall << true;
    // The calls are the same as in the row before; what differs is the result, because a
    // distribution can be installed at once when the features are already on.
    QTest::newRow("features enabled, no WSL: WSL and Ubuntu installed")
        << SimHost::Preset::Fresh << u"enabled"_qs << QString() << repairAndInstall << true;
    QTest::newRow("standard user: Ubuntu installed for the signed-in user")
        << SimHost::Preset::Fresh << u"enabled"_qs << u"admin"_qs << repairAndInstall << true;
    // A refused repair does not stop the install step, but a refused install does stop the
    // distribution window. The windows never open, so only the outer commands are logged.
    QTest::newRow("elevation declined: both windows fail, no error, no Ubuntu window")
        << SimHost::Preset::Fresh << u"decline"_qs << QString()
        << Calls{call({u"wsl"_qs, u"--version"_qs}), update, install} << false;
}

void WSLServiceTest::installWSL() {
    QFETCH(SimHost::Preset, preset);
    QFETCH(QString, elevation);
    QFETCH(QString, administrator);
    QFETCH(Calls, expected);
    QFETCH(bool, installedAfter);
    SimHost host(preset);
    // "enabled": elevation accepted on a PC whose features are already enabled
    const bool featuresEnabled = elevation == u"enabled"_qs;
    host.editState([&](QJsonObject &s) {
        // "enabled" is a word of this table and not an elevation setting of the host, so it is
        // turned into "accept" plus the two enabled features.
        s[u"elevation"_qs] = featuresEnabled ? u"accept"_qs : elevation;
        if (featuresEnabled) {
            s[u"features"_qs] =
                QJsonObject{{u"VirtualMachinePlatform"_qs, u"enabled"_qs},
                            {u"Microsoft-Windows-Subsystem-Linux"_qs, u"enabled"_qs}};
        }
    });
    if (!administrator.isEmpty()) {
        host.setStandardUser(administrator);
    }
    const auto done = coro_test::await(WSLService::installWSL(), 30s);
    // Completion is required in every row, the declined one included: a window that fails is not
    // an error of installWSL.
    QVERIFY2(done.completed(), qPrintable(done.describe()));
    // This comparison has to come before listDistributions below, which adds a wsl call of its own
    // to the log.
    QCOMPARE(host.calls(), expected);
    QCOMPARE(host.state().value(u"wsl"_qs).toObject().value(u"installed"_qs).toBool(),
             installedAfter);
    // Ubuntu comes with the install windows only where the features are already enabled, and
    // it is the signed-in user's, whoever's password elevated the machine-wide window
    const QJsonArray distros = host.state().value(u"distros"_qs).toArray();
    // Only the fresh PC starts without distributions, so only there does the number tell what the
    // installation added: one with the features enabled, otherwise none.
    if (preset == SimHost::Preset::Fresh) {
        QCOMPARE(distros.size(), featuresEnabled ? 1 : 0);
    }
    if (featuresEnabled) {
        // Index 0 is valid here, since the rows with enabled features all use the fresh PC and the
        // size was just compared with 1.
        QCOMPARE(distros.at(0).toObject().value(u"name"_qs).toString(), u"Ubuntu"_qs);
        QVERIFY(distros.at(0).toObject().value(u"default"_qs).toBool());
        // the signed-in user's own listing names it
        const auto listed = coro_test::await(WSLService::listDistributions());
        QCOMPARE(listed.value, std::optional<QStringList>(QStringList{u"Ubuntu"_qs}));
    }
    if (!administrator.isEmpty()) {
        // The administrator's password was used for the elevated window, yet that account must end
        // up with no distribution.
        QCOMPARE(host.distributionNames(administrator), QStringList{});
    }
}

void WSLServiceTest::installWSLFailsOnlyWhenACommandCannotRun() {
    SimHost host(SimHost::Preset::Fresh);
    // both windows end with an error: still no error
    host.addFault(SimHost::Fault(u"powershell"_qs).argsPrefix({u"-Command"_qs}).exitCode(1));
    const auto failedWindows = coro_test::await(WSLService::installWSL());
    QVERIFY2(failedWindows.completed(), qPrintable(failedWindows.describe()));
    // The two are the repair and the install step. The distribution window is not tried after the
    // install step failed, just as when elevation is declined.
    QCOMPARE(host.commands(u"powershell"_qs).size(), 2);

    // A tool that cannot be started is treated differently from one that ends with an error: here
    // the call throws.
    host.setToolMissing(u"powershell"_qs);
    const auto missing = coro_test::await(WSLService::installWSL());
    QVERIFY2(missing.threw(), qPrintable(missing.describe()));
    // Only the beginning is compared, because what follows the program's name is not fixed by this
    // test.
    QVERIFY2(missing.error.startsWith(u"Failed to install WSL: Could not start powershell"_qs),
             qPrintable(missing.error));
}

// ---------------------------------------------------------------------------------------------
// The distributions

void WSLServiceTest::distributionListParsing_data() {
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("names");
    QString utf16ish;
    // Adding a NUL after every character, line ends included, gives what UTF-16LE looks like when
    // each byte is read as one character. The parser has to drop the NULs before it can split
    // lines and trim blanks.
    for (const QChar c : u"Ubuntu-24.04\r\n  Debian \r\n\r\nUbuntu\r\n"_qs) {
        utf16ish += c;
        utf16ish += QChar(0);
    }
    // "  Debian " loses its outer blanks and the empty line between the names disappears, so four
    // lines give three names, in the order of the listing.
    QTest::newRow("NUL after each character, CRLF")
        << utf16ish << QStringList{u"Ubuntu-24.04"_qs, u"Debian"_qs, u"Ubuntu"_qs};
    QTest::newRow("nothing") << QString() << QStringList{};
    QTest::newRow("blank lines only") << u"\r\n  \n\t\r\n"_qs << QStringList{};
    // Only outer blanks are trimmed: a name may contain blanks and must stay whole, since it is
    // passed back to wsl later.
    QTest::newRow("name with blanks")
        << u"My Ubuntu 26.04\n"_qs << QStringList{u"My Ubuntu 26.04"_qs};
}

void WSLServiceTest::distributionListParsing() {
    QFETCH(QString, output);
    QFETCH(QStringList, names);
    // The parser is called directly on text, so no host and no process are needed for these rows.
    QCOMPARE(WSLService::parseDistributionList(output), names);
}

void WSLServiceTest::latestUbuntu_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("latest"); // empty: none
    QTest::newRow("greatest version")
        << QStringList{u"Ubuntu"_qs, u"Ubuntu-24.04"_qs, u"Ubuntu-22.04"_qs} << u"Ubuntu-24.04"_qs;
    // The names are compared character by character: after "Ubuntu-" the 9 is greater than the 2,
    // so 9.10 wins over 20.04.
    QTest::newRow("text order, not numbers")
        << QStringList{u"Ubuntu-20.04"_qs, u"Ubuntu-9.10"_qs} << u"Ubuntu-9.10"_qs;
    // Letter case is ignored when looking for Ubuntu names but not when ranking them: "u" has a
    // higher code than "U" and decides at the first character, before any version is reached.
    QTest::newRow("lower case beats capitals")
        << QStringList{u"Ubuntu-24.04"_qs, u"ubuntu-old"_qs} << u"ubuntu-old"_qs;
    // When one name is the beginning of another, the longer one counts as greater.
    QTest::newRow("prefix sorts below")
        << QStringList{u"Ubuntu-24.04-dev"_qs, u"Ubuntu-24.04"_qs} << u"Ubuntu-24.04-dev"_qs;
    // The word may stand anywhere in the name, and the answer is the name as listed, with its own
    // capitals.
    QTest::newRow("any letter case, anywhere")
        << QStringList{u"Debian"_qs, u"MyUBUNTUbox"_qs} << u"MyUBUNTUbox"_qs;
    QTest::newRow("no Ubuntu") << QStringList{u"Debian"_qs, u"kali-linux"_qs} << QString();
    QTest::newRow("empty") << QStringList{} << QString();
}

void WSLServiceTest::latestUbuntu() {
    QFETCH(QStringList, names);
    QFETCH(QString, latest);
    // The table writes "none" as an empty string, which becomes nullopt here, so an optional
    // holding an empty name would fail the comparison.
    QCOMPARE(WSLService::latestUbuntu(names),
             latest.isEmpty() ? std::nullopt : std::optional<QString>(latest));
}

void WSLServiceTest::listingAgainstHost() {
    // wsl writes its listing as UTF-16LE with CRLF line ends
    SimHost host(SimHost::Preset::Wsl);
    host.editState([](QJsonObject &s) {
        // The array taken from the state is a copy, so it has to be stored back after the two
        // entries are appended; otherwise the host would not see them.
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
        s[u"distros"_qs] = distros;
    });
    const auto listed = coro_test::await(WSLService::listDistributions());
    QVERIFY2(listed.completed(), qPrintable(listed.describe()));
    // The names keep the host's order and are not sorted: Debian comes last because it was
    // appended last.
    QCOMPARE(*listed.value, (QStringList{u"Ubuntu-24.04"_qs, u"Ubuntu-26.04"_qs, u"Debian"_qs}));
    const auto latest = coro_test::await(WSLService::getLatestUbuntuVersion());
    QVERIFY2(latest.completed(), qPrintable(latest.describe()));
    // Debian is passed over, and of the two Ubuntu names 26.04 is greater than 24.04 at the second
    // digit.
    QCOMPARE(*latest.value, std::optional<QString>(u"Ubuntu-26.04"_qs));
    // Two identical calls: getLatestUbuntuVersion asks wsl again and does not reuse the listing
    // made just before.
    QCOMPARE(host.commands(u"wsl"_qs),
             (Calls{call({u"--list"_qs, u"--quiet"_qs}), call({u"--list"_qs, u"--quiet"_qs})}));

    // no distribution: the quiet listing is empty with exit code 0, so there is none and no error
    host.editState([](QJsonObject &s) { s[u"distros"_qs] = QJsonArray(); });
    const auto none = coro_test::await(WSLService::getLatestUbuntuVersion());
    QVERIFY2(none.completed(), qPrintable(none.describe()));
    // The outer optional says that the task finished, the inner one that it found no name; both
    // levels are checked.
    QCOMPARE(*none.value, std::nullopt);
}

namespace {

// The result is dropped so that this task has no value, like setDefaultDistribution: both arms of
// the conditional in wslReasonsReachTheUser need the same type. An exception passes through
// co_await unchanged.
QCoro::Task<> listOnly() {
    co_await WSLService::listDistributions();
}

} // namespace

void WSLServiceTest::wslReasonsReachTheUser_data() {
    QTest::addColumn<QString>("operation"); // "list" or "setDefault"
    QTest::addColumn<SimHost::Fault>("fault");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("wslUtf8"); // WSL_UTF8=1 in the application's environment
    const QString busy = u"The service is busy.\r\nError code: Wsl/Service/E_BUSY\r\n"_qs;
    const QString list = u"Failed to list WSL distributions: "_qs;
    const QString setDefault = u"Failed to set default distribution: "_qs;
    // Matching on the first argument alone lets one helper serve both operations. It sets no
    // output, so a row that adds none stands for a wsl that fails silently.
    const auto wsl = [](const QString &first) {
        return SimHost::Fault(u"wsl"_qs).argsPrefix({first}).exitCode(-1);
    };
    using Encoding = SimHost::Fault::Encoding;
    // A reason taken from standard output loses the CRLF at its end but keeps the one between its
    // two lines.
    QTest::newRow("listing: reason on stdout in UTF-16LE")
        << u"list"_qs << wsl(u"--list"_qs).standardOutput(busy, Encoding::Utf16le)
        << list + u"The service is busy.\r\nError code: Wsl/Service/E_BUSY"_qs << false;
    // The letter outside ASCII makes the row meaningful: it comes out right only if the bytes are
    // decoded as UTF-8.
    QTest::newRow("listing: reason on stdout in UTF-8 (WSL_UTF8)")
        << u"list"_qs << wsl(u"--list"_qs).standardOutput(u"Zugriff verweigert \u00FC\n"_qs)
        << list + u"Zugriff verweigert \u00FC"_qs << true;
    // Standard error wins over standard output when both hold text, and it is passed on as it is:
    // the line feed after "warning" stays in the error.
    QTest::newRow("listing: stderr, when there is one, stays the reason")
        << u"list"_qs
        << wsl(u"--list"_qs)
               .standardOutput(busy, Encoding::Utf16le)
               .standardError(u"warning\n"_qs, Encoding::Utf16le)
        << list + u"warning\n"_qs << false;
    QTest::newRow("default: reason on stdout in UTF-16LE")
        << u"setDefault"_qs << wsl(u"--set-default"_qs).standardOutput(busy, Encoding::Utf16le)
        << setDefault + u"The service is busy.\r\nError code: Wsl/Service/E_BUSY"_qs << false;
    // With neither stream filled the error is the bare prefix, including the blank after its
    // colon.
    QTest::newRow("default: nothing said at all")
        << u"setDefault"_qs << wsl(u"--set-default"_qs) << setDefault << false;
}

void WSLServiceTest::wslReasonsReachTheUser() {
    QFETCH(QString, operation);
    QFETCH(SimHost::Fault, fault);
    QFETCH(QString, error);
    QFETCH(bool, wslUtf8);
    // The setting is made before the host exists and, by the order of destruction, outlives it.
    const wsl_languages::ScopedWslUtf8 environment(wslUtf8 ? std::optional(QByteArray("1"))
                                                           : std::nullopt);
    SimHost host(SimHost::Preset::Wsl);
    host.addFault(fault);
    // The data rows use only "list" and "setDefault"; any word other than "list" would run the
    // second operation.
    const auto failed =
        operation == u"list"_qs
            ? coro_test::await(listOnly())
            : coro_test::await(WSLService::setDefaultDistribution(u"Ubuntu-24.04"_qs));
    QVERIFY2(failed.threw(), qPrintable(failed.describe()));
    QCOMPARE(failed.error, error);
    // Error texts decoded with the wrong encoding could still look right when printed, so the NULs
    // are searched for separately.
    QVERIFY(!failed.error.contains(QChar(u'\0')));
}

void WSLServiceTest::listingErrorsNest() {
    SimHost host(SimHost::Preset::Wsl);
    host.addFault(
        SimHost::Fault(u"wsl"_qs)
            .argsPrefix({u"--list"_qs})
            .exitCode(1)
            .standardError(u"The service is busy.\r\n"_qs, SimHost::Fault::Encoding::Utf16le));
    const auto latest = coro_test::await(WSLService::getLatestUbuntuVersion());
    QVERIFY2(latest.threw(), qPrintable(latest.describe()));
    // Each level puts its own prefix in front of the text from below, so the outermost operation
    // comes first. The CRLF stays because the reason came from standard error.
    QCOMPARE(latest.error, u"Failed to get latest Ubuntu version: Failed to list WSL "_qs
                           "distributions: The service is busy.\r\n"_qs);

    host.setToolMissing(u"wsl"_qs);
    const auto missing = coro_test::await(WSLService::listDistributions());
    // The prefix stays the same when wsl cannot be started at all, so both kinds of failure read
    // alike up to the reason.
    QVERIFY2(missing.error.startsWith(u"Failed to list WSL distributions: Could not start wsl"_qs),
             qPrintable(missing.error));
}

void WSLServiceTest::setDefaultDistribution() {
    SimHost host(SimHost::Preset::Wsl);
    host.editState([&](QJsonObject &s) {
        QJsonArray distros = s.value(u"distros"_qs).toArray();
        // The new entry starts as not default and is placed second, so the indexes 0 and 1 below
        // mean the old and the new default.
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
    // Both flags are checked because setting the new default has to clear the old one; two
    // defaults at once would be an inconsistent state.
    QVERIFY(!distros.at(0).toObject().value(u"default"_qs).toBool());
    QVERIFY(distros.at(1).toObject().value(u"default"_qs).toBool());

    // the name goes as one argument, unchanged; WSL's error text comes back
    const QString name = u"My Ubuntu 26.04"_qs;
    // The log still holds the successful call from above. Clearing it lets the comparison below
    // expect exactly one entry.
    host.clearLog();
    const auto failed = coro_test::await(WSLService::setDefaultDistribution(name));
    QVERIFY2(failed.threw(), qPrintable(failed.describe()));
    QVERIFY2(failed.error.startsWith(u"Failed to set default distribution: "_qs),
             qPrintable(failed.error));
    // The name has to be a single list element: split at its blanks it would be three arguments
    // and wsl would look for "My".
    QCOMPARE(host.commands(u"wsl"_qs), (Calls{QStringList{u"--set-default"_qs, name}}));

    host.addFault(
        SimHost::Fault(u"wsl"_qs)
            .argsPrefix({u"--set-default"_qs})
            .exitCode(1)
            .standardError(u"There is no distribution."_qs, SimHost::Fault::Encoding::Utf16le));
    const auto faulted = coro_test::await(WSLService::setDefaultDistribution(u"Nope"_qs));
    // The reason was written in UTF-16LE on standard error and has to arrive decoded, directly
    // after the prefix. With no line end in the output there is none in the error.
    QCOMPARE(faulted.error, u"Failed to set default distribution: There is no distribution."_qs);
}

// The coroutines and child processes need an event loop, which the QCoreApplication created by
// this macro provides without a display.
QTEST_GUILESS_MAIN(WSLServiceTest)
#include "tst_wsl_service.moc"
