// The clock notice in the real window under Xvfb, on the control panel, against the simulated
// host: each state's colour, title and texts, the button while a check runs, a dropped timer
// tick, a return to the foreground, accessible names, and the panel closed while its notice
// checks. With ORVANE_SCREENSHOT_DIR set, it saves a PNG of each state there.

#include "app/application.h"
#include "components/clock_notice.h"
#include "platform/process.h"
#include "process_checks.h"
#include "simhost.h"
#include "ui_driver.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlExtensionPlugin>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

#include <unistd.h>

Q_IMPORT_QML_PLUGIN(Orvane_GridloomPlugin)

namespace {

const QStringList verboseListing{u"--list"_qs, u"--verbose"_qs};
const QStringList runningListing{u"--list"_qs, u"--running"_qs, u"--quiet"_qs};
const QString note =
    u"New connections require a verified clock. This check does not stop running jobs."_qs;
const QColor green50(u"#E8F5E9"_qs);
const QColor blueGrey50(u"#ECEFF1"_qs);
const QColor amber50(u"#FFF8E1"_qs);

using ui_driver::shown;

QString accessible(QQuickItem *item, QAccessible::Text text) {
    return ui_driver::accessibleText(item, text);
}

// The verbose listing that begins a monitoring check.
SimHost::Fault verboseListingCommand() {
    return SimHost::Fault(u"wsl"_qs).args(verboseListing);
}

// The next verbose listing waits this long before it answers. While the test holds it, its
// check goes on until the test releases it; the delay only has to outlast the test's look.
SimHost::Fault slowVerboseListing(int delayMs) {
    return verboseListingCommand().delayMs(delayMs).times(1);
}

// The application's window with the control panel open.
struct App : ui_driver::App {
    bool openGridLoomScreen() {
        if (!open())
            return false;
        if (!press(u"startButton"_qs, 10000))
            return false;
        // once the panel's push transition has ended
        return QTest::qWaitFor(
            [&] { return notice() != nullptr && !stack()->property("busy").toBool(); }, 5000);
    }
    QQuickItem *notice() const { return item(u"clockNotice"_qs); }
    ClockNoticeController *controller() const {
        return notice()->property("controller").value<ClockNoticeController *>();
    }
    QString text(const QString &name) const { return item(name)->property("text").toString(); }
    QColor background() const { return notice()->property("color").value<QColor>(); }
    QQuickItem *button() const { return item(u"clockNoticeButton"_qs); }
    // Shows the button's state while a check runs.
    void verifyChecking() const {
        QVERIFY(controller()->checking());
        QCOMPARE(button()->property("text").toString(), u"Checking\u2026"_qs);
        QVERIFY(!button()->isEnabled());
        QVERIFY(shown(item(u"clockNoticeSpinner"_qs)));
        QVERIFY(!shown(item(u"clockNoticeRefreshIcon"_qs)));
        QCOMPARE(accessible(button(), QAccessible::Name), u"Checking the node clock\u2026"_qs);
    }
};

void runWsl(const QStringList &args) {
    QProcess wsl;
    wsl.start(u"wsl"_qs, args);
    QVERIFY(wsl.waitForFinished(10000));
}

} // namespace

class ClockNoticeUiTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void firstDrawing();
    void states_data();
    void states();
    void droppedTickAndReturnToForeground();
    void closedWhileChecking();
    void idleCostWithNoticeShown();
};

void ClockNoticeUiTest::initTestCase() {
    application::prepareProcess();
    application::configure();
    QAccessible::setActive(true);
}

void ClockNoticeUiTest::init() {
    process_checks::failWhenARunningProcessIsDestroyed();
    ClockCheckService::resumeMonitoring();
}

void ClockNoticeUiTest::cleanup() {
    ClockCheckService::resumeMonitoring();
    process_checks::waitUntilEveryProcessIsReaped(10000);
}

