// One thing at a time across the application, in the real window under Xvfb against the
// simulated Windows host: while a set-up runs (its wizard closed, its node-client installation
// window still open), the control panel's start/stop and update are disabled with a note naming
// the set-up; while the node updates (its panel closed), both "Setup" buttons of the welcome
// screen are disabled with a note naming the update, and a wizard opened all the same tells why
// it does not begin. When the running one ends, the buttons come back by themselves.

#include "app/application.h"
#include "platform/process.h"
#include "process_checks.h"
#include "simhost.h"
#include "ui_driver.h"

#include <QGuiApplication>
#include <QQmlExtensionPlugin>
#include <QtTest>

#include <algorithm>

Q_IMPORT_QML_PLUGIN(Orvane_GridloomPlugin)

using ui_driver::accessibleName;
using ui_driver::App;
using ui_driver::shown;
using ui_driver::text;

namespace {

// A visible window: the node client's installation, start, stop or update (the other
// powershell runs have no -Command first).
SimHost::Fault visibleWindow() {
    return SimHost::Fault(QStringLiteral("powershell")).argsPrefix({QStringLiteral("-Command")});
}

int count(const SimHost &host, const SimHost::Fault &selector) {
    const QList<SimLogEntry> log = host.log();
    return int(std::count_if(log.cbegin(), log.cend(),
                             [&](const SimLogEntry &entry) { return selector.selects(entry); }));
}

QString rowName(const App &app, int index) {
    return accessibleName(app.onScreen(QStringLiteral("stepRow%1").arg(index)));
}

} // namespace

class OneAtATimeUiTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        application::prepareProcess();
        application::configure();
        QAccessible::setActive(true);
    }
    void init() {
        process_checks::failWhenARunningProcessIsDestroyed();
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:.*\\.qml")));
    }
    void cleanup() { process_checks::waitUntilEveryProcessIsReaped(20000); }
    void setupKeepsTheNodeStill();
    void updateKeepsTheSetupWaiting();
};

