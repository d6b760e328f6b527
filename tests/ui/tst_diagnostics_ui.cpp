// The Diagnostics screen in the real application window under Xvfb, against the simulated
// Windows host: the record after the welcome screen's probes; a failed set-up step's "Details"
// opening the screen at that step's failing command with its output; the title bar's button on a
// PC whose wsl hangs (the screen is there at once, its wsl lines wait, then time out); "Copy" and
// "Save..." giving the same text. With ORVANE_SCREENSHOT_DIR set, it saves a PNG of the screen
// opened at a failed command. A reason of wsl's own in another display language reaches the error
// shown and the record letter for letter.

#include "app/application.h"
#include "platform/command_entry.h"
#include "platform/command_record.h"
#include "platform/process.h"
#include "process_checks.h"
#include "record_fixtures.h"
#include "services/time_limits.h"
#include "simhost.h"
#include "ui_driver.h"
#include "wsl_languages.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlExtensionPlugin>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

Q_IMPORT_QML_PLUGIN(Orvane_GridloomPlugin)

using namespace std::chrono_literals;
using platform::CommandEntry;
using platform::CommandOutcome;
using platform::CommandRecord;
using ui_driver::App;
using ui_driver::findItem;
using ui_driver::shown;

namespace {

// The text of the summary line that begins with label.
QString summaryLine(const App &app, const QString &label) {
    QQuickItem *screen = app.currentScreen();
    for (int i = 0; i < 20; ++i) {
        QQuickItem *line = findItem(screen, QStringLiteral("summaryLine%1").arg(i));
        if (line && ui_driver::text(line).startsWith(label + QStringLiteral(": "))) {
            return ui_driver::text(line);
        }
    }
    return QString();
}

// Whether every command in the record has ended.
bool allEnded(const CommandRecord &record) {
    const auto &entries = record.entries();
    return std::none_of(entries.cbegin(), entries.cend(),
                        [](const CommandEntry &e) { return e.outcome == CommandOutcome::Running; });
}

bool openDiagnostics(App &app) {
    if (!app.press(QStringLiteral("diagnosticsButton"), 10000)) {
        return false;
    }
    return QTest::qWaitFor([&] { return app.topScreen() == QStringLiteral("diagnosticsScreen"); },
                           5000);
}

} // namespace

class DiagnosticsUiTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        application::prepareProcess();
        application::configure();
        QAccessible::setActive(true);
    }
    void init() { process_checks::failWhenARunningProcessIsDestroyed(); }
    void cleanup() { process_checks::waitUntilEveryProcessIsReaped(20000); }

    void welcomeProbesAreTheRecord_data();
    void welcomeProbesAreTheRecord();
    void failedStepDetailsOpenItsCommand();
    void translatedReasonReachesTheErrorAndTheRecord_data();
    void translatedReasonReachesTheErrorAndTheRecord();
    void hungWslWaitsThenTimesOut();
    void copyAndSaveGiveTheSameText();
};

void DiagnosticsUiTest::welcomeProbesAreTheRecord_data() {
    QTest::addColumn<SimHost::Preset>("preset");
    QTest::addColumn<int>("statusExit"); // of wsl --status
    QTest::addColumn<int>("whichRuns");  // whether wsl -u root which gridloom runs
    // the inbox wsl of a PC without WSL prints its install help and fails
    QTest::newRow("fresh PC") << SimHost::Preset::Fresh << 1 << 0;
    QTest::newRow("installed") << SimHost::Preset::Installed << 0 << 1;
}

