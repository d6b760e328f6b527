// The control panel in the real application window under Xvfb against the simulated Windows
// host: what it shows for each node state, the start/stop button, the price dialog, the wallet
// backup with its folder picker, the notifications, the clock notice clearing a refused start,
// accessibility, and closing the panel while an action runs. With ORVANE_SCREENSHOT_DIR set, it
// saves a PNG of the main states there.

#include "app/application.h"
#include "components/announcer.h"
#include "platform/process.h"
#include "process_checks.h"
#include "services/clock_check_service.h"
#include "simhost.h"
#include "ui_driver.h"

#include <QAccessible>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlExtensionPlugin>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

// Drives the control panel by object name and compares what its items show with the state of a
// simulated host. A test creates the SimHost first and sets its node state, faults or held
// commands, then App opens the window, passes the welcome screen and waits for the first status,
// so host changes meant for that status have to come before it. Results are read from item and
// controller properties, from the host's command log and from its files. Commands and screen
// transitions run asynchronously, so most results are polled with a time limit, while fixed waits
// give unwanted effects time to appear. App is declared after SimHost and is therefore destroyed
// first, while the host still exists.
Q_IMPORT_QML_PLUGIN(Orvane_GridloomPlugin)

namespace {

using ui_driver::accessibleName;
using ui_driver::findItem;
using ui_driver::shown;
using ui_driver::text;

// Sets one key of the "node" object in the host's state. An Undefined value removes the key,
// whereas a JSON null would be stored as a value; tests use Undefined to drop an override.
void setNode(SimHost &host, const QString &key, const QJsonValue &value) {
    host.editState([&](QJsonObject &state) {
        QJsonObject node = state[QStringLiteral("node")].toObject();
        if (value.isUndefined())
            node.remove(key);
        else
            node[key] = value;
        // toObject() returned a copy, so the edit reaches the state only through this assignment.
        state[QStringLiteral("node")] = node;
    });
}

// Items for which an alert was raised for screen readers.
QList<QObject *> alerts;

// The running application, opened on the control panel.
struct App : ui_driver::App {
    // Hides the base open() and adds the alert recording. The base call comes first because the
    // engine is used only once the window has opened successfully.
    bool open() {
        if (!ui_driver::App::open())
            return false;
        // An unregistered type gives -1 and then a null instance. open() still succeeds in that
        // case, but no alerts are recorded, so a test that expects one fails at its own check.
        const int announcer = qmlTypeId("Orvane.Gridloom.Components", 1, 0, "Announcer");
        if (auto *instance = ownEngine->singletonInstance<Announcer *>(announcer))
            QObject::connect(instance, &Announcer::alerted, [](QObject *item) { alerts << item; });
        return true;
    }
    // The screen on top of the stack, once its transition has ended.
    QQuickItem *top() const {
        // Null during a push or pop, so callers wait for a non-null result before using the
        // screen.
        return stack()->property("busy").toBool() ? nullptr : currentScreen();
    }
    // Null whenever top() is null. Tests dereference the result directly, which relies on the
    // stack being at rest at that moment.
    QObject *controller() const {
        return top() ? top()->property("controller").value<QObject *>() : nullptr;
    }
    // Opens the panel with the welcome screen's "Start" and waits for its first status;
    // beforeStart runs once the welcome screen has offered "Start".
    bool openGridLoomScreen(const std::function<void()> &beforeStart = {}) {
        // Gives false at the first stage that fails. The two waits have separate limits of 15
        // seconds, so a slow welcome screen does not shorten the time left for the panel.
        if (!open())
            return false;
        QQuickItem *start = item(QStringLiteral("startButton"));
        if (!QTest::qWaitFor([&] { return shown(start) && start->isEnabled(); }, 15000))
            return false;
        if (beforeStart)
            beforeStart();
        click(start);
        return QTest::qWaitFor(
            [&] {
                // The order of the && terms matters: the controller is dereferenced only after
                // top() has shown that the transition is over and that the panel, not the welcome
                // screen, is on top.
                return top() && top()->objectName() == QStringLiteral("gridLoomScreen") &&
                       !controller()->property("isLoadingStatus").toBool();
            },
            15000);
    }
};

} // namespace

class GridLoomScreenUiTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void statusStates_data();
    void statusStates();
    void startConnectPriceStop();
    void windowsThatLeaveProcessesEnd_data();
    void windowsThatLeaveProcessesEnd();
    void mirroredNetworkingDisablesStart();
    void refusedStartClearsOnOkClock();
    void backupWithFolderPicker();
    void supportEmailFailure();
    void accessibility();
    void closingDuringStart();
    void reopenedGridLoomScreenShowsTheRunningStart();
};

void GridLoomScreenUiTest::initTestCase() {
    application::prepareProcess();
    application::configure();
    // Turns accessibility on without a screen reader attached, so the tests can query names and
    // descriptions.
    QAccessible::setActive(true);
}

void GridLoomScreenUiTest::init() {
    process_checks::failWhenARunningProcessIsDestroyed();
    // Qt Test drops this pattern when a test function ends, so it has to be set again here. It
    // turns a QML warning, such as a failed binding, into a test failure instead of a line in the
    // output.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:.*\\.qml")));
    // The list holds plain pointers to items of windows that are gone by now. A new item could get
    // the same address and seem to have been announced already.
    alerts.clear();
}

// Runs after the test function has returned, also when a check failed, so the local App and
// SimHost are already destroyed. Waiting here keeps processes of one test from running on into the
// next.
void GridLoomScreenUiTest::cleanup() {
    process_checks::waitUntilEveryProcessIsReaped(20000);
}

// The rows pin how the wording of the status selects the controls. "Connected to 12 peers" gives
// "Stop GridLoom" and the price button, "connecting to the network" gives "Stop GridLoom" without
// the price button, and other texts give "Start GridLoom".
void GridLoomScreenUiTest::statusStates_data() {
    QTest::addColumn<QJsonValue>("statusText"); // Undefined: the node client's own text
    QTest::addColumn<bool>("wallet");
    QTest::addColumn<QString>("shownStatus");
    QTest::addColumn<QString>("buttonText");
    QTest::addColumn<bool>("setPrice");
    QTest::addColumn<QString>("screenshot");
    QTest::newRow("stopped") << QJsonValue(QJsonValue::Undefined) << true << "Node status: stopped"
                             << "Start GridLoom" << false << "panel-stopped.png";
    QTest::newRow("connected") << QJsonValue("Node status: Connected to 12 peers") << true
                               << "Node status: Connected to 12 peers"
                               << "Stop GridLoom" << true << "panel-connected.png";
    QTest::newRow("connecting") << QJsonValue("Node status: connecting to the network") << true
                                << "Node status: connecting to the network"
                                << "Stop GridLoom" << false << "panel-connecting.png";
    // Here nothing follows "connected", and the panel still offers "Start GridLoom".
    QTest::newRow("connected as last word")
        << QJsonValue("Node connected") << true << "Node connected"
        << "Start GridLoom" << false << QString();
    // "disconnected now" contains "connected " as a substring, which must not count as connected.
    QTest::newRow("disconnected") << QJsonValue("Node is disconnected now") << true
                                  << "Node is disconnected now"
                                  << "Start GridLoom" << false << QString();
    QTest::newRow("no wallet: placeholder, no error box")
        << QJsonValue(QJsonValue::Undefined) << false
        << "No status available, please start GridLoom"
        << "Start GridLoom" << false << "panel-no-wallet.png";
}