void ClockNoticeUiTest::firstDrawing() {
    SimHost host(SimHost::Preset::Installed);
    host.addFault(slowVerboseListing(500));
    host.holdCommands(verboseListingCommand()); // the first check runs until released
    App app;
    QVERIFY(app.openGridLoomScreen());
    QCOMPARE(app.text(u"clockNoticeTitle"_qs), u"Checking node clock\u2026"_qs);
    QCOMPARE(app.background(), blueGrey50);
    QVERIFY(!shown(app.item(u"clockNoticeMessage"_qs)));
    QVERIFY(!shown(app.item(u"clockNoticeNote"_qs)));
    app.verifyChecking();
    // the box spans the width of the panel's column
    QVERIFY(app.notice()->width() >= app.notice()->parentItem()->width() - 1);
    app.screenshot(u"clock-notice-checking.png"_qs);
    host.releaseCommands();
    QTRY_VERIFY_WITH_TIMEOUT(!app.controller()->checking(), 10000);
}

void ClockNoticeUiTest::states_data() {
    QTest::addColumn<std::function<void(SimHost &)>>("prepare");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message"); // empty: no detail lines
    QTest::addColumn<QString>("screenshot");
    QTest::addColumn<bool>("instant"); // answered without running anything

    QTest::newRow("verified") << std::function<void(SimHost &)>([](SimHost &) {}) << green50
                              << "Node clock verified" << QString() << "clock-notice-verified.png"
                              << false;
    QTest::newRow("stopped") << std::function<void(SimHost &)>([](SimHost &) {
        runWsl({u"--shutdown"_qs});
    }) << blueGrey50 << "Node clock not checked"
                             << ClockCheckResult::stopped().message() << "clock-notice-stopped.png"
                             << false;
    QTest::newRow("skewed") << std::function<void(SimHost &)>([](SimHost &host) {
        host.editState([](QJsonObject &state) {
            QJsonObject node = state.value(u"node").toObject();
            node[u"clock"] = QJsonObject{
                {u"stdout"_qs,
                 uR"({"state":"skewed","message":"Your clock is 2 minutes fast. Joining is paused until the clock can be verified. Turn on \"Set time automatically\" in Windows.","offset_seconds":121.4})"_qs},
                {u"exitCode"_qs, 1}};
            state[u"node"] = node;
        });
    }) << amber50 << "Check your system time"
                            << "Your clock is 2 minutes fast. Turn on \"Set time automatically\" "
                               "in "
                               "Windows."
                            << "clock-notice-skewed.png" << false;
    QTest::newRow("WSL unavailable") << std::function<void(SimHost &)>([](SimHost &host) {
        host.addFault(SimHost::Fault(u"wsl"_qs).args(runningListing).exitCode(1));
    }) << amber50 << "Node clock verification unavailable"
                                     << ClockCheckResult::wslUnavailable().message()
                                     << "clock-notice-unavailable.png" << false;
    QTest::newRow("paused") << std::function<void(SimHost &)>([](SimHost &) {
        // no check is pending, so the pause takes effect at once
        QVERIFY(ClockCheckService::pauseMonitoring().isReady());
    }) << amber50 << "Node clock verification unavailable"
                            << ClockCheckResult::paused().message() << "clock-notice-paused.png"
                            << true;
}

