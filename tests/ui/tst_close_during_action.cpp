// Closing each screen while each of its long actions waits, in the real application window
// against the simulated Windows host: the welcome screen's probes, each step of the set-up
// wizard, and each action of the control panel and its clock notice. The action's command is
// slowed down or hangs; the screen is closed with its back control or destroyed with the window;
// then the command ends, or is killed, and every started program is reaped. Whatever is still
// shown must not change: no navigation, no notification, no error, no property of the welcome
// screen or of the stack of screens. The service operation itself runs to its end. The order of
// the events is the test's, not the machine's: a slowed command is held until the screen has
// closed, and a screen that slides out stays until the test lets its transition end. Under the
// sanitizer build LeakSanitizer runs at exit, so a coroutine frame or a QProcess that was never
// freed fails the test.

#include "app/application.h"
#include "components/announcer.h"
#include "platform/process.h"
#include "process_checks.h"
#include "services/clock_check_service.h"
#include "services/time_limits.h"
#include "simhost.h"
#include "ui_driver.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QMetaMethod>
#include <QPointer>
#include <QQmlExtensionPlugin>
#include <QScopeGuard>
#include <QtTest>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(Orvane_GridloomPlugin)

using ui_driver::App;
using ui_driver::findItem;
using ui_driver::shown;
using namespace std::chrono_literals;