void GridLoomScreenUiTest::statusStates() {
    QFETCH(QJsonValue, statusText);
    QFETCH(bool, wallet);
    QFETCH(QString, shownStatus);
    QFETCH(QString, buttonText);
    QFETCH(bool, setPrice);
    QFETCH(QString, screenshot);
    SimHost host(SimHost::Preset::Installed);
    setNode(host, QStringLiteral("statusText"), statusText);
    // Both the key folder and the signature file are removed, and before the window opens, so the
    // panel's first status already finds no wallet.
    if (!wallet) {
        QDir(host.distroPath(QStringLiteral("/root/.gridloom/key"))).removeRecursively();
        QFile::remove(host.distroPath(QStringLiteral("/root/.gridloom/authentication_signature")));
    }
    App app;
    QVERIFY(app.openGridLoomScreen());

    QCOMPARE(text(app.item(QStringLiteral("screenTitle"))),
             QStringLiteral("GridLoom Control Panel"));
    QCOMPARE(text(app.item(QStringLiteral("gridLoomHeading"))),
             QStringLiteral("GridLoom Control Panel"));
    QVERIFY(shown(app.item(QStringLiteral("clockNotice"))));
    QCOMPARE(text(app.item(QStringLiteral("statusText"))), shownStatus);
    QVERIFY(!shown(app.item(QStringLiteral("errorBox"))));
    QVERIFY(!shown(app.item(QStringLiteral("mirroredWarning"))));
    QQuickItem *button = app.item(QStringLiteral("startStopButton"));
    QCOMPARE(text(button), buttonText);
    QVERIFY(button->isEnabled());
    const bool active = buttonText == QStringLiteral("Stop GridLoom");
    // rgba() is laid out as 0xAARRGGBB, so the leading FF means opaque. The fill is light red when
    // the button would stop the node and light grey when it would start it.
    QCOMPARE(button->property("fillColor").value<QColor>().rgba(),
             active ? 0xFFFFBFBFu : 0xFFF0F0F0u);
    QCOMPARE(shown(app.item(QStringLiteral("setPriceButton"))), setPrice);
    // These two buttons depend on the wallet, not on the node: they are shown for a stopped node
    // too, as in the "stopped" row.
    QCOMPARE(shown(app.item(QStringLiteral("backupWalletButton"))), wallet);
    QCOMPARE(shown(app.item(QStringLiteral("startupButton"))), wallet);
    if (wallet)
        QCOMPARE(text(app.item(QStringLiteral("startupButton"))),
                 QStringLiteral("Run Gridloom on System Startup"));
    QVERIFY(shown(app.item(QStringLiteral("refreshButton"))));
    QVERIFY(shown(app.item(QStringLiteral("supportButton"))));
    QVERIFY(shown(app.item(QStringLiteral("updateButton"))));
    if (!screenshot.isEmpty()) {
        // Waits for the clock check to end, so the picture does not depend on how far that check
        // had got.
        QTRY_VERIFY_WITH_TIMEOUT(!app.item(QStringLiteral("clockNotice"))
                                      ->property("controller")
                                      .value<QObject *>()
                                      ->property("checking")
                                      .toBool(),
                                 15000);
        app.screenshot(screenshot);
    }
}

