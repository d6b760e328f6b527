// The demo without a display: the application walking a new user's path through its own window
// on the simulated PC that tools/demo.sh prepared (selected by the environment), narrating each
// step and saving a screenshot of each state into $ORVANE_DEMO_SHOTS.
//
// Welcome screen, "Setup", the wizard stopping with "restart required", a simulated restart of
// Windows (`$ORVANE_WINSIM restart $ORVANE_SIM_STATE`), the wizard closed and opened again, the
// whole set-up running to the control panel, and there the node started, a price set, the wallet
// backed up and the node stopped.

#include "app/application.h"
#include "platform/paths.h"
#include "ui_driver.h"

#include <QDir>
#include <QUrl>

#include <QGuiApplication>
#include <QProcess>
#include <QQmlExtensionPlugin>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>

Q_IMPORT_QML_PLUGIN(Orvane_GridloomPlugin)

using ui_driver::accessibleName;
using ui_driver::App;
using ui_driver::shown;

namespace {

void say(const QString &text) {
    std::printf("demo: %s\n", qPrintable(text));
    std::fflush(stdout);
}

bool waitFor(const std::function<bool()> &condition, int ms, const QString &what) {
    if (QTest::qWaitFor(condition, ms)) {
        return true;
    }
    say(QStringLiteral("gave up waiting for %1").arg(what));
    return false;
}

struct Walk {
    App app;
    QString dir;

    bool shot(const QString &name) {
        if (!app.saveScreenshot(dir, name)) {
            say(QStringLiteral("could not save %1").arg(name));
            return false;
        }
        say(QStringLiteral("saved %1/%2").arg(dir, name));
        return true;
    }
    QString row(int index) const {
        return accessibleName(app.onScreen(QStringLiteral("stepRow%1").arg(index)));
    }
    // After the set-up: start the node, set a price, back the wallet up, stop the node.
    bool useTheGridLoomScreen();
    bool pressSetup() {
        QQuickItem *setup = app.item(QStringLiteral("setupButton"));
        if (!waitFor([&] { return shown(setup); }, 60000, QStringLiteral("the Setup button"))) {
            return false;
        }
        app.click(setup);
        say(QStringLiteral("pressed Setup"));
        return waitFor([&] { return app.topScreen() == QStringLiteral("setupScreen"); }, 5000,
                       QStringLiteral("the set-up wizard"));
    }
};

bool Walk::useTheGridLoomScreen() {
    QObject *gridLoom = app.currentScreen()->property("controller").value<QObject *>();
    QQuickItem *startStop = app.onScreen(QStringLiteral("startStopButton"));
    const auto status = [&] {
        return app.onScreen(QStringLiteral("statusText"))->property("text").toString();
    };
    const auto idle = [&] {
        return startStop->isEnabled() && !gridLoom->property("isLoadingStatus").toBool();
    };
    if (!waitFor(idle, 60000, QStringLiteral("the panel's first status"))) {
        return false;
    }

    // Start the node: the status turns connected.
    app.click(startStop);
    say(QStringLiteral("pressed Start GridLoom"));
    if (!waitFor(idle, 120000, QStringLiteral("the start to end"))) {
        return false;
    }
    say(status());
    // The node connects a little later: refresh the status, as the user would, until it does.
    QQuickItem *refresh = app.onScreen(QStringLiteral("refreshButton"));
    for (int attempt = 0; attempt < 30 && !gridLoom->property("isConnected").toBool(); ++attempt) {
        QTest::qWait(2000);
        app.click(refresh);
        QTest::qWait(200);
        if (!waitFor(idle, 60000, QStringLiteral("the status"))) {
            return false;
        }
    }
    if (!gridLoom->property("isConnected").toBool()) {
        say(QStringLiteral("the node did not connect: ") + status());
        return false;
    }
    say(status());
    if (!shot(QStringLiteral("5-node-connected.png"))) {
        return false;
    }

    // Set a price through the dialog.
    app.click(app.onScreen(QStringLiteral("setPriceButton")));
    QQuickItem *field = app.item(QStringLiteral("priceField"));
    if (!waitFor([&] { return shown(field) && field->hasActiveFocus(); }, 10000,
                 QStringLiteral("the price dialog"))) {
        return false;
    }
    for (const char key : {'1', '.', '5'}) {
        QTest::keyClick(app.window, key);
    }
    app.click(app.item(QStringLiteral("priceSetButton")));
    if (!waitFor([&] { return status().contains(QStringLiteral("1.5 per hour")); }, 30000,
                 QStringLiteral("the new price in the status"))) {
        return false;
    }
    say(QStringLiteral("set the price: ") + status());

    // Back the wallet up into a folder of the simulated user's documents, as if chosen in the
    // folder picker.
    const QString folder =
        platform::localPath(QStringLiteral("C:\\Users\\demo\\Documents\\GridLoom wallet"));
    QDir().mkpath(folder);
    QMetaObject::invokeMethod(gridLoom, "backupWallet", Q_ARG(QUrl, QUrl::fromLocalFile(folder)));
    QQuickItem *bar = app.item(QStringLiteral("notificationBar"));
    if (!waitFor([&] { return shown(bar); }, 30000, QStringLiteral("the backup's confirmation"))) {
        return false;
    }
    say(QStringLiteral("backed up the wallet into %1").arg(folder));
    if (!shot(QStringLiteral("6-wallet-backed-up.png"))) {
        return false;
    }

    // Stop the node.
    QTest::qWait(500);
    app.click(startStop);
    say(QStringLiteral("pressed Stop GridLoom"));
    if (!waitFor(
            [&] {
                return !gridLoom->property("isConnected").toBool() &&
                       !gridLoom->property("isConnecting").toBool() && idle();
            },
            120000, QStringLiteral("the node to stop"))) {
        return false;
    }
    say(status());
    return shot(QStringLiteral("7-node-stopped.png"));
}

} // namespace

