// The set-up wizard in the real application window under Xvfb, against the simulated Windows
// host: "Setup" on the welcome screen opens it, its rows show each step's status (icon and
// accessible name), it hands over to the control panel, and its error box can be read, selected
// and copied. With ORVANE_SCREENSHOT_DIR set, it saves a PNG of the running, restart-required
// and failed states there.

#include "app/application.h"
#include "platform/process.h"
#include "process_checks.h"
#include "simhost.h"
#include "ui_driver.h"

#include <QClipboard>

#include <QGuiApplication>
#include <QQmlExtensionPlugin>
#include <QtTest>
#include <algorithm>

Q_IMPORT_QML_PLUGIN(Orvane_GridloomPlugin)

using ui_driver::accessibleName;
using ui_driver::App;
using ui_driver::findItem;
using ui_driver::shown;

namespace {

const QStringList titles{
    QStringLiteral("Checking Windows Features"), QStringLiteral("WSL2 Installation"),
    QStringLiteral("Setting Ubuntu as Default"), QStringLiteral("WSL Configuration"),
    QStringLiteral("GridLoom Installation")};

QQuickItem *row(const App &app, int index) {
    return app.onScreen(QStringLiteral("stepRow%1").arg(index));
}

// The accessible name that row index has with this status in words.
QString rowName(int index, const QString &status) {
    return titles.at(index) + QStringLiteral(": ") + status;
}

// The file name of the status icon that row index shows ("" while its spinner runs).
QString iconOf(const App &app, int index) {
    QQuickItem *icon = findItem(row(app, index), QStringLiteral("stepIcon"));
    return shown(icon) ? icon->property("source").toUrl().fileName() : QString();
}

// The node client's installation window (the other powershell runs have no -Command first).
SimHost::Fault installWindow() {
    return SimHost::Fault(QStringLiteral("powershell")).argsPrefix({QStringLiteral("-Command")});
}

// Opens the window and presses the welcome screen's "Setup".
bool openWizard(App &app) {
    if (!app.open()) {
        return false;
    }
    QQuickItem *setup = app.item(QStringLiteral("setupButton"));
    if (!QTest::qWaitFor([&] { return shown(setup); }, 10000)) {
        return false;
    }
    app.click(setup);
    return QTest::qWaitFor([&] { return app.topScreen() == QStringLiteral("setupScreen"); }, 5000);
}

} // namespace

class SetupScreenUiTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        application::prepareProcess();
        application::configure();
        QAccessible::setActive(true);
    }
    void init() { process_checks::failWhenARunningProcessIsDestroyed(); }
    void cleanup() { process_checks::waitUntilEveryProcessIsReaped(20000); }
    void walksToTheGridLoomScreen();
    void standardAccountEndsInTheControlPanel_data();
    void standardAccountEndsInTheControlPanel();
    void restartRequired_data();
    void restartRequired();
    void failedStepAndCopyableError();
    void setupAgainShowsTheRunningWizard();
};