void GridLoomScreenUiTest::startConnectPriceStop() {
    SimHost host(SimHost::Preset::Installed);
    setNode(host, QStringLiteral("connectSeconds"), 0);
    host.addFault(SimHost::Fault("powershell").delayMs(800));
    App app;
    QVERIFY(app.openGridLoomScreen());
    QQuickItem *button = app.item(QStringLiteral("startStopButton"));
    app.click(button);
    QTRY_VERIFY(shown(findItem(button, QStringLiteral("buttonSpinner"))));
    QVERIFY(!button->isEnabled());
    app.screenshot(QStringLiteral("panel-starting.png"));
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 20000);
    QCOMPARE(text(button), QStringLiteral("Stop GridLoom"));
    QVERIFY(!shown(findItem(button, QStringLiteral("buttonSpinner"))));
    QVERIFY(text(app.item(QStringLiteral("statusText"))).contains(QStringLiteral(" connected ")));

    // the price dialog: "Set" with an empty field does nothing
    QQuickItem *setPrice = app.item(QStringLiteral("setPriceButton"));
    QTRY_VERIFY(shown(setPrice));
    app.click(setPrice); // where the layout places it once shown
    QQuickItem *field = app.item(QStringLiteral("priceField"));
    QTRY_VERIFY(shown(field) && field->hasActiveFocus());
    QCOMPARE(field->property("placeholderText").toString(), QStringLiteral("Enter price"));
    QQuickItem *setButton = app.item(QStringLiteral("priceSetButton"));
    // what the start began (the clock notice checks again once it has ended) has ended
    QVERIFY(process_checks::waitUntilQuiet(host));
    host.clearLog();
    app.click(setButton);
    QVERIFY(process_checks::waitUntilQuiet(host));
    QVERIFY(shown(field));
    QVERIFY(host.commands(QStringLiteral("wsl")).isEmpty());
    app.click(field);
    for (const char key : {'2', '.', '5'})
        QTest::keyClick(app.window, key);
    app.screenshot(QStringLiteral("panel-price-dialog.png"));
    app.click(setButton);
    QTRY_VERIFY_WITH_TIMEOUT(!shown(app.item(QStringLiteral("priceField"))), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(
        text(app.item(QStringLiteral("statusText"))).contains(QStringLiteral("2.5 per hour")),
        15000);
    // the field keeps the last price; Cancel closes without a command
    QObject *priceDialog = app.top()->findChild<QObject *>(QStringLiteral("priceDialog"));
    QVERIFY(priceDialog);
    // the dialog's closing transition has ended (until then its overlay takes the clicks)
    QTRY_VERIFY(!priceDialog->property("visible").toBool());
    app.click(setPrice);
    QTRY_VERIFY(shown(app.item(QStringLiteral("priceField"))));
    QCOMPARE(text(app.item(QStringLiteral("priceField"))), QStringLiteral("2.5"));
    QVERIFY(process_checks::waitUntilQuiet(host));
    host.clearLog();
    app.click(app.item(QStringLiteral("priceCancelButton")));
    QTRY_VERIFY(!shown(app.item(QStringLiteral("priceField"))));
    QVERIFY(process_checks::waitUntilQuiet(host));
    QVERIFY(host.commands(QStringLiteral("gridloom")).isEmpty());

    QTRY_VERIFY(!priceDialog->property("visible").toBool()); // its closing transition has ended
    app.click(button);
    QTRY_VERIFY(!button->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 20000);
    QCOMPARE(text(button), QStringLiteral("Start GridLoom"));
    QCOMPARE(text(app.item(QStringLiteral("statusText"))), QStringLiteral("Node status: stopped"));
}

void GridLoomScreenUiTest::windowsThatLeaveProcessesEnd_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<SimHost::Fault>("leaves");
    // what the window's work leaves running in its session
    QTest::newRow("start: the node runs on") << "startStopButton" << SimHost::Fault();
    QTest::newRow("update: a daemon that the upgrade started")
        << "updateButton" << SimHost::Fault("apt").argsPrefix({"install"}).leavesProcess();
}