namespace {

enum class Screen { Welcome, Wizard, GridLoom };
enum class Close {
    Back, // the title bar's back control pops the screen
    // the same, with the command ending while the screen slides out of the window
    BackDuringTransition,
    Window, // the window is destroyed with all its screens and their controllers
};
enum class Ending {
    Finishes,      // the command is slowed down, held until the screen has closed, and ends
                   // normally
    KilledByLimit, // the command hangs until the application kills it for its time limit
    KilledByTest,  // the command hangs until this test kills it (the action fails)
};

// How long a slowed command waits before it does anything: enough for the test to find it in the
// log and hold it. The time limit of the commands that have one: enough to close the screen
// while they run, short enough for a quick test.
constexpr int slowMs = 500;
constexpr auto commandLimit = 1500ms;

const QString temp = QStringLiteral("C:\\Users\\demo\\AppData\\Local\\Temp\\");
const QString startupFile =
    QStringLiteral("C:\\Users\\demo\\AppData\\Roaming\\Microsoft\\Windows\\Start "
                   "Menu\\Programs\\Startup\\gridloom.bat");

using Arrange = std::function<void(SimHost &)>;
using Effect = std::function<bool(const SimHost &)>;
// Starts the action on the shown screen (the panel; the wizard starts its steps by itself).
using Start = std::function<void(App &, QObject *controller, SimHost &)>;

struct LongAction {
    const char *name;
    Screen screen;
    SimHost::Preset preset;
    SimHost::Fault command; // the action's long command: tool, and args or argsPrefix
    Arrange arrange;        // prepares the PC before the window opens
    Start start;
    Effect ranToEnd;      // what the service operation leaves when it ends normally
    bool limited = false; // the application kills the command after a time limit
    int calls = 1;        // invocations matching command when the action waits
    int waiting = 1;      // of them, how many are slowed down and still run
};

void setNode(SimHost &host, const QString &key, const QJsonValue &value) {
    host.editState([&](QJsonObject &state) {
        QJsonObject node = state[QStringLiteral("node")].toObject();
        node[key] = value;
        state[QStringLiteral("node")] = node;
    });
}

void setDistroRunning(SimHost &host) {
    host.editState([](QJsonObject &state) {
        QJsonArray distros = state[QStringLiteral("distros")].toArray();
        QJsonObject first = distros.at(0).toObject();
        first[QStringLiteral("state")] = QStringLiteral("Running");
        distros[0] = first;
        state[QStringLiteral("distros")] = distros;
    });
}

void clickOnScreen(App &app, const char *name) {
    QQuickItem *target = app.onScreen(QString::fromLatin1(name));
    QVERIFY2(shown(target) && target->isEnabled(), name);
    app.click(target);
}

Start clicking(const char *name) {
    return [name](App &app, QObject *, SimHost &) { clickOnScreen(app, name); };
}

SimHost::Fault wsl(const QStringList &args) {
    return SimHost::Fault("wsl").args(args);
}

SimHost::Fault wslStartingWith(const QStringList &prefix) {
    return SimHost::Fault("wsl").argsPrefix(prefix);
}

const QList<LongAction> &longActions() {
    static const QList<LongAction> actions{
        // The welcome screen: its first drawings' probes.
        {"welcomeScreen: node client probes", Screen::Welcome, SimHost::Preset::Installed,
         wsl({"-u", "root", "which", "gridloom"}), nullptr, nullptr, nullptr, true, 4,
         4}, // two drawings, each with the main area's probe and the corner's
        {"welcomeScreen: WSL probe", Screen::Welcome, SimHost::Preset::Wsl, wsl({"--status"}),
         [](SimHost &host) {
             // the four node-client probes pass; the main area's WSL probe is the fifth
             host.addFault(SimHost::Fault("wsl").args({"--status"}).times(4));
         },
         nullptr, nullptr, true, 5, 1},

        // The set-up wizard: each step, the steps before it having succeeded.
        {"setupScreen: Windows features", Screen::Wizard, SimHost::Preset::Fresh,
         SimHost::Fault("powershell"), nullptr, nullptr,
         [](const SimHost &host) {
             return host.state()["features"].toObject()["VirtualMachinePlatform"].toString() ==
                    "pending";
         }},
        {"setupScreen: install WSL", Screen::Wizard, SimHost::Preset::Fresh,
         SimHost::Fault("powershell").argsPrefix({"-Command"}).times(1),
         [](SimHost &host) {
             host.editState([](QJsonObject &state) {
                 state["features"] = QJsonObject{{"VirtualMachinePlatform", "enabled"},
                                                 {"Microsoft-Windows-Subsystem-Linux", "enabled"}};
             });
         },
         nullptr,
         [](const SimHost &host) { return host.state()["wsl"].toObject()["installed"].toBool(); }},
        {"setupScreen: newest Ubuntu as default", Screen::Wizard, SimHost::Preset::Wsl,
         wslStartingWith({"--set-default"}), nullptr, nullptr, nullptr},
        {"setupScreen: configure WSL", Screen::Wizard, SimHost::Preset::Wsl,
         wslStartingWith({"-u", "root", "bash"}), nullptr, nullptr,
         [](const SimHost &host) {
             return !QFile::exists(host.drivePath(temp + "configure_wsl.sh")) &&
                    host.commands("wsl").contains(QStringList{"--shutdown"});
         }},
        {"setupScreen: install the node client", Screen::Wizard, SimHost::Preset::Wsl,
         SimHost::Fault("powershell").argsPrefix({"-Command"}), nullptr, nullptr,
         [](const SimHost &host) {
             return QFile::exists(host.distroPath("/usr/local/bin/gridloom")) &&
                    host.commands("wsl").contains(QStringList{"-u", "root", "which", "gridloom"});
         }},

        // The control panel.
        {"gridLoomScreen: status refresh", Screen::GridLoom, SimHost::Preset::Installed,
         wsl({"-u", "root", "gridloom", "status"}), nullptr, clicking("refreshButton"), nullptr},
        {"gridLoomScreen: start", Screen::GridLoom, SimHost::Preset::Installed,
         SimHost::Fault("powershell").argsPrefix({"-Command"}), nullptr,
         clicking("startStopButton"),
         [](const SimHost &host) { return host.state()["node"].toObject()["running"].toBool(); }},
        {"gridLoomScreen: stop", Screen::GridLoom, SimHost::Preset::Installed,
         SimHost::Fault("powershell").argsPrefix({"-Command"}),
         [](SimHost &host) {
             setNode(host, "running", true);
             setNode(host, "statusText", "Node status: connected to 3 peers");
         },
         clicking("startStopButton"),
         [](const SimHost &host) { return !host.state()["node"].toObject()["running"].toBool(); }},
        {"gridLoomScreen: update", Screen::GridLoom, SimHost::Preset::Installed,
         SimHost::Fault("powershell").argsPrefix({"-Command"}), nullptr, clicking("updateButton"),
         nullptr},
        {"gridLoomScreen: enable start at logon", Screen::GridLoom, SimHost::Preset::Installed,
         wsl({"-u", "root", "gridloom", "status"}), nullptr, clicking("startupButton"),
         [](const SimHost &host) { return QFile::exists(host.drivePath(startupFile)); }},
        {"gridLoomScreen: disable start at logon", Screen::GridLoom, SimHost::Preset::Installed,
         wsl({"-u", "root", "gridloom", "status"}),
         [](SimHost &host) {
             QFile file(host.drivePath(startupFile));
             QVERIFY(file.open(QIODevice::WriteOnly));
         },
         clicking("startupButton"),
         [](const SimHost &host) { return !QFile::exists(host.drivePath(startupFile)); }},
        {"gridLoomScreen: wallet backup", Screen::GridLoom, SimHost::Preset::Installed,
         wslStartingWith({"-u", "root", "cp"}),
         // drive D is there before the distribution starts, so that WSL mounts it
         [](SimHost &host) {
             QVERIFY(QDir().mkpath(host.drivePath(QStringLiteral("D:\\Backups"))));
         },
         [](App &, QObject *controller, SimHost &host) {
             // what the folder picker hands over when a folder was chosen
             const QString folder = host.drivePath(QStringLiteral("D:\\Backups"));
             QMetaObject::invokeMethod(controller, "backupWallet",
                                       Q_ARG(QUrl, QUrl::fromLocalFile(folder)));
         },
         [](const SimHost &host) { return !host.commands("attrib").isEmpty(); }},
        {"gridLoomScreen: set price", Screen::GridLoom, SimHost::Preset::Installed,
         wslStartingWith({"-u", "root", "gridloom", "set"}),
         [](SimHost &host) { setNode(host, "statusText", "Node status: connected to 3 peers"); },
         [](App &, QObject *controller, SimHost &) {
             // what the price dialog's "Set" does with a price typed
             controller->setProperty("priceText", QStringLiteral("2"));
             QMetaObject::invokeMethod(controller, "setPrice");
         },
         [](const SimHost &host) {
             return host.state()["node"].toObject()["price"].toDouble() == 2.0;
         }},
        {"gridLoomScreen: support e-mail", Screen::GridLoom, SimHost::Preset::Installed,
         SimHost::Fault("xdg-mime"),
         [](SimHost &host) {
             host.editState([](QJsonObject &state) {
                 state["desktop"] = QJsonObject{
                     {"handlers", QJsonObject{{"x-scheme-handler/mailto", "mail.desktop"}}}};
             });
         },
         clicking("supportButton"), nullptr},
        {"gridLoomScreen: clock check", Screen::GridLoom, SimHost::Preset::Installed,
         wslStartingWith({"-u", "root", "gridloom", "clock-check"}), setDistroRunning,
         clicking("clockNoticeButton"), nullptr, true},
    };
    return actions;
}

QList<SimLogEntry> invocations(const SimHost &host, const SimHost::Fault &command) {
    QList<SimLogEntry> found;
    for (const SimLogEntry &entry : host.log()) {
        if (command.selects(entry)) {
            found << entry;
        }
    }
    return found;
}

// Kills a program that this process started (never any other).
bool killOwnChild(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    // pid (comm) state ppid ...: the name may hold blanks, so read after its closing parenthesis
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 2 || fields.at(1).toLongLong() != ::getpid()) {
        return false;
    }
    return ::kill(pid_t(pid), SIGKILL) == 0;
}

