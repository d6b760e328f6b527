// The real application window under Xvfb against the simulated Windows host: what the welcome
// screen shows in each state, the screen stack, keyboard use and accessible names. With
// ORVANE_SCREENSHOT_DIR set, it saves a PNG of each welcome state there.

#include "app/application.h"
#include "platform/process.h"
#include "process_checks.h"
#include "simhost.h"
#include "ui_driver.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QQmlExtensionPlugin>
#include <QtTest>

// Each test sets up a simulated host, opens the real window on it through App, finds QML items by
// object name and checks what they show. The host is prepared before the window opens, because the
// probes are running by the time open() returns. Their answers arrive later, so the tests wait for
// the spinner to go or a button to appear before they check or click. In every test SimHost is
// declared before App, so the window is destroyed first, while its host still exists. After each
// test, cleanup waits for the processes that are left.
Q_IMPORT_QML_PLUGIN(Orvane_GridloomPlugin)

namespace {

using ui_driver::accessibleName;
using ui_driver::findItem;
using ui_driver::shown;

// The application's window, with the welcome screen's probe spinner.
struct App : ui_driver::App {
    // The spinner is looked up again on each call, so a QTRY_ macro that polls this sees its
    // current state.
    bool probing() const { return shown(item(QStringLiteral("probeSpinner"))); }
};

// Compared in full with both the item's text and its accessible name, so a change of wording in
// the QML has to be made here as well.
const QString mirroredWarning = QStringLiteral(
    "GridLoom is incompatible with networkingMode=mirrored in your .wslconfig file. Please remove "
    "or change that setting and restart WSL before starting.");
// The line break has a blank on either side, and the exact comparison in welcomeStates counts
// both.
const QString caution = QStringLiteral(
    "This setup process may make changes to your Windows Subsystem for Linux 2 environment. \n "
    "Please ensure you have backed up your existing installation before proceeding.");

} // namespace

// Qt Test calls initTestCase once, then init and cleanup around every test function and every data
// row. The rows of welcomeStates come from the slot of the same name with the _data suffix.
class WelcomeScreenUiTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void welcomeStates_data();
    void welcomeStates();
    void spinnerWhileProbing();
    void screenStack();
    void failedPushShowsError();
    void keyboardAndAccessibleNames();
};

void WelcomeScreenUiTest::initTestCase() {
    // QTEST_MAIN has already created the application object when this runs, so both calls act on
    // an existing application. They come before any test opens a window.
    application::prepareProcess();
    application::configure();
    // Qt normally switches accessibility on when an assistive tool asks for it. The test doesn't
    // rely on one running, and keyboardAndAccessibleNames needs the names.
    QAccessible::setActive(true);
}

void WelcomeScreenUiTest::init() {
    // A window closed while its probes run must never block on a running program.
    process_checks::failWhenARunningProcessIsDestroyed();
}

// The test function has returned by now, so its App and SimHost are gone. This also runs after a
// failed check, which leaves the test function early.
void WelcomeScreenUiTest::cleanup() {
    // Probes of a closed window run to their end; let them, before the next test starts.
    process_checks::waitUntilEveryProcessIsReaped(10000);
}

void WelcomeScreenUiTest::welcomeStates_data() {
    QTest::addColumn<SimHost::Preset>("preset");
    QTest::addColumn<bool>("mirrored");
    QTest::addColumn<QString>("screenshot");
    QTest::newRow("fresh PC") << SimHost::Preset::Fresh << false << "welcome-fresh-pc.png";
    QTest::newRow("WSL works") << SimHost::Preset::Wsl << false << "welcome-wsl-caution.png";
    QTest::newRow("installed") << SimHost::Preset::Installed << false << "welcome-installed.png";
    // The same preset as the row before, so the mirrored setting alone accounts for the warning
    // and the disabled start button.
    QTest::newRow("installed, mirrored")
        << SimHost::Preset::Installed << true << "welcome-mirrored-networking.png";
}