void ClockNoticeUiTest::states() {
    QFETCH(std::function<void(SimHost &)>, prepare);
    QFETCH(QColor, background);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(QString, screenshot);
    QFETCH(bool, instant);

    SimHost host(SimHost::Preset::Installed);
    App app;
    QVERIFY(app.openGridLoomScreen());
    // the welcome screen's probes have started the distribution: the first check verifies
    QTRY_COMPARE_WITH_TIMEOUT(app.text(u"clockNoticeTitle"_qs), u"Node clock verified"_qs, 10000);
    QCOMPARE(app.background(), green50);
    QTRY_VERIFY(app.button()->isEnabled());

    prepare(host);
    QSignalSpy results(app.controller(), &ClockNoticeController::resultShown);
    app.click(app.button());
    if (!instant) {
        app.verifyChecking();
        QCOMPARE(app.background(), green50); // the previous result stays until the new one
    }
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 10000);

    QCOMPARE(app.background(), background);
    QCOMPARE(app.text(u"clockNoticeTitle"_qs), title);
    QCOMPARE(shown(app.item(u"clockNoticeMessage"_qs)), !message.isEmpty());
    QCOMPARE(shown(app.item(u"clockNoticeNote"_qs)), !message.isEmpty());
    if (!message.isEmpty()) {
        QCOMPARE(app.text(u"clockNoticeMessage"_qs), message);
        QCOMPARE(app.text(u"clockNoticeNote"_qs), note);
    }
    QCOMPARE(app.button()->property("text").toString(), u"Check again"_qs);
    QVERIFY(app.button()->isEnabled());
    QVERIFY(shown(app.item(u"clockNoticeRefreshIcon"_qs)));
    QVERIFY(!shown(app.item(u"clockNoticeSpinner"_qs)));

    // what a screen reader reads
    QCOMPARE(accessible(app.notice(), QAccessible::Name), title);
    QCOMPARE(accessible(app.notice(), QAccessible::Description),
             message.isEmpty() ? QString() : message + u' ' + note);
    QCOMPARE(accessible(app.button(), QAccessible::Name), u"Check the node clock again"_qs);
    QTest::mouseMove(app.window, QPoint(app.window->width() / 2, app.window->height() - 20));
    QTRY_VERIFY(!app.button()->property("hovered").toBool());
    QCOMPARE(app.window->grabWindow().pixelColor(app.notice()->mapToScene({4, 20}).toPoint()),
             background);
    app.screenshot(screenshot);
}

void ClockNoticeUiTest::droppedTickAndReturnToForeground() {
    SimHost host(SimHost::Preset::Installed);
    App app;
    QVERIFY(app.openGridLoomScreen());
    ClockNoticeController *notice = app.controller();
    QCOMPARE(notice->refreshInterval(), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!notice->checking(), 10000);

    // ticks every 300 ms; a check held for 900 ms: the ticks in between are dropped
    host.clearLog();
    host.addFault(slowVerboseListing(500));
    host.holdCommands(verboseListingCommand());
    QSignalSpy results(notice, &ClockNoticeController::resultShown);
    notice->setRefreshInterval(300);
    QTRY_VERIFY(notice->checking());
    app.verifyChecking();
    QTest::qWait(900);
    QCOMPARE(host.commands(u"wsl"_qs).count(verboseListing), 1);
    host.releaseCommands();
    // then the ticks check again (at least once: on a busy machine the test may wake up late)
    QTRY_VERIFY_WITH_TIMEOUT(results.size() >= 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(host.commands(u"wsl"_qs).count(verboseListing) >= 2, 5000);
    notice->setRefreshInterval(60000);
    QTRY_VERIFY_WITH_TIMEOUT(!notice->checking(), 10000);

    // the application goes to the background (another window takes the focus, then goes
    // away) and comes back: one check
    host.clearLog();
    const int before = results.size();
    QWindow other;
    other.resize(100, 100);
    other.show();
    other.requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(&other));
#ifdef Q_OS_WIN
    // Windows hands the focus of a hidden active window to the program's next window (the
    // panel's): the program goes to the background when that window is minimized
    other.showMinimized();
    app.window->showMinimized();
#else
    other.hide();
#endif
    QTRY_VERIFY(qGuiApp->applicationState() != Qt::ApplicationActive);
    QVERIFY(!notice->checking());
    QVERIFY(host.commands(u"wsl"_qs).isEmpty());
#ifdef Q_OS_WIN
    app.window->showNormal();
#endif
    app.window->requestActivate();
    QTRY_COMPARE(qGuiApp->applicationState(), Qt::ApplicationActive);
    QTRY_VERIFY(notice->checking() || results.size() > before);
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), before + 1, 10000);
    QCOMPARE(host.commands(u"wsl"_qs).count(verboseListing), 1);
}