// The walk through the window that engine has opened; its exit code.
int walkThrough(QQmlApplicationEngine &engine) {
    const QString state = qEnvironmentVariable("ORVANE_SIM_STATE");
    const QString winsim = qEnvironmentVariable("ORVANE_WINSIM");
    Walk walk;
    walk.dir = qEnvironmentVariable("ORVANE_DEMO_SHOTS");
    if (state.isEmpty() || winsim.isEmpty() || walk.dir.isEmpty()) {
        std::fprintf(stderr, "Set ORVANE_DEMO_SHOTS and ORVANE_WINSIM, and select a simulated PC "
                             "with `eval \"$(winsim env DIR)\"`.\n");
        return 2;
    }
    QAccessible::setActive(true);
    if (!walk.app.attach(engine)) {
        say(QStringLiteral("the window did not open"));
        return 1;
    }
    App &app = walk.app;

    if (!waitFor([&] { return shown(app.item(QStringLiteral("setupButton"))); }, 60000,
                 QStringLiteral("the welcome screen")) ||
        !walk.shot(QStringLiteral("1-welcome.png")) || !walk.pressSetup()) {
        return 1;
    }
    if (!waitFor([&] { return walk.row(0).endsWith(QStringLiteral("Restart required")); }, 120000,
                 QStringLiteral("the restart request"))) {
        return 1;
    }
    say(QStringLiteral("the wizard asks for a restart: %1")
            .arg(app.onScreen(QStringLiteral("errorText"))->property("text").toString()));
    if (!walk.shot(QStringLiteral("2-restart-required.png"))) {
        return 1;
    }

    say(QStringLiteral("restarting the simulated Windows: %1 restart %2").arg(winsim, state));
    if (QProcess::execute(winsim, {QStringLiteral("restart"), state}) != 0) {
        say(QStringLiteral("the simulated restart failed"));
        return 1;
    }
    QTest::keyClick(app.window, Qt::Key_Escape);
    say(QStringLiteral("closed the wizard"));
    if (!waitFor([&] { return app.topScreen() == QStringLiteral("welcomeScreen"); }, 5000,
                 QStringLiteral("the welcome screen")) ||
        !walk.pressSetup()) {
        return 1;
    }

    // Each step in turn; a picture of the wizard while the last one runs.
    for (int step = 0; step < 5; ++step) {
        if (!waitFor(
                [&] {
                    return walk.row(step).endsWith(QStringLiteral("Completed")) ||
                           walk.row(step).endsWith(QStringLiteral("In progress")) ||
                           app.topScreen() == QStringLiteral("gridLoomScreen");
                },
                120000, QStringLiteral("step %1").arg(step + 1))) {
            return 1;
        }
        if (app.topScreen() == QStringLiteral("gridLoomScreen")) {
            break;
        }
        say(walk.row(step));
        if (step == 4) {
            QTest::qWait(600); // the spinner fades in
            if (!walk.shot(QStringLiteral("3-setup-running.png"))) {
                return 1;
            }
        }
        if (!waitFor([&] { return !walk.row(step).endsWith(QStringLiteral("In progress")); },
                     600000, QStringLiteral("step %1 to end").arg(step + 1))) {
            return 1;
        }
        if (walk.row(step).endsWith(QStringLiteral("Failed"))) {
            say(walk.row(step) + QStringLiteral(": ") +
                app.onScreen(QStringLiteral("errorText"))->property("text").toString());
            walk.shot(QStringLiteral("3-setup-failed.png"));
            return 1;
        }
    }
    if (!waitFor([&] { return app.topScreen() == QStringLiteral("gridLoomScreen"); }, 30000,
                 QStringLiteral("the control panel"))) {
        return 1;
    }
    say(QStringLiteral("all steps succeeded: the control panel replaced the wizard"));
    if (!walk.shot(QStringLiteral("4-control-panel.png"))) {
        return 1;
    }
    return walk.useTheGridLoomScreen() ? 0 : 1;
}

int main(int argc, char *argv[]) {
    return application::run(argc, argv, [](QQmlApplicationEngine &engine) {
        QTimer::singleShot(0, &engine, [&engine] { QCoreApplication::exit(walkThrough(engine)); });
    });
}