// The names of an object's properties, but those given.
QStringList propertiesBut(const QObject *object, const QStringList &left) {
    QStringList names;
    const QMetaObject *meta = object->metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QString name = QString::fromLatin1(meta->property(i).name());
        if (!left.contains(name)) {
            names << name;
        }
    }
    return names;
}

// Counts the changes of an object's properties (by their notify signals).
class ChangeCounter : public QObject {
    Q_OBJECT
public:
    void watch(QObject *object, const QStringList &only = {}) {
        const QMetaObject *meta = object->metaObject();
        const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("changed()"));
        for (int i = 0; i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            if (property.hasNotifySignal() &&
                (only.isEmpty() || only.contains(QString::fromLatin1(property.name())))) {
                connect(object, property.notifySignal(), this, slot);
            }
        }
    }
    QStringList changes;

public Q_SLOTS:
    void changed() {
        changes << QString::fromLatin1(sender()->metaObject()->className()) + QStringLiteral("::") +
                       QString::fromLatin1(
                           sender()->metaObject()->method(senderSignalIndex()).name());
    }
};

} // namespace

Q_DECLARE_METATYPE(Close)
Q_DECLARE_METATYPE(Ending)

class CloseDuringActionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void closeWhileTheActionWaits_data();
    void closeWhileTheActionWaits();

private:
    static bool _opensScreen(App &app, const LongAction &action);

    std::unique_ptr<ui_driver::AnimationClock> _animations;
};

void CloseDuringActionTest::initTestCase() {
    application::prepareProcess();
    application::configure();
    services::probeTimeLimit = commandLimit;
    ClockCheckService::setCommandLimit(commandLimit);
    _animations = std::make_unique<ui_driver::AnimationClock>();
}