void WelcomeScreenUiTest::welcomeStates() {
    QFETCH(SimHost::Preset, preset);
    QFETCH(bool, mirrored);
    QFETCH(QString, screenshot);
    SimHost host(preset);
    if (mirrored) {
        // Written before the window opens, so the first probes already find the setting.
        host.writeWslConfig("[wsl2]\nnetworkingMode=mirrored\n");
    }
    App app;
    QVERIFY(app.open());
    QCOMPARE(app.window->title(), QStringLiteral("Orvane Gridloom Setup"));
    QCOMPARE(app.item(QStringLiteral("welcomeHeading"))->property("text").toString(),
             QStringLiteral("Welcome to the Orvane Gridloom"));

    // Installed implies a working WSL. For "WSL works", installed is false and wslWorks is true:
    // the setup button and the caution show, while start, corner button and warning stay hidden.
    const bool installed = preset == SimHost::Preset::Installed;
    const bool wslWorks = preset != SimHost::Preset::Fresh;
    QQuickItem *start = app.item(QStringLiteral("startButton"));
    QQuickItem *setup = app.item(QStringLiteral("setupButton"));
    QQuickItem *corner = app.item(QStringLiteral("cornerSetupButton"));
    QQuickItem *warning = app.item(QStringLiteral("mirroredWarning"));
    QQuickItem *cautionText = app.item(QStringLiteral("wslCaution"));
    // This wait has to come first. On a fresh PC the corner button and the caution are expected to
    // be hidden, which is also true while probing, so the next two lines alone would pass too
    // early.
    QTRY_VERIFY_WITH_TIMEOUT(!app.probing(), 10000);
    QTRY_COMPARE(shown(corner), installed);
    QTRY_COMPARE(shown(cautionText), !installed && wslWorks);

    QCOMPARE(shown(start), installed);
    QCOMPARE(shown(setup), !installed);
    QCOMPARE(shown(warning), installed && mirrored);
    // With mirrored networking the start button is still shown but disabled, while the corner
    // button stays enabled, so setup remains within reach.
    if (installed) {
        QCOMPARE(start->isEnabled(), !mirrored);
        QVERIFY(corner->isEnabled());
        QCOMPARE(corner->property("text").toString(), QStringLiteral("Setup"));
    } else {
        QVERIFY(setup->isEnabled());
        QCOMPARE(setup->property("text").toString(), QStringLiteral("Setup"));
    }
    // Whether the warning shows was settled above, so this condition can't skip the text check for
    // a warning that is missing.
    if (shown(warning)) {
        QCOMPARE(warning->property("text").toString(), mirroredWarning);
    }
    if (shown(cautionText)) {
        QCOMPARE(cautionText->property("text").toString(), caution);
    }
    QVERIFY(!shown(app.item(QStringLiteral("errorText"))));
    app.screenshot(screenshot);
}

void WelcomeScreenUiTest::spinnerWhileProbing() {
    SimHost host(SimHost::Preset::Installed);
    host.addFault(SimHost::Fault(QStringLiteral("wsl")).delayMs(500));
    host.holdCommands(SimHost::Fault(QStringLiteral("wsl"))); // the probes wait until released
    App app;
    QVERIFY(app.open());
    // The held probes can't finish before releaseCommands, so these checks need no waiting, and a
    // slow screenshot can't make the spinner disappear.
    QVERIFY(app.probing());
    QVERIFY(!shown(app.item(QStringLiteral("startButton"))));
    QVERIFY(!shown(app.item(QStringLiteral("setupButton"))));
    QVERIFY(!shown(app.item(QStringLiteral("cornerSetupButton"))));
    app.screenshot(QStringLiteral("welcome-checking.png"));
    host.releaseCommands();
    QTRY_VERIFY_WITH_TIMEOUT(shown(app.item(QStringLiteral("startButton"))), 10000);
}

// Walks from the welcome screen to the control panel and back by button, then to the wizard and
// back by Escape.
void WelcomeScreenUiTest::screenStack() {
    SimHost host(SimHost::Preset::Installed);
    App app;
    QVERIFY(app.open());
    QQuickItem *start = app.item(QStringLiteral("startButton"));
    QTRY_VERIFY_WITH_TIMEOUT(shown(start), 10000);

    app.click(start);
    QTRY_COMPARE(app.topScreen(), QStringLiteral("gridLoomScreen"));
    // Opening a screen puts it on top of the welcome screen, giving depth 2. Going back must
    // remove it, giving 1; pushing a second welcome screen would give 3.
    QCOMPARE(app.depth(), 2);
    auto *gridLoom = app.stack()->property("currentItem").value<QQuickItem *>();
    // Searched within the current screen, because the welcome screen beneath has an item named
    // screenTitle too.
    QCOMPARE(findItem(gridLoom, QStringLiteral("screenTitle"))->property("text").toString(),
             QStringLiteral("GridLoom Control Panel"));
    QQuickItem *back = findItem(gridLoom, QStringLiteral("backButton"));
    QTRY_VERIFY(shown(back));
    app.click(back);
    QTRY_COMPARE(app.topScreen(), QStringLiteral("welcomeScreen"));
    QCOMPARE(app.depth(), 1);

    // The corner button opens the wizard, and its press draws the welcome screen anew.
    host.clearLog();
    QQuickItem *corner = app.item(QStringLiteral("cornerSetupButton"));
    QTRY_VERIFY(shown(corner));
    app.click(corner);
    QTRY_COMPARE(app.topScreen(), QStringLiteral("setupScreen"));
    auto *wizard = app.stack()->property("currentItem").value<QQuickItem *>();
    QCOMPARE(findItem(wizard, QStringLiteral("screenTitle"))->property("text").toString(),
             QStringLiteral("Setup Progress"));
    // The log was emptied just before the press, so commands logged by the first probes don't
    // count. Four is a lower bound; further wsl commands do no harm.
    QTRY_VERIFY(host.log(QStringLiteral("wsl")).size() >= 4);
    QTest::keyClick(app.window, Qt::Key_Escape);
    QTRY_COMPARE(app.topScreen(), QStringLiteral("welcomeScreen"));
    QCOMPARE(app.depth(), 1);
    QTRY_VERIFY(shown(app.item(QStringLiteral("startButton"))));
}