void GridLoomScreenUiTest::windowsThatLeaveProcessesEnd() {
    // The window's wsl leaves a Linux process of its session running, which keeps the job of
    // the window: the panel's operation ends when the window has closed all the same.
    QFETCH(QString, button);
    QFETCH(SimHost::Fault, leaves);
    SimHost host(SimHost::Preset::Installed);
    setNode(host, QStringLiteral("connectSeconds"), 0);
    if (!leaves.tool().isEmpty())
        host.addFault(leaves);
    App app;
    QVERIFY(app.openGridLoomScreen());
    QQuickItem *startStop = app.item(QStringLiteral("startStopButton"));
    QQuickItem *update = app.item(QStringLiteral("updateButton"));
    app.click(app.item(button));
    QTRY_VERIFY(!startStop->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(host.consoleLog().contains("=== window closed, exit code 0 ==="),
                             20000);
    // the panel leaves "starting"/"updating", and monitoring runs again
    QTRY_VERIFY_WITH_TIMEOUT(startStop->isEnabled() && shown(update) && update->isEnabled(), 20000);
    QVERIFY(!app.controller()->property("isStarting").toBool());
    QVERIFY(!app.controller()->property("isUpdating").toBool());
    QVERIFY(!ClockCheckService::isMonitoringPaused());
    QCOMPARE(process_checks::runningPowershells(host), QList<qint64>{});
    if (button == "startStopButton") {
        QCOMPARE(text(startStop), QStringLiteral("Stop GridLoom"));
        QTRY_VERIFY(text(app.item(QStringLiteral("statusText"))).contains(" connected "));
        // the node's process of the window's session still runs
        QVERIFY(process_checks::isRunning(
            qint64(host.state().value("node").toObject().value("processId").toDouble())));
    }
}

void GridLoomScreenUiTest::mirroredNetworkingDisablesStart() {
    SimHost host(SimHost::Preset::Installed);
    App app;
    // the welcome screen, which asked first, offers "Start"; the setting changes before it is
    // pressed, and the panel asks again
    QVERIFY(
        app.openGridLoomScreen([&] { host.writeWslConfig("[wsl2]\nnetworkingMode=mirrored\n"); }));
    QQuickItem *warning = app.item(QStringLiteral("mirroredWarning"));
    QTRY_VERIFY(shown(warning));
    QCOMPARE(text(findItem(warning, QStringLiteral("mirroredWarningText"))),
             QStringLiteral("GridLoom is incompatible with networkingMode=mirrored in your "
                            ".wslconfig file. Please remove or change that setting and restart "
                            "WSL before starting."));
    // Loading has to be over before the button is checked, so that a status request still in
    // progress cannot be what disables it.
    QTRY_VERIFY_WITH_TIMEOUT(!app.controller()->property("isLoadingStatus").toBool(), 15000);
    QVERIFY(!app.item(QStringLiteral("startStopButton"))->isEnabled());
    QCOMPARE(text(app.item(QStringLiteral("startStopButton"))), QStringLiteral("Start GridLoom"));
    app.screenshot(QStringLiteral("panel-mirrored-networking.png"));
}

void GridLoomScreenUiTest::refusedStartClearsOnOkClock() {
    SimHost host(SimHost::Preset::Installed);
    // The value of "stdout" is a string holding JSON text with its line end, not a nested object.
    // The "message" inside it is what the error box shows after "Error starting GridLoom: ".
    setNode(host, QStringLiteral("clock"),
            QJsonObject{{"stdout", "{\"state\":\"skewed\",\"message\":\"Your clock is 40 s "
                                   "ahead.\",\"offset_seconds\":40}\n"}});
    App app;
    QVERIFY(app.openGridLoomScreen());
    QObject *notice =
        app.item(QStringLiteral("clockNotice"))->property("controller").value<QObject *>();
    // The notice's own first check ends before the start is pressed, so the refusal comes from the
    // start and not from an overlap with that check.
    QTRY_VERIFY_WITH_TIMEOUT(!notice->property("checking").toBool(), 15000);
    app.click(app.item(QStringLiteral("startStopButton")));
    QQuickItem *errorBox = app.item(QStringLiteral("errorBox"));
    QTRY_VERIFY_WITH_TIMEOUT(shown(errorBox), 15000);
    QCOMPARE(text(app.item(QStringLiteral("errorText"))),
             QStringLiteral("Error starting GridLoom: Your clock is 40 s ahead."));
    // A refused start must stop before it reaches "wsl --shutdown", which would end every running
    // distribution.
    QVERIFY(!host.commands(QStringLiteral("wsl")).contains(QStringList{"--shutdown"}));
    QTRY_VERIFY_WITH_TIMEOUT(!notice->property("checking").toBool(), 15000);
    app.screenshot(QStringLiteral("panel-clock-refused.png"));

    // the clock is verified again: the notice's next result clears the box
    setNode(host, QStringLiteral("clock"), QJsonValue(QJsonValue::Undefined));
    app.click(app.item(QStringLiteral("clockNoticeButton")));
    QTRY_COMPARE_WITH_TIMEOUT(notice->property("state").toString(), QStringLiteral("ok"), 15000);
    QTRY_VERIFY(!shown(errorBox));
}

void GridLoomScreenUiTest::backupWithFolderPicker() {
    SimHost host(SimHost::Preset::Installed);
    const QString folder = QStringLiteral("D:\\Wallet Backups");
    QVERIFY(QDir().mkpath(host.drivePath(folder)));
    App app;
    QVERIFY(app.openGridLoomScreen());
    QObject *dialog = app.top()->findChild<QObject *>(QStringLiteral("backupFolderDialog"));
    QVERIFY(dialog);
    QCOMPARE(dialog->property("title").toString(),
             QStringLiteral("Select directory to backup wallet"));

    // an error already in the box stays when the picker is cancelled
    QMetaObject::invokeMethod(app.controller(), "backupFailed", Q_ARG(QString, "earlier"));
    QTRY_VERIFY(shown(app.item(QStringLiteral("errorBox"))));
    app.click(app.item(QStringLiteral("backupWalletButton"))); // where the layout moved it
    QTRY_VERIFY(dialog->property("visible").toBool());
    // the clock notice's first check, begun as the panel opened, has ended
    QVERIFY(process_checks::waitUntilQuiet(host));
    host.clearLog();
    QMetaObject::invokeMethod(dialog, "reject");
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QVERIFY(process_checks::waitUntilQuiet(host));
    QCOMPARE(text(app.item(QStringLiteral("errorText"))),
             QStringLiteral("Error backing up wallet: earlier"));
#ifdef Q_OS_WIN
    // Under Wine the native picker's closing brings the program back to the foreground, where
    // the clock notice checks as after any return (wsl and the node client): nothing of a backup
    // ran (no copy to a drive, no permissions set)
    for (const SimLogEntry &entry : host.log())
        QVERIFY2(entry.tool != QLatin1String("icacls") &&
                     entry.tool != QLatin1String("powershell") &&
                     !entry.args.join(QLatin1Char(' ')).contains(QLatin1String("/mnt/")),
                 qPrintable(entry.tool + QLatin1Char(' ') + entry.args.join(QLatin1Char(' '))));
    QSKIP("Windows' own folder picker takes no folder from a test; the screens' walk under Wine "
          "chooses one in it");
#else
    QVERIFY(host.log().isEmpty());
#endif

    app.click(app.item(QStringLiteral("backupWalletButton")));
    QTRY_VERIFY(dialog->property("visible").toBool());
    dialog->setProperty("selectedFolder", QUrl::fromLocalFile(host.drivePath(folder)));
    // the notification's visible time, from its show to its hide
    QQuickItem *bar = app.item(QStringLiteral("notificationBar"));
    QVERIFY(bar && !shown(bar));
    QElapsedTimer visibleFor;
    qint64 visibleMs = -1;
    connect(bar, &QQuickItem::visibleChanged, this, [&] {
        if (bar->isVisible()) {
            visibleFor.start();
        } else if (visibleFor.isValid()) {
            visibleMs = visibleFor.elapsed();
        }
    });
    QMetaObject::invokeMethod(dialog, "accept");
    QTRY_VERIFY_WITH_TIMEOUT(shown(bar), 15000);
    QCOMPARE(bar->property("text").toString(),
             QStringLiteral("Wallet backed up successfully to: D:\\Wallet Backups"));
    QCOMPARE(bar->property("success").toBool(), true);
    QVERIFY(!shown(app.item(QStringLiteral("errorBox"))));
    QVERIFY(alerts.contains(bar)); // announced to screen readers
    QVERIFY(QFile::exists(host.drivePath(folder + QStringLiteral("\\key\\wallet.json"))));
    app.screenshot(QStringLiteral("panel-backup-notification.png"));
    QTRY_VERIFY_WITH_TIMEOUT(visibleMs >= 0, 15000);
    // shown for 4 seconds (a busy machine may hide it late, never early)
    QVERIFY2(visibleMs >= 3990 && visibleMs < 4000 + 1000, qPrintable(QString::number(visibleMs)));
    QVERIFY(!shown(bar));
}

void GridLoomScreenUiTest::supportEmailFailure() {
#ifdef Q_OS_WIN
    QSKIP("Windows opens mailto: through the shell, not the Linux desktop's launchers (the "
          "screens' walk under Wine opens it)");
#endif
    SimHost host(SimHost::Preset::Installed);
    App app;
    QVERIFY(app.openGridLoomScreen());
    QQuickItem *support = app.item(QStringLiteral("supportButton"));
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(support);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Description),
             QStringLiteral("Contact Support: ") +
                 app.controller()->property("supportEmail").toString());
    QVERIFY(app.controller()->property("supportEmail").toString().contains(QLatin1Char('@')));
    app.click(support);
    QQuickItem *bar = app.item(QStringLiteral("notificationBar"));
    QTRY_VERIFY_WITH_TIMEOUT(shown(bar), 15000);
    QCOMPARE(bar->property("text").toString(), QStringLiteral("Could not open email client"));
    QCOMPARE(bar->property("success").toBool(), false);
    QVERIFY(!shown(app.item(QStringLiteral("errorBox"))));
    app.screenshot(QStringLiteral("panel-email-failure.png"));
}