void CloseDuringActionTest::init() {
    process_checks::failWhenARunningProcessIsDestroyed();
    QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:.*\\.qml")));
}

void CloseDuringActionTest::closeWhileTheActionWaits_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<Close>("close");
    QTest::addColumn<Ending>("ending");
    const QList<LongAction> &actions = longActions();
    for (int i = 0; i < actions.size(); ++i) {
        const LongAction &action = actions.at(i);
        for (const Close close : {Close::Back, Close::BackDuringTransition, Close::Window}) {
            if (close != Close::Window && action.screen == Screen::Welcome) {
                continue; // the welcome screen is the bottom of the stack: it has no back control
            }
            QList<Ending> endings{Ending::Finishes,
                                  action.limited ? Ending::KilledByLimit : Ending::KilledByTest};
            if (close == Close::BackDuringTransition) {
                endings = {Ending::KilledByTest}; // only this test can end it at that moment
            }
            for (const Ending ending : endings) {
                QTest::addRow("%s; %s; %s", action.name,
                              close == Close::Back ? "back"
                              : close == Close::BackDuringTransition
                                  ? "back, ends while sliding out"
                                  : "window destroyed",
                              ending == Ending::Finishes        ? "command ends"
                              : ending == Ending::KilledByLimit ? "killed for its time limit"
                                                                : "command killed")
                    << i << close << ending;
            }
        }
    }
}

// Opens the action's screen from the welcome screen and waits until it has settled.
bool CloseDuringActionTest::_opensScreen(App &app, const LongAction &action) {
    const char *button = action.screen == Screen::Wizard ? "setupButton" : "startButton";
    QQuickItem *open = app.item(QString::fromLatin1(button));
    if (!QTest::qWaitFor([&] { return shown(open) && platform::liveProcessCount() == 0; }, 10000)) {
        return false;
    }
    app.click(open);
    if (action.screen == Screen::Wizard) {
        return QTest::qWaitFor([&] { return app.topScreen() == QStringLiteral("setupScreen"); },
                               5000);
    }
    return QTest::qWaitFor(
        [&] {
            if (app.topScreen() != QStringLiteral("gridLoomScreen")) {
                return false;
            }
            auto *controller = app.currentScreen()->property("controller").value<QObject *>();
            auto *notice = findItem(app.currentScreen(), QStringLiteral("clockNotice"))
                               ->property("controller")
                               .value<QObject *>();
            return !controller->property("isLoadingStatus").toBool() &&
                   !notice->property("checking").toBool() && platform::liveProcessCount() == 0;
        },
        15000);
}