// After the welcome screen's probes, the record holds exactly their commands with their
// outcomes: the commands that the simulated host saw, each ended as the host ended it.
void DiagnosticsUiTest::welcomeProbesAreTheRecord() {
    QFETCH(SimHost::Preset, preset);
    QFETCH(int, statusExit);
    QFETCH(int, whichRuns);
    SimHost host(preset);
    InstalledRecord installed;
    App app;
    QVERIFY(app.open());
    const QString next = preset == SimHost::Preset::Fresh ? QStringLiteral("setupButton")
                                                          : QStringLiteral("cornerSetupButton");
    QTRY_VERIFY_WITH_TIMEOUT(shown(app.item(next)), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(allEnded(installed.record), 10000);
    QVERIFY(process_checks::waitUntilQuiet(host)); // nothing more starts
    QVERIFY(allEnded(installed.record));

    const QStringList status{QStringLiteral("--status")};
    const QStringList which{QStringLiteral("-u"), QStringLiteral("root"), QStringLiteral("which"),
                            QStringLiteral("gridloom")};
    QList<QStringList> recorded;
    for (const CommandEntry &entry : installed.record.entries()) {
        QCOMPARE(entry.program, QStringLiteral("wsl"));
        QCOMPARE(entry.outcome, CommandOutcome::Exited);
        QCOMPARE(entry.exitCode, entry.arguments == status ? statusExit : 0);
        recorded << entry.arguments;
    }
    QList<QStringList> seen = host.commands(QStringLiteral("wsl"));
    QVERIFY(host.commands(QStringLiteral("powershell")).isEmpty());
    std::sort(recorded.begin(), recorded.end());
    std::sort(seen.begin(), seen.end());
    QCOMPARE(recorded, seen);
    QVERIFY(recorded.count(status) >= 2); // the main area's and the corner's
    QCOMPARE(recorded.count(which), whichRuns * recorded.count(status));
    // wsl's messages are recorded as text, whatever decoding the probe used
    const CommandEntry &first = installed.record.entries().front();
    QVERIFY2(!first.standardOutput.head.value(0).contains(QChar(0)) &&
                 first.standardOutput.head.value(0).size() > 10,
             qPrintable(first.plainText()));
}

// A failed set-up step's "Details" opens the diagnostics at that step's failing command: its
// entry expanded, scrolled into view, with its output.
void DiagnosticsUiTest::failedStepDetailsOpenItsCommand() {
    SimHost host(SimHost::Preset::Wsl);
    host.addFault(SimHost::Fault(QStringLiteral("wsl"))
                      .argsPrefix({QStringLiteral("--set-default")})
                      .exitCode(-1)
                      .standardOutput(QStringLiteral("There is no distribution with the supplied "
                                                     "name.\r\nError code: "
                                                     "Wsl/Service/WSL_E_DISTRO_NOT_FOUND\r\n"),
                                      SimHost::Fault::Encoding::Utf16le));
    InstalledRecord installed;
    App app;
    QVERIFY(app.open());
    QVERIFY(app.press(QStringLiteral("setupButton"), 20000));
    QTRY_COMPARE_WITH_TIMEOUT(app.topScreen(), QStringLiteral("setupScreen"), 5000);
    QQuickItem *error = app.onScreen(QStringLiteral("errorText"));
    QTRY_VERIFY_WITH_TIMEOUT(shown(error), 30000);
    QVERIFY2(ui_driver::text(error).contains(QStringLiteral("Failed to set default distribution")),
             qPrintable(ui_driver::text(error)));

    // the failing command is the newest of the step's, whatever ran after it
    const CommandEntry *failing = nullptr;
    for (const CommandEntry &entry : installed.record.entries()) {
        if (entry.arguments.value(0) == QStringLiteral("--set-default")) {
            failing = &entry;
        }
    }
    QVERIFY(failing);
    const int failingId = int(failing->id);
    QCOMPARE(app.screenController()->property("failedCommandId").toInt(), failingId);
    // later commands (a newer successful one) do not move it
    for (int i = 0; i < 3; ++i) {
        installed.record.complete(installed.record.begin(QStringLiteral("later"), {}),
                                  CommandOutcome::Exited, 0, QString());
    }

    QVERIFY(app.press(QStringLiteral("detailsLink"), 5000));
    QTRY_COMPARE_WITH_TIMEOUT(app.topScreen(), QStringLiteral("diagnosticsScreen"), 5000);
    QObject *controller = app.screenController();
    QCOMPARE(controller->property("focusCommandId").toInt(), failingId);
    QQuickItem *list = app.onScreen(QStringLiteral("recordList"));
    QQuickItem *row = nullptr;
    QTRY_VERIFY((row = findItem(list, QStringLiteral("recordRow%1").arg(failingId))) && shown(row));
    const qreal y = row->mapToItem(list, QPointF(0, 0)).y();
    QVERIFY2(y >= 0 && y < list->height(), qPrintable(QString::number(y)));
    QQuickItem *header = findItem(row, QStringLiteral("recordHeader"));
    QVERIFY(ui_driver::text(header).contains(QStringLiteral("wsl --set-default Ubuntu-24.04")));
    QVERIFY(ui_driver::text(header).contains(QStringLiteral("exit -1")));
    QQuickItem *details = findItem(row, QStringLiteral("recordDetails"));
    QTRY_VERIFY(shown(details));
    QVERIFY2(ui_driver::text(details).contains(
                 QStringLiteral("| Error code: Wsl/Service/WSL_E_DISTRO_NOT_FOUND")),
             qPrintable(ui_driver::text(details)));
    // the last error shown is in the summary
    QTRY_VERIFY(summaryLine(app, QStringLiteral("Last error shown"))
                    .contains(QStringLiteral("Failed to set default distribution")));
    QTRY_VERIFY_WITH_TIMEOUT(controller->property("summaryComplete").toBool(), 20000);
    app.screenshot(QStringLiteral("diagnostics.png"));

    // its row folds and unfolds from the keyboard-reachable button
    QQuickItem *expand = findItem(row, QStringLiteral("expandButton"));
    app.click(expand);
    QTRY_VERIFY(!shown(details));
    QVERIFY(ui_driver::accessibleName(expand).startsWith(QStringLiteral("Show the outputs of ")));

    // Escape goes back to the wizard
    QTest::keyClick(app.window, Qt::Key_Escape);
    QTRY_COMPARE(app.topScreen(), QStringLiteral("setupScreen"));
}

void DiagnosticsUiTest::translatedReasonReachesTheErrorAndTheRecord_data() {
    QTest::addColumn<QString>("reason"); // wsl's, in the display language
    QTest::addColumn<bool>("wslUtf8");   // WSL_UTF8=1 in the application's environment
    for (const wsl_languages::Language &language : wsl_languages::translated()) {
        for (const bool utf8 : {false, true}) {
            QTest::addRow("%s%s", language.code, utf8 ? ", WSL_UTF8=1" : "")
                << language.distroNotFound << utf8;
        }
    }
}

// The wizard's "Setting Ubuntu as Default" step fails with wsl's reason in Russian, Greek or
// Chinese, which wsl writes in UTF-16LE (UTF-8 under WSL_UTF8=1): the error shown and the failed
// command's outputs on the Diagnostics screen give it letter for letter.
void DiagnosticsUiTest::translatedReasonReachesTheErrorAndTheRecord() {
    QFETCH(QString, reason);
    QFETCH(bool, wslUtf8);
    const wsl_languages::ScopedWslUtf8 environment(wslUtf8 ? std::optional(QByteArray("1"))
                                                           : std::nullopt);
    SimHost host(SimHost::Preset::Wsl);
    // written as wsl writes its own messages
    host.addFault(SimHost::Fault(QStringLiteral("wsl"))
                      .argsPrefix({QStringLiteral("--set-default")})
                      .exitCode(-1)
                      .standardOutput(reason + QStringLiteral("\r\n")));
    InstalledRecord installed;
    App app;
    QVERIFY(app.open());
    QVERIFY(app.press(QStringLiteral("setupButton"), 20000));
    QTRY_COMPARE_WITH_TIMEOUT(app.topScreen(), QStringLiteral("setupScreen"), 5000);
    QQuickItem *error = app.onScreen(QStringLiteral("errorText"));
    QTRY_VERIFY_WITH_TIMEOUT(shown(error), 30000);
    // (the window shows each line end as one line break)
    QCOMPARE(
        ui_driver::text(error),
        QStringLiteral("Failed to set Ubuntu as default: Failed to set default distribution: ") +
            QString(reason).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));

    const int failingId = app.screenController()->property("failedCommandId").toInt();
    const CommandEntry *failing = installed.record.entry(quint64(failingId));
    QVERIFY(failing);
    QCOMPARE(failing->arguments.value(0), QStringLiteral("--set-default"));
    QCOMPARE(failing->standardOutput.head, reason.split(QStringLiteral("\r\n")));

    QVERIFY(app.press(QStringLiteral("detailsLink"), 5000));
    QTRY_COMPARE_WITH_TIMEOUT(app.topScreen(), QStringLiteral("diagnosticsScreen"), 5000);
    QQuickItem *list = app.onScreen(QStringLiteral("recordList"));
    QQuickItem *row = nullptr;
    QTRY_VERIFY((row = findItem(list, QStringLiteral("recordRow%1").arg(failingId))) && shown(row));
    QQuickItem *details = findItem(row, QStringLiteral("recordDetails"));
    QTRY_VERIFY(shown(details));
    for (const QString &line : reason.split(QStringLiteral("\r\n"))) {
        QVERIFY2(ui_driver::text(details).contains(QStringLiteral("| ") + line),
                 qPrintable(ui_driver::text(details)));
    }
    QVERIFY2(installed.record.plainText().contains(reason.split(QStringLiteral("\r\n")).first()),
             qPrintable(installed.record.plainText()));
    QTest::keyClick(app.window, Qt::Key_Escape);
    QTRY_COMPARE(app.topScreen(), QStringLiteral("setupScreen"));
}