void SetupScreenUiTest::walksToTheGridLoomScreen() {
    SimHost host(SimHost::Preset::Wsl);
    // The installation window waits until the running state has been seen.
    host.addFault(installWindow().delayMs(500));
    host.holdCommands(installWindow());
    App app;
    QVERIFY(openWizard(app));
    QCOMPARE(app.depth(), 2);
    QCOMPARE(findItem(app.currentScreen(), QStringLiteral("screenTitle"))->property("text"),
             QStringLiteral("Setup Progress"));
    QCOMPARE(app.onScreen(QStringLiteral("setupHeading"))->property("text"),
             QStringLiteral("Setup Progress"));
    for (int i = 0; i < 5; ++i) {
        QVERIFY(shown(row(app, i)));
        QCOMPARE(findItem(row(app, i), QStringLiteral("stepTitle"))->property("text"),
                 titles.at(i));
    }

    // The last step runs: the rows above it are checked, its own shows the spinner.
    QTRY_COMPARE_WITH_TIMEOUT(accessibleName(row(app, 4)),
                              rowName(4, QStringLiteral("In progress")), 30000);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(accessibleName(row(app, i)), rowName(i, QStringLiteral("Completed")));
        QCOMPARE(iconOf(app, i), QStringLiteral("check_circle-fill.svg"));
    }
    QVERIFY(shown(findItem(row(app, 4), QStringLiteral("stepSpinner"))));
    QCOMPARE(iconOf(app, 4), QString());
    QVERIFY(!shown(app.onScreen(QStringLiteral("errorBox"))));
    QTest::qWait(500); // the spinner's arc grows from nothing when it starts
    app.screenshot(QStringLiteral("setup-running.png"));
    host.releaseCommands();

    // The control panel replaces the wizard; closing it returns to the welcome screen.
    QTRY_COMPARE_WITH_TIMEOUT(app.topScreen(), QStringLiteral("gridLoomScreen"), 30000);
    QCOMPARE(app.depth(), 2);
    QQuickItem *back = app.onScreen(QStringLiteral("backButton"));
    QTRY_VERIFY(shown(back));
    app.click(back);
    QTRY_COMPARE(app.topScreen(), QStringLiteral("welcomeScreen"));
    QCOMPARE(app.depth(), 1);
}

void SetupScreenUiTest::restartRequired_data() {
    QTest::addColumn<int>("pendingReads"); // Win32_OptionalFeature's reading of a pending feature
    QTest::newRow("pending reads as enabled") << 1;
    QTest::newRow("pending reads as disabled") << 2;
}

void SetupScreenUiTest::standardAccountEndsInTheControlPanel_data() {
    QTest::addColumn<QString>("administrator"); // a standard user's PC: whose password elevates
    QTest::newRow("administrator's account") << QString();
    QTest::newRow("standard account") << QStringLiteral("admin");
}

void SetupScreenUiTest::standardAccountEndsInTheControlPanel() {
    // A PC after the features' restart, without WSL or a distribution: the elevated windows run
    // as the administrator whose password Windows asked for on a standard account; Ubuntu must
    // still be the signed-in user's, and the wizard end in the control panel.
    QFETCH(QString, administrator);
    SimHost host(SimHost::Preset::Fresh);
    host.editState([](QJsonObject &state) {
        state[QStringLiteral("features")] = QJsonObject{
            {QStringLiteral("VirtualMachinePlatform"), QStringLiteral("enabled")},
            {QStringLiteral("Microsoft-Windows-Subsystem-Linux"), QStringLiteral("enabled")}};
    });
    if (!administrator.isEmpty())
        host.setStandardUser(administrator);
    App app;
    QVERIFY(openWizard(app));
    QTRY_VERIFY_WITH_TIMEOUT(app.topScreen() == QStringLiteral("gridLoomScreen") ||
                                 shown(app.onScreen(QStringLiteral("errorBox"))),
                             60000);
    QCOMPARE(app.topScreen(), QStringLiteral("gridLoomScreen"));
    QCOMPARE(host.distributionNames(), QStringList{QStringLiteral("Ubuntu")});
    QVERIFY(QFile::exists(host.distroPath(QStringLiteral("/usr/local/bin/gridloom"))));
    if (!administrator.isEmpty())
        QCOMPARE(host.distributionNames(administrator), QStringList{});
}