void GridLoomScreenUiTest::accessibility() {
    SimHost host(SimHost::Preset::Installed);
    setNode(host, QStringLiteral("statusText"), QStringLiteral("Node status: connected to peers"));
    App app;
    QVERIFY(app.openGridLoomScreen());
    const QStringList controls{"backButton",      "supportButton",  "updateButton",
                               "startStopButton", "setPriceButton", "backupWalletButton",
                               "startupButton",   "refreshButton",  "clockNoticeButton"};
    for (const QString &name : controls) {
        QQuickItem *control = app.item(name);
        QVERIFY2(shown(control), qPrintable(name));
        QVERIFY2(!accessibleName(control).isEmpty(), qPrintable(name));
    }
    QCOMPARE(accessibleName(app.item(QStringLiteral("refreshButton"))),
             QStringLiteral("Refresh GridLoom Status"));
    QCOMPARE(accessibleName(app.item(QStringLiteral("updateButton"))), QStringLiteral("Update"));

    // the status text and the error box can be selected and copied as a user does: a click
    // into the text, Ctrl+A, Ctrl+C (the error box, once shown, pushes the status box down to
    // the window's lower edge, where most of it is hidden; so the status text goes first)
    for (const char *name : {"statusText", "errorText"}) {
        if (QByteArrayView(name) == "errorText") {
            QMetaObject::invokeMethod(app.controller(), "backupFailed", Q_ARG(QString, "copy me"));
        }
        QQuickItem *textItem = app.item(QString::fromLatin1(name));
        QTRY_VERIFY(shown(textItem));
        QGuiApplication::clipboard()->clear();
        app.click(textItem);
        QTRY_VERIFY(textItem->hasActiveFocus());
        QTest::keyClick(app.window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(app.window, Qt::Key_C, Qt::ControlModifier);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), text(textItem));
        QVERIFY(!text(textItem).isEmpty());
    }
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("Error backing up wallet: copy me"));
}