void ClockNoticeUiTest::closedWhileChecking() {
    SimHost host(SimHost::Preset::Installed);
    host.addFault(slowVerboseListing(500));
    host.holdCommands(verboseListingCommand()); // the check runs until the panel has gone
    App app;
    QVERIFY(app.openGridLoomScreen());
    QPointer<ClockNoticeController> notice = app.controller();
    QVERIFY(notice->checking());
    QSignalSpy drawn(notice.data(), &ClockNoticeController::drawn);
    QSignalSpy results(notice.data(), &ClockNoticeController::resultShown);

    QTest::keyClick(app.window, Qt::Key_Escape); // back to the welcome screen
    QTRY_VERIFY(!app.notice());
    QTRY_VERIFY(!notice); // the panel and its notice are gone
    host.releaseCommands();
    QTRY_COMPARE_WITH_TIMEOUT(host.commands(u"wsl"_qs).count(runningListing), 1, 10000);
    QVERIFY(process_checks::waitUntilQuiet(host));
    QCOMPARE(drawn.size(), 0);
    QCOMPARE(results.size(), 0);
    QVERIFY(shown(app.item(u"startButton"_qs)));
}

// Opt-in (it takes a minute): ORVANE_MEASURE_IDLE=1. The CPU time that this process spends in
// 60 seconds with the notice shown and no check under way.
void ClockNoticeUiTest::idleCostWithNoticeShown() {
    if (qEnvironmentVariableIntValue("ORVANE_MEASURE_IDLE") != 1)
        QSKIP("set ORVANE_MEASURE_IDLE=1 to measure");
#ifdef Q_OS_WIN
    QSKIP("the measurement reads the Linux process's /proc/self/stat");
#else
    const auto cpuTicks = [] {
        QFile stat(u"/proc/self/stat"_qs);
        if (!stat.open(QIODevice::ReadOnly))
            return -1LL;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return fields.value(11).toLongLong() + fields.value(12).toLongLong(); // utime + stime
    };
    SimHost host(SimHost::Preset::Installed);
    App app;
    QVERIFY(app.openGridLoomScreen());
    QTRY_VERIFY_WITH_TIMEOUT(!app.controller()->checking(), 10000);
    QTest::mouseMove(app.window, QPoint(app.window->width() / 2, app.window->height() - 20));
    QTest::qWait(1000);
    host.clearLog();
    const int drawings = app.controller()->drawings();
    const long long before = cpuTicks();
    QElapsedTimer clock;
    clock.start();
    QEventLoop idle; // waits without waking up (QTest::qWait polls every few milliseconds)
    QTimer::singleShot(60000, &idle, &QEventLoop::quit);
    idle.exec();
    const long long used = cpuTicks() - before;
    const double seconds = double(used) / double(sysconf(_SC_CLK_TCK));
    QTRY_VERIFY_WITH_TIMEOUT(!app.controller()->checking(), 30000);
    const qsizetype checks = host.commands(u"wsl"_qs).count(verboseListing);
    qInfo("CPU time in %.1f s with the notice shown: %.2f s (%lld ticks); checks started: %lld",
          clock.elapsed() / 1000.0, seconds, used, qlonglong(checks));
    // idle, the notice is drawn only for its periodic checks: as one begins and as it ends
    QCOMPARE(app.controller()->drawings() - drawings, 2 * checks);
    QVERIFY2(seconds < 1.0, qPrintable(QString::number(seconds)));
#endif
}

QTEST_MAIN(ClockNoticeUiTest)
#include "tst_clock_notice_ui.moc"