void SetupScreenUiTest::restartRequired() {
    QFETCH(int, pendingReads);
    SimHost host(SimHost::Preset::Fresh);
    host.editState([&](QJsonObject &state) {
        state[QStringLiteral("cimPendingInstallState")] = pendingReads;
    });
    App app;
    QVERIFY(openWizard(app));
    QTRY_COMPARE_WITH_TIMEOUT(accessibleName(row(app, 0)),
                              rowName(0, QStringLiteral("Restart required")), 30000);
    QCOMPARE(iconOf(app, 0), QStringLiteral("refresh.svg"));
    for (int i = 1; i < 5; ++i) {
        QCOMPARE(accessibleName(row(app, i)), rowName(i, QStringLiteral("Pending")));
        QCOMPARE(iconOf(app, i), QStringLiteral("hourglass_empty.svg"));
    }
    QQuickItem *error = app.onScreen(QStringLiteral("errorText"));
    QVERIFY(shown(app.onScreen(QStringLiteral("errorBox"))));
    QCOMPARE(error->property("text").toString(),
             QStringLiteral("Windows features have been enabled. Please restart your PC and run "
                            "this setup again."));
    QCOMPARE(accessibleName(error), error->property("text").toString());
    app.screenshot(QStringLiteral("setup-restart-required.png"));

    // Closed with the keyboard; a new wizard starts again from the first step, and, Windows not
    // restarted, asks for the restart again without an elevated window.
    QTest::keyClick(app.window, Qt::Key_Escape);
    QTRY_COMPARE(app.topScreen(), QStringLiteral("welcomeScreen"));
    QCOMPARE(app.depth(), 1);
    QVERIFY(process_checks::waitUntilQuiet(host));
    host.clearLog();
    const QString console = host.consoleLog();
    // (Windows' answer waits now until the new run has been seen.)
    host.addFault(SimHost::Fault(QStringLiteral("powershell")).delayMs(500));
    host.holdCommands(SimHost::Fault(QStringLiteral("powershell")));
    QQuickItem *setup = app.item(QStringLiteral("setupButton"));
    QTRY_VERIFY_WITH_TIMEOUT(shown(setup), 10000);
    app.click(setup);
    QTRY_COMPARE(app.topScreen(), QStringLiteral("setupScreen"));
    QCOMPARE(accessibleName(row(app, 0)), rowName(0, QStringLiteral("In progress")));
    QVERIFY(!shown(app.onScreen(QStringLiteral("errorBox"))));
    host.releaseCommands();
    QTRY_COMPARE_WITH_TIMEOUT(accessibleName(row(app, 0)),
                              rowName(0, QStringLiteral("Restart required")), 30000);
    QTRY_VERIFY(shown(app.onScreen(QStringLiteral("errorBox"))));
    QCOMPARE(app.onScreen(QStringLiteral("errorText"))->property("text").toString(),
             QStringLiteral("Windows features have been enabled. Please restart your PC and run "
                            "this setup again."));
    QCOMPARE(host.commands(QStringLiteral("powershell")).size(), 1); // the question alone
    QCOMPARE(host.consoleLog(), console);                            // no window opened
}

void SetupScreenUiTest::failedStepAndCopyableError() {
    SimHost host(SimHost::Preset::Wsl);
    host.addFault(
        SimHost::Fault(QStringLiteral("wsl"))
            .args({QStringLiteral("-u"), QStringLiteral("root"), QStringLiteral("whoami")})
            .standardOutput(QStringLiteral("demo\n")));
    const QString message = QStringLiteral(
        "Failed to configure WSL: Password is required to configure WSL when not running as root");
    App app;
    QVERIFY(openWizard(app));
    QTRY_COMPARE_WITH_TIMEOUT(accessibleName(row(app, 3)), rowName(3, QStringLiteral("Failed")),
                              30000);
    QCOMPARE(iconOf(app, 3), QStringLiteral("error-fill.svg"));
    QCOMPARE(iconOf(app, 2), QStringLiteral("check_circle-fill.svg"));
    QCOMPARE(iconOf(app, 4), QStringLiteral("hourglass_empty.svg"));
    QQuickItem *error = app.onScreen(QStringLiteral("errorText"));
    QTRY_VERIFY(shown(error));
    QCOMPARE(error->property("text").toString(), message);
    app.screenshot(QStringLiteral("setup-failed.png"));

    // The keyboard reaches the rows and the error box; there it selects all and copies.
    QGuiApplication::clipboard()->clear();
    QSet<QString> reached;
    for (int i = 0; i < 12 && app.window->activeFocusItem() != error; ++i) {
        QTest::keyClick(app.window, Qt::Key_Tab);
        if (QQuickItem *focused = app.window->activeFocusItem()) {
            reached.insert(focused->objectName());
        }
    }
    QCOMPARE(app.window->activeFocusItem(), error);
    for (int i = 0; i < 5; ++i) {
        QVERIFY2(reached.contains(QStringLiteral("stepRow%1").arg(i)),
                 qPrintable(QString::number(i)));
    }
    QTest::keyClick(app.window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(app.window, Qt::Key_C, Qt::ControlModifier);
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), message);
    // Typing changes nothing.
    QTest::keyClick(app.window, Qt::Key_X);
    QCOMPARE(error->property("text").toString(), message);

    // The mouse selects a word and copies it from the right-click menu.
    QGuiApplication::clipboard()->clear();
    error->setProperty("cursorPosition", 0);
    app.doubleClick(error, QPointF(12, 10));
    const QString selected = error->property("selectedText").toString();
    if (selected != QLatin1String("Failed")) {
        qInfo() << "window active:" << app.window->isActive()
                << "focus:" << app.window->activeFocusItem() << "at"
                << error->mapToScene(QPointF(12, 10));
    }
    QCOMPARE(selected, QStringLiteral("Failed"));
    app.click(error, Qt::RightButton);
    QQuickItem *copy = nullptr;
    QTRY_VERIFY((copy = findItem(app.window->contentItem(), QStringLiteral("copyMenuItem"))) &&
                shown(copy));
    app.click(copy);
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), selected);
}