// A hung wsl: the screen opens at once from the welcome screen's title bar, its wsl lines say that
// they wait, then that they timed out.
void DiagnosticsUiTest::hungWslWaitsThenTimesOut() {
    SimHost host(SimHost::Preset::Installed);
    host.setWslServiceHung();
    host.addFault(SimHost::Fault(QStringLiteral("wsl")).args({QStringLiteral("--version")}).hang());
    const ProbeLimit limit(2s);
    InstalledRecord installed;
    App app;
    QVERIFY(app.open());
    QQuickItem *button = app.item(QStringLiteral("diagnosticsButton"));
    QTRY_VERIFY(shown(button));
    QCOMPARE(ui_driver::accessibleName(button), QStringLiteral("Diagnostics"));

    QElapsedTimer clock;
    clock.start();
    QVERIFY(openDiagnostics(app));
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(summaryLine(app, QStringLiteral("WSL version")),
             QStringLiteral("WSL version: waiting for wsl --version..."));
    QCOMPARE(summaryLine(app, QStringLiteral("Default distribution")),
             QStringLiteral("Default distribution: waiting for wsl --list --verbose..."));
    QVERIFY(summaryLine(app, QStringLiteral("Application")).size() > 13);

    QTRY_VERIFY_WITH_TIMEOUT(summaryLine(app, QStringLiteral("WSL version"))
                                 .startsWith(QStringLiteral("WSL version: timed out (")),
                             10000);
    // each line has its own limit, started as its question was asked
    QTRY_VERIFY_WITH_TIMEOUT(summaryLine(app, QStringLiteral("Default distribution"))
                                 .startsWith(QStringLiteral("Default distribution: timed out (")),
                             10000);
    QVERIFY(clock.elapsed() < 8000);
}