void GridLoomScreenUiTest::closingDuringStart() {
    SimHost host(SimHost::Preset::Installed);
    // Keeps the start running for at least 1.5 seconds, long enough to press "Back" in the middle
    // of it.
    host.addFault(SimHost::Fault("powershell").delayMs(1500));
    App app;
    QVERIFY(app.openGridLoomScreen());
    app.click(app.item(QStringLiteral("startStopButton")));
    QTRY_VERIFY(app.controller()->property("isStarting").toBool());
    app.click(app.item(QStringLiteral("backButton")));
    QTRY_VERIFY(app.top() && app.top()->objectName() == QStringLiteral("welcomeScreen"));
    // The panel is gone, but its start goes on. Its processes have to end before the node's state
    // is read, or "running" could still be false.
    process_checks::waitUntilEveryProcessIsReaped(20000);
    QVERIFY(host.state()[QStringLiteral("node")][QStringLiteral("running")].toBool());
    // The pause is state of the service class, not of one panel. If closing the panel left it set,
    // it would also reach panels opened later in this process.
    QVERIFY(!ClockCheckService::isMonitoringPaused());
}

void GridLoomScreenUiTest::reopenedGridLoomScreenShowsTheRunningStart() {
    // The panel is left while its start runs and opened again: the new panel shows the start as
    // running and cannot begin another; when the start ends, it shows the connected node, and
    // its clock notice, "paused" while the start ran, checks again at once.
    SimHost host(SimHost::Preset::Installed);
    setNode(host, QStringLiteral("connectSeconds"), 0);
    App app;
    QVERIFY(app.openGridLoomScreen());
    // Selects only the powershell runs whose first argument is "-Command". It has to be held
    // before the click, so that the start cannot get past this point.
    const SimHost::Fault window = SimHost::Fault("powershell").argsPrefix({"-Command"});
    host.holdCommands(window);
    app.click(app.item(QStringLiteral("startStopButton")));
    // Leaving only after a powershell command has been logged makes sure that the start is really
    // under way when the panel closes.
    QTRY_VERIFY_WITH_TIMEOUT(!host.commands(QStringLiteral("powershell")).isEmpty(), 15000);
    app.click(app.item(QStringLiteral("backButton")));
    QTRY_VERIFY(app.top() && app.top()->objectName() == QStringLiteral("welcomeScreen"));
    QVERIFY(app.press(QStringLiteral("startButton"), 15000));
    QTRY_VERIFY_WITH_TIMEOUT(app.top() &&
                                 app.top()->objectName() == QStringLiteral("gridLoomScreen") &&
                                 !app.controller()->property("isLoadingStatus").toBool(),
                             15000);

    QQuickItem *button = app.item(QStringLiteral("startStopButton"));
    // Checked without a wait: once its first status has loaded, the new panel must already know of
    // the start that the closed one began.
    QVERIFY(shown(findItem(button, QStringLiteral("buttonSpinner"))));
    QVERIFY(!button->isEnabled());
    QVERIFY(!app.item(QStringLiteral("updateButton"))->isEnabled());
    QCOMPARE(accessibleName(button), QStringLiteral("Starting GridLoom"));
    QObject *notice =
        app.item(QStringLiteral("clockNotice"))->property("controller").value<QObject *>();
    QTRY_VERIFY_WITH_TIMEOUT(!notice->property("checking").toBool(), 15000);
    QCOMPARE(notice->property("message").toString(), ClockCheckResult::paused().message());
    app.click(button); // disabled: nothing happens

    host.releaseCommands();
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 20000);
    QCOMPARE(text(button), QStringLiteral("Stop GridLoom"));
    QVERIFY(text(app.item(QStringLiteral("statusText"))).contains(QStringLiteral(" connected ")));
    QVERIFY(app.item(QStringLiteral("updateButton"))->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(text(app.item(QStringLiteral("clockNoticeTitle"))),
                              QStringLiteral("Node clock verified"), 15000);
    const QList<QStringList> powershell = host.commands(QStringLiteral("powershell"));
    // Exactly one "-Command" run shows that neither reopening the panel nor the click on the
    // disabled button began a second start. value(0) gives an empty string for a run without
    // arguments, where at(0) would be out of range.
    QCOMPARE(std::count_if(powershell.cbegin(), powershell.cend(),
                           [](const QStringList &args) { return args.value(0) == "-Command"; }),
             1);
}

// Supplies main(), which creates the application object before running the tests. The .moc include
// after it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(GridLoomScreenUiTest)
#include "tst_gridloom_screen_ui.moc"