void SetupScreenUiTest::setupAgainShowsTheRunningWizard() {
    // Closed while its last step runs, the wizard comes back with "Setup": the same run, not a
    // second set-up beside it.
    SimHost host(SimHost::Preset::Wsl);
    host.addFault(installWindow().delayMs(500));
    host.holdCommands(installWindow());
    App app;
    QVERIFY(openWizard(app));
    QTRY_COMPARE_WITH_TIMEOUT(accessibleName(row(app, 4)),
                              rowName(4, QStringLiteral("In progress")), 30000);
    // (closed once the held installation window has started)
    const auto windowStarted = [&] {
        const QList<SimLogEntry> log = host.log();
        return std::any_of(log.cbegin(), log.cend(),
                           [](const SimLogEntry &entry) { return installWindow().selects(entry); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(windowStarted(), 10000);
    QTest::keyClick(app.window, Qt::Key_Escape);
    QTRY_COMPARE(app.topScreen(), QStringLiteral("welcomeScreen"));
    // (The welcome screen asks its probes again; the set-up's own commands must not start again.)
    const QStringList listing{QStringLiteral("--list"), QStringLiteral("--quiet")};
    const qsizetype windows = host.commands(QStringLiteral("powershell")).size();
    const qsizetype listings = host.commands(QStringLiteral("wsl")).count(listing);

    QQuickItem *setup = app.item(QStringLiteral("setupButton"));
    QTRY_VERIFY_WITH_TIMEOUT(shown(setup), 10000);
    app.click(setup);
    QTRY_COMPARE(app.topScreen(), QStringLiteral("setupScreen"));
    QTRY_COMPARE(accessibleName(row(app, 4)), rowName(4, QStringLiteral("In progress")));
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(accessibleName(row(app, i)), rowName(i, QStringLiteral("Completed")));
    }
    QVERIFY(process_checks::waitUntilQuiet(host, 1)); // the held window only
    QCOMPARE(host.commands(QStringLiteral("powershell")).size(), windows);
    QCOMPARE(host.commands(QStringLiteral("wsl")).count(listing), listings);
    host.releaseCommands();
    QTRY_COMPARE_WITH_TIMEOUT(app.topScreen(), QStringLiteral("gridLoomScreen"), 30000);
    const QStringList shutdown{QStringLiteral("--shutdown")};
    QCOMPARE(host.commands(QStringLiteral("wsl")).count(shutdown), 1);
}

QTEST_MAIN(SetupScreenUiTest)
#include "tst_setup_screen_ui.moc"