void CloseDuringActionTest::closeWhileTheActionWaits() {
    QFETCH(int, index);
    QFETCH(Close, close);
    QFETCH(Ending, ending);
    const LongAction &action = longActions().at(index);
    QCOMPARE(platform::liveProcessCount(), 0);
    const qsizetype windowsBefore = QGuiApplication::topLevelWindows().size();

    SimHost host(action.preset);
    if (action.arrange) {
        action.arrange(host);
    }
    SimHost::Fault fault = action.command;
    if (ending == Ending::Finishes) {
        fault.delayMs(slowMs);
    } else {
        fault.hang();
    }
    const auto slowDown = [&] {
        host.addFault(fault);
        if (ending == Ending::Finishes) {
            // held as soon as they are in the log (also while the window opens)
            host.holdCommands(action.command, action.calls - action.waiting);
        }
    };

    if (action.screen == Screen::Welcome) {
        slowDown();
    }
    App app;
    QVERIFY(app.open());
    QObject *welcome = app.currentScreen()->property("controller").value<QObject *>();
    QVERIFY(welcome);
    if (action.screen == Screen::Wizard) {
        slowDown(); // the steps before this one run as usual
    }
    if (action.screen != Screen::Welcome) {
        QVERIFY(_opensScreen(app, action));
    }
    QObject *controller = app.currentScreen()->property("controller").value<QObject *>();
    QVERIFY(controller);
    if (action.screen == Screen::GridLoom) {
        host.clearLog();
        slowDown();
        action.start(app, controller, host);
        if (QTest::currentTestFailed()) {
            return;
        }
    }

    // The action waits for its command, and nothing else runs. A slowed command is held, so
    // that it outlasts the closing of the screen.
    bool heldTooLate = false;
    const auto waiting = [&] {
        const QList<SimLogEntry> found = invocations(host, action.command);
        if (ending == Ending::Finishes) {
            for (qsizetype i = action.calls - action.waiting; i < found.size(); ++i) {
                heldTooLate = !host.holdCommand(found.at(i).pid) || heldTooLate;
            }
        }
        return heldTooLate ||
               (found.size() == action.calls && platform::liveProcessCount() == action.waiting);
    };
    QTRY_VERIFY_WITH_TIMEOUT(waiting(), 30000);
    QVERIFY2(!heldTooLate, "a slowed command ended before the test could hold it");
    QVERIFY(process_checks::waitUntilQuiet(host, int(action.waiting)));
    QVERIFY(waiting());
    const qint64 pid = invocations(host, action.command).constLast().pid;

    // Close the screen.
    QPointer<QQuickItem> screen = app.currentScreen();
    QPointer<QObject> screenController = controller;
    ChangeCounter changes;
    int alerts = 0;
    if (close != Close::Window) {
        const int announcer = qmlTypeId("Orvane.Gridloom.Components", 1, 0, "Announcer");
        auto *announcements = app.ownEngine->singletonInstance<Announcer *>(announcer);
        QVERIFY(announcements);
        connect(announcements, &Announcer::alerted, &changes, [&alerts] { ++alerts; });
        // The screen that slides out stays until the test lets the transition end.
        const auto releaseAnimations = qScopeGuard([this] { _animations->release(); });
        if (close == Close::BackDuringTransition) {
            _animations->hold();
        }
        app.click(app.onScreen(QStringLiteral("backButton")));
        // closed: the screen shows no change while it slides out
        QVERIFY(screen);
        changes.watch(controller);
        if (QQuickItem *notice = findItem(screen, QStringLiteral("clockNotice"))) {
            changes.watch(notice->property("controller").value<QObject *>());
        }
        if (close == Close::BackDuringTransition) {
            QVERIFY(app.stack()->property("busy").toBool());
            QTRY_VERIFY2(_animations->isRunning(), "the screens' transitions run on another clock");
            QVERIFY(killOwnChild(pid));
            // the closed screen takes in the end of its command
            QVERIFY(process_checks::waitUntilQuiet(host));
            QVERIFY2(screen, "the screen was gone before its command ended");
            _animations->release();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!screen, 5000); // popped and destroyed with its controller
        QVERIFY(!screenController);
        QCOMPARE(app.topScreen(), QStringLiteral("welcomeScreen"));
        QCOMPARE(app.depth(), 1);
        // from now on, nothing shown may change
        changes.watch(app.stack(), {"depth", "currentItem", "busy", "empty"});
        // (all but what keeps "Setup" from beginning: it follows the node operation that the
        // closed panel began, which runs on, and comes back when that has ended; checked below)
        changes.watch(welcome, propertiesBut(welcome, {"setupNote", "setupEnabled"}));
        changes.watch(app.window, {"title", "visible", "visibility"});
    } else {
        app.ownEngine.reset();
        app.window = nullptr;
        QVERIFY(!screen);
        QVERIFY(!screenController);
        QCOMPARE(QGuiApplication::topLevelWindows().size(), windowsBefore);
    }
    QVERIFY2(platform::liveProcessCount() > 0 || close == Close::BackDuringTransition,
             "the screen closed only after the action's command");
    host.releaseCommands();

    // The command ends or is killed; every started program is reaped, and nothing follows.
    if (ending == Ending::KilledByTest && close != Close::BackDuringTransition) {
        QVERIFY(killOwnChild(pid));
    }
    QVERIFY(process_checks::waitUntilQuiet(host));

    QVERIFY(!ClockCheckService::isMonitoringPaused());
    QVERIFY(host.commands(QStringLiteral("xdg-open")).isEmpty()); // no e-mail opened either
    if (close != Close::Window) {
        QVERIFY2(changes.changes.isEmpty(), qPrintable(changes.changes.join(QStringLiteral(", "))));
        QTRY_VERIFY(welcome->property("setupEnabled").toBool());
        QCOMPARE(welcome->property("setupNote").toString(), QString());
        QCOMPARE(alerts, 0); // no notification bar
        QCOMPARE(app.topScreen(), QStringLiteral("welcomeScreen"));
        QCOMPARE(app.depth(), 1);
    } else {
        QCOMPARE(QGuiApplication::topLevelWindows().size(), windowsBefore);
    }
    if (ending == Ending::Finishes && action.ranToEnd) {
        QVERIFY2(action.ranToEnd(host), "the service operation did not run to its end");
    }
}

QTEST_MAIN(CloseDuringActionTest)
#include "tst_close_during_action.moc"