void OneAtATimeUiTest::setupKeepsTheNodeStill() {
    SimHost host(SimHost::Preset::Installed);
    host.addFault(visibleWindow().delayMs(500));
    host.holdCommands(visibleWindow());
    App app;
    QVERIFY(app.open());
    // "Setup" again on an installed node; the wizard is left while its last step's window runs
    QVERIFY(app.press(QStringLiteral("cornerSetupButton"), 15000));
    QTRY_COMPARE(app.topScreen(), QStringLiteral("setupScreen"));
    QTRY_COMPARE_WITH_TIMEOUT(rowName(app, 4), QStringLiteral("GridLoom Installation: In progress"),
                              30000);
    QTRY_COMPARE_WITH_TIMEOUT(count(host, visibleWindow()), 1, 10000);
    QTest::keyClick(app.window, Qt::Key_Escape);
    QTRY_COMPARE(app.topScreen(), QStringLiteral("welcomeScreen"));
    // the welcome screen's own "Setup" follows the running set-up: it stays offered
    QTRY_VERIFY_WITH_TIMEOUT(shown(app.item(QStringLiteral("cornerSetupButton"))), 15000);
    QVERIFY(app.item(QStringLiteral("cornerSetupButton"))->isEnabled());
    QVERIFY(!shown(app.item(QStringLiteral("setupNote"))));

    QVERIFY(app.press(QStringLiteral("startButton"), 15000));
    QTRY_COMPARE(app.topScreen(), QStringLiteral("gridLoomScreen"));
    QObject *panel = app.screenController();
    QTRY_VERIFY_WITH_TIMEOUT(!panel->property("isLoadingStatus").toBool(), 15000);
    QQuickItem *startStop = app.item(QStringLiteral("startStopButton"));
    QQuickItem *update = app.item(QStringLiteral("updateButton"));
    QQuickItem *note = app.item(QStringLiteral("busyNote"));
    QVERIFY(shown(startStop));
    QVERIFY(!startStop->isEnabled());
    QVERIFY(shown(update));
    QVERIFY(!update->isEnabled());
    QVERIFY(shown(note));
    QCOMPARE(text(note), QStringLiteral("Setup is running: wait until it has ended."));
    QCOMPARE(accessibleName(note), text(note));
    app.screenshot(QStringLiteral("panel-during-setup.png"));
    // disabled: a click starts nothing
    app.click(startStop);
    app.click(update);
    QVERIFY(process_checks::waitUntilQuiet(host, 1)); // the held installation window only
    QCOMPARE(count(host, visibleWindow()), 1);
    QVERIFY(!panel->property("isStarting").toBool());

    // the installation window closes: the set-up ends unseen, the buttons come back
    host.releaseCommands();
    QTRY_VERIFY_WITH_TIMEOUT(startStop->isEnabled(), 30000);
    QVERIFY(update->isEnabled());
    QVERIFY(!shown(note));
    QCOMPARE(app.topScreen(), QStringLiteral("gridLoomScreen"));
    app.click(startStop);
    QTRY_VERIFY(panel->property("isStarting").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(!panel->property("isStarting").toBool(), 30000);
    QCOMPARE(count(host, visibleWindow()), 2); // the installation, then the start
}

void OneAtATimeUiTest::updateKeepsTheSetupWaiting() {
    SimHost host(SimHost::Preset::Installed);
    App app;
    QVERIFY(app.open());
    QVERIFY(app.press(QStringLiteral("startButton"), 15000));
    QTRY_COMPARE(app.topScreen(), QStringLiteral("gridLoomScreen"));
    QTRY_VERIFY_WITH_TIMEOUT(!app.screenController()->property("isLoadingStatus").toBool(), 15000);
    host.addFault(visibleWindow().delayMs(500));
    host.holdCommands(visibleWindow());
    QVERIFY(app.press(QStringLiteral("updateButton"), 5000));
    QTRY_COMPARE_WITH_TIMEOUT(count(host, visibleWindow()), 1, 10000);
    app.click(app.onScreen(QStringLiteral("backButton")));
    QTRY_COMPARE(app.topScreen(), QStringLiteral("welcomeScreen"));

    // both "Setup" buttons: the floating one shown but disabled, with the note naming the update
    QQuickItem *corner = app.item(QStringLiteral("cornerSetupButton"));
    QTRY_VERIFY_WITH_TIMEOUT(shown(corner), 15000);
    QVERIFY(!corner->isEnabled());
    QQuickItem *note = app.item(QStringLiteral("setupNote"));
    QVERIFY(shown(note));
    QCOMPARE(text(note), QStringLiteral("GridLoom is updating: wait until it has ended."));
    app.screenshot(QStringLiteral("welcome-during-update.png"));
    app.click(corner);
    QVERIFY(process_checks::waitUntilQuiet(host, 1)); // the held update window only
    QCOMPARE(app.topScreen(), QStringLiteral("welcomeScreen"));
    // (the welcome screen runs no powershell: any other than the update's is the set-up's)
    const qsizetype powershell = host.commands(QStringLiteral("powershell")).size();
    QCOMPARE(powershell, 1);

    // A wizard opened all the same (its button pressed as the update began) does not begin: its
    // steps stay pending and its error box tells why.
    QVERIFY(QMetaObject::invokeMethod(app.currentScreen(), "_handleSetupClick"));
    QTRY_COMPARE(app.topScreen(), QStringLiteral("setupScreen"));
    QQuickItem *error = app.onScreen(QStringLiteral("errorText"));
    QTRY_VERIFY(shown(error));
    QCOMPARE(text(error), QStringLiteral("Setup cannot begin while GridLoom is updating. Go back "
                                         "and press Setup again when it has ended."));
    QCOMPARE(rowName(app, 0), QStringLiteral("Checking Windows Features: Pending"));
    QCOMPARE(rowName(app, 4), QStringLiteral("GridLoom Installation: Pending"));
    QVERIFY(process_checks::waitUntilQuiet(host, 1));
    QCOMPARE(host.commands(QStringLiteral("powershell")).size(), powershell);
    QTest::keyClick(app.window, Qt::Key_Escape);
    QTRY_COMPARE(app.topScreen(), QStringLiteral("welcomeScreen"));

    // the update window closes: "Setup" comes back by itself, and begins
    host.releaseCommands();
    QTRY_VERIFY_WITH_TIMEOUT(corner->isEnabled(), 30000);
    QVERIFY(!shown(note));
    app.click(corner);
    QTRY_COMPARE(app.topScreen(), QStringLiteral("setupScreen"));
    QTRY_VERIFY_WITH_TIMEOUT(
        rowName(app, 0) != QStringLiteral("Checking Windows Features: Pending"), 15000);
    QVERIFY(!shown(app.onScreen(QStringLiteral("errorBox"))));
    QTest::keyClick(app.window, Qt::Key_Escape); // the set-up ends with its first step
    QTRY_COMPARE(app.topScreen(), QStringLiteral("welcomeScreen"));
    QVERIFY(process_checks::waitUntilQuiet(host));
}

QTEST_MAIN(OneAtATimeUiTest)
#include "tst_one_at_a_time_ui.moc"