void WelcomeScreenUiTest::failedPushShowsError() {
    SimHost host(SimHost::Preset::Fresh);
    App app;
    QVERIFY(app.open());
    // Replaced while the window is open and before the press, so that pushing the setup screen
    // fails on a resource that doesn't exist.
    app.window->setProperty("setupScreenUrl", QUrl(QStringLiteral("qrc:/no/such/Screen.qml")));
    QQuickItem *setup = app.item(QStringLiteral("setupButton"));
    QTRY_VERIFY_WITH_TIMEOUT(shown(setup), 10000);
    app.click(setup);
    QQuickItem *error = app.item(QStringLiteral("errorText"));
    QTRY_VERIFY(shown(error));
    // Only the prefix is fixed; the reason after it is left open. If the check fails, the whole
    // text is printed.
    QVERIFY2(error->property("text").toString().startsWith(QStringLiteral("Error during setup: ")),
             qPrintable(error->property("text").toString()));
    // A failed push must leave the welcome screen alone on the stack.
    QCOMPARE(app.depth(), 1);

    // Pressing "Setup" again clears the error.
    app.window->setProperty(
        "setupScreenUrl",
        QUrl(QStringLiteral("qrc:/qt/qml/Orvane/Gridloom/screens/SetupScreen.qml")));
    // The buttons are hidden while probes run, so the test waits for this one again before it
    // clicks.
    QTRY_VERIFY_WITH_TIMEOUT(shown(setup), 10000);
    app.click(setup);
    QTRY_COMPARE(app.topScreen(), QStringLiteral("setupScreen"));
    QVERIFY(!shown(error));
}

// The mirrored setting is chosen so that the start button is shown but disabled, which lets the
// test prove that Tab passes it by.
void WelcomeScreenUiTest::keyboardAndAccessibleNames() {
    SimHost host(SimHost::Preset::Installed);
    host.writeWslConfig("[wsl2]\nnetworkingMode=mirrored\n");
    App app;
    QVERIFY(app.open());
    QTRY_VERIFY_WITH_TIMEOUT(shown(app.item(QStringLiteral("cornerSetupButton"))), 10000);
    QTRY_VERIFY(shown(app.item(QStringLiteral("mirroredWarning"))));

    // Tab reaches every shown text and enabled control; each carries an accessible name.
    const QStringList expected{QStringLiteral("screenTitle"), QStringLiteral("welcomeHeading"),
                               QStringLiteral("mirroredWarning"),
                               QStringLiteral("cornerSetupButton")};
    QSet<QString> reached;
    // Twelve steps leave room for stops beyond the four expected ones. If the focus wraps round,
    // the set absorbs the repeats.
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(app.window, Qt::Key_Tab);
        QQuickItem *focused = app.window->activeFocusItem();
        QVERIFY(focused);
        // Items without an object name may take the focus; they are neither recorded nor checked
        // for an accessible name.
        if (!focused->objectName().isEmpty()) {
            reached.insert(focused->objectName());
            QVERIFY2(!accessibleName(focused).isEmpty(), qPrintable(focused->objectName()));
        }
    }
    for (const QString &name : expected) {
        QVERIFY2(reached.contains(name), qPrintable(name + QStringLiteral(" not reached by Tab")));
    }
    QVERIFY2(!reached.contains(QStringLiteral("startButton")), "a disabled button took the focus");
    QCOMPARE(accessibleName(app.item(QStringLiteral("cornerSetupButton"))),
             QStringLiteral("Setup"));
    QCOMPARE(accessibleName(app.item(QStringLiteral("mirroredWarning"))), mirroredWarning);

    // The focused corner button opens the wizard from the keyboard; its back button has a name.
    while (app.window->activeFocusItem()->objectName() != QStringLiteral("cornerSetupButton")) {
        // This loop ends because the checks above have shown that Tab reaches the corner button.
        QTest::keyClick(app.window, Qt::Key_Tab);
    }
    QTest::keyClick(app.window, Qt::Key_Space);
    QTRY_COMPARE(app.topScreen(), QStringLiteral("setupScreen"));
    auto *wizard = app.stack()->property("currentItem").value<QQuickItem *>();
    QCOMPARE(accessibleName(findItem(wizard, QStringLiteral("backButton"))),
             QStringLiteral("Back"));
}

// Creates a GUI application, which a real window needs. The .moc include has to follow because a
// class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(WelcomeScreenUiTest)
#include "tst_welcome_screen_ui.moc"