// "Copy" puts the same text on the clipboard that "Save..." writes; both tell it.
void DiagnosticsUiTest::copyAndSaveGiveTheSameText() {
    SimHost host(SimHost::Preset::Wsl);
    InstalledRecord installed;
    App app;
    QVERIFY(app.open());
    QTRY_VERIFY_WITH_TIMEOUT(shown(app.item(QStringLiteral("setupButton"))), 20000);
    QVERIFY(openDiagnostics(app));
    QObject *controller = app.screenController();
    QTRY_VERIFY_WITH_TIMEOUT(controller->property("summaryComplete").toBool(), 20000);
    // the record's last entries have ended, so both texts read the same record
    QTRY_VERIFY_WITH_TIMEOUT(allEnded(installed.record), 10000);

    QSignalSpy notified(controller, SIGNAL(notify(QString, bool)));
    QGuiApplication::clipboard()->clear();
    QVERIFY(app.press(QStringLiteral("copyDiagnosticsButton"), 5000));
    QTRY_COMPARE(notified.count(), 1);
    QCOMPARE(notified.at(0).at(1).toBool(), true);
    const QString copied = QGuiApplication::clipboard()->text();
    QQuickItem *bar = app.onScreen(QStringLiteral("notificationBar"));
    QTRY_VERIFY(shown(bar));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("diagnostics.txt"));
    QVERIFY(
        QMetaObject::invokeMethod(controller, "saveTo", Q_ARG(QUrl, QUrl::fromLocalFile(path))));
    QCOMPARE(notified.count(), 2);
    QCOMPARE(notified.at(1).at(1).toBool(), true);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), copied);

    // the text: the summary first, one line per fact, then one block per command, newest first
    const QStringList lines = copied.split(u'\n');
    QVERIFY(lines.value(1).startsWith(QStringLiteral("Application: ")));
    QVERIFY(copied.contains(QStringLiteral("\nNode client: not installed")));
    const qsizetype commands = copied.indexOf(QStringLiteral("Commands, newest first"));
    QVERIFY(commands > copied.indexOf(QStringLiteral("Last error shown: ")));
    QVERIFY(installed.record.entries().size() >= 4);
    for (const CommandEntry &entry : installed.record.entries()) {
        QVERIFY2(copied.indexOf(entry.plainText() + u'\n', commands) > commands,
                 qPrintable(entry.plainText()));
    }
    QVERIFY(copied.contains(installed.record.entries().back().headerLine() + u'\n'));
    QVERIFY(copied.indexOf(installed.record.entries().back().headerLine()) <
            copied.indexOf(installed.record.entries().front().headerLine()));

    // a file that cannot be written: an error, and nothing pretends success
    QVERIFY(QMetaObject::invokeMethod(
        controller, "saveTo",
        Q_ARG(QUrl, QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing/d.txt"))))));
    QCOMPARE(notified.count(), 3);
    QCOMPARE(notified.at(2).at(1).toBool(), false);
    QVERIFY(notified.at(2).at(0).toString().startsWith(QStringLiteral("Could not save")));
}

QTEST_MAIN(DiagnosticsUiTest)
#include "tst_diagnostics_ui.moc"
