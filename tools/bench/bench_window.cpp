// The window benchmarks' program: the application (application::run with a hook) or, built with
// BENCH_BARE, the bare Material window it is compared with. BENCH_MODE tells what to measure;
// BENCH_T0_NS is the launcher's clock (CLOCK_REALTIME, ns) just before the program was started.
//   first-frame   ms to the window's first frame (frameSwapped), and the wall clock of that frame
//                 (ms since the epoch, for a launcher whose clock the program cannot be handed,
//                 as under Wine), then quit; the mode when BENCH_MODE is not set
//   final-state   ms to the first frame after the welcome screen's probes have answered (the
//                 bare window: its first frame), then quit
//   three-seconds at 3 s: CPU ms used (CLOCK_PROCESS_CPUTIME_ID) and RssAnon in KiB, and
//                 how many frames were swapped after the first frame showing the final state
//   idle-welcome  once the welcome screen shows its final state and 5 s more have passed: CPU
//                 ms used and frames swapped over BENCH_IDLE_SECONDS (default 60)
//   idle-panel    the same on the control panel, opened with the welcome screen's "Start"
//   idle-diagnostics  the same on the Diagnostics screen, opened as the header's button opens it
//                 (the bare window: both the same as idle-welcome)
// Each result is printed as "bench NAME VALUE". BENCH_BARE_SIZE ("800x600") gives the bare
// window another size than the application's 960 x 720.

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#ifndef Q_OS_WIN
#include <ctime>
#endif

#ifndef BENCH_BARE
#include "app/application.h"
#include <QQmlExtensionPlugin>
Q_IMPORT_QML_PLUGIN(Orvane_GridloomPlugin)
#endif

namespace {

// The wall clock (CLOCK_REALTIME on Linux, the system time under Wine) in ns since the epoch.
double nowNanoseconds() {
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count());
}

double millisecondsSinceLaunch() {
    const double t0 = qEnvironmentVariable("BENCH_T0_NS").toDouble();
    return (nowNanoseconds() - t0) / 1e6;
}

// The /proc figures exist on Linux only; the Windows build measures the first frame alone.
double cpuMilliseconds() {
#ifdef Q_OS_WIN
    return -1;
#else
    // The CPU time of all the process's threads, to the nanosecond (the utime and stime of
    // /proc/self/stat count whole 10 ms ticks).
    timespec used{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) != 0) {
        return -1;
    }
    return double(used.tv_sec) * 1e3 + double(used.tv_nsec) / 1e6;
#endif
}

qint64 rssAnonKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("RssAnon:")) {
            return line.mid(8).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

void report(const char *name, double value) {
    std::printf("bench %s %.3f\n", name, value);
    std::fflush(stdout);
}

// The welcome screen's controller (the bare window has none).
QObject *welcomeController(QQuickWindow *window) {
#ifndef BENCH_BARE
    for (QObject *object : window->findChildren<QObject *>()) {
        if (qstrcmp(object->metaObject()->className(), "WelcomeScreenController") == 0) {
            return object;
        }
    }
#endif
    Q_UNUSED(window);
    return nullptr;
}

// Whether the screen shows its final state (the bare window has nothing to wait for).
bool finalState(QObject *controller) {
    return controller == nullptr || controller->property("mainArea").toInt() != 0; // 0: probing
}

bool finalState(QQuickWindow *window) {
#ifdef BENCH_BARE
    Q_UNUSED(window);
    return true;
#else
    QObject *controller = welcomeController(window);
    return controller != nullptr && finalState(controller);
#endif
}

// Calls onFrame(showsFinalState) on the render thread as each frame is swapped, the moment it
// is shown. Whether the frame shows the final state is read while the scene is synchronized with
// the items (the GUI thread waits meanwhile), so it is the state that this frame draws: a frame
// handled later on the GUI thread would be judged by a state that may have changed since.
template<typename OnFrame> void watchFrames(QQuickWindow *window, OnFrame onFrame) {
    QObject *controller = welcomeController(window);
    auto syncedFinal = std::make_shared<std::atomic<bool>>(false);
    QObject::connect(
        window, &QQuickWindow::afterSynchronizing, window,
        [controller, syncedFinal] { *syncedFinal = finalState(controller); }, Qt::DirectConnection);
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [syncedFinal, onFrame] { onFrame(syncedFinal->load()); }, Qt::DirectConnection);
}

void quitSoon() {
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

// Opens the screen measured idle: the control panel as the welcome screen's "Start" does, the
// Diagnostics screen as the header's "Diagnostics" button does (the bare window: nothing).
void openScreen(QQuickWindow *window, const QByteArray &screen) {
#ifdef BENCH_BARE
    Q_UNUSED(window);
    Q_UNUSED(screen);
#else
    bool opened = true;
    if (screen == "panel") {
        QObject *welcome = window->findChild<QObject *>(QStringLiteral("welcomeScreen"));
        opened = welcome != nullptr && QMetaObject::invokeMethod(welcome, "_handleStartClick");
    } else if (screen == "diagnostics") {
        opened = QMetaObject::invokeMethod(window, "openDiagnostics", Q_ARG(QVariant, 0));
    } else {
        opened = screen == "welcome";
    }
    if (!opened) {
        std::fprintf(stderr, "bench: the %s screen could not be opened\n", screen.constData());
        QCoreApplication::exit(2);
    }
#endif
}

void measureIdle(QQuickWindow *window, const QByteArray &screen) {
    const int seconds = qEnvironmentVariableIsSet("BENCH_IDLE_SECONDS")
                            ? qEnvironmentVariableIntValue("BENCH_IDLE_SECONDS")
                            : 60;
    auto frames = std::make_shared<int>(0);
    auto counting = std::make_shared<bool>(false);
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [frames, counting] {
        if (*counting) {
            ++*frames;
        }
    });
    auto *poll = new QTimer(window);
    QObject::connect(poll, &QTimer::timeout, window, [=] {
        if (!finalState(window)) {
            return;
        }
        poll->stop();
        openScreen(window, screen);
        // Let the screen settle (the control panel reads the status and checks the clock
        // when it is shown), then measure.
        QTimer::singleShot(5000, window, [=] {
            *counting = true;
            const double cpuBefore = cpuMilliseconds();
            QTimer::singleShot(seconds * 1000, window, [=] {
                report("idle-cpu-ms", cpuMilliseconds() - cpuBefore);
                report("idle-frames", double(*frames));
                QCoreApplication::exit(0);
            });
        });
    });
    poll->start(100);
}

void measure(QQmlApplicationEngine &engine) {
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (window == nullptr) {
        std::fprintf(stderr, "bench: no window\n");
        QCoreApplication::exit(2);
        return;
    }
    const QByteArray mode =
        qEnvironmentVariableIsEmpty("BENCH_MODE") ? "first-frame" : qgetenv("BENCH_MODE");
    if (mode == "first-frame" || mode == "final-state") {
        const bool waitForFinal = mode == "final-state";
        auto done = std::make_shared<std::atomic<bool>>(false);
        watchFrames(window, [waitForFinal, done](bool showsFinal) {
            if ((waitForFinal && !showsFinal) || done->exchange(true)) {
                return;
            }
            const double now = nowNanoseconds();
            report(waitForFinal ? "final-state-ms" : "first-frame-ms", millisecondsSinceLaunch());
            if (!waitForFinal) {
                report("first-frame-epoch-ms", now / 1e6);
            }
            quitSoon();
        });
    } else if (mode == "three-seconds") {
        // Frames drawn after the one that first shows the final state: none while nothing
        // changes.
        auto framesAfterFinal = std::make_shared<std::atomic<int>>(-1);
        watchFrames(window, [framesAfterFinal](bool showsFinal) {
            if (*framesAfterFinal >= 0) {
                ++*framesAfterFinal;
            } else if (showsFinal) {
                *framesAfterFinal = 0;
            }
        });
        const int left = qMax(0, int(3000 - millisecondsSinceLaunch()));
        QTimer::singleShot(left, qApp, [framesAfterFinal] {
            report("cpu-ms", cpuMilliseconds());
            report("rss-anon-kib", double(rssAnonKiB()));
            report("frames-after-final", double(framesAfterFinal->load()));
            QCoreApplication::exit(0);
        });
    } else if (mode.startsWith("idle-")) {
        measureIdle(window, mode.mid(5));
    }
}
} // namespace

int main(int argc, char *argv[]) {
#ifdef BENCH_BARE
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication application(argc, argv);
    QQmlApplicationEngine engine;
    const QList<QByteArray> size = qgetenv("BENCH_BARE_SIZE").split('x');
    if (size.size() == 2) {
        engine.setInitialProperties({{QStringLiteral("width"), size[0].toInt()},
                                     {QStringLiteral("height"), size[1].toInt()}});
    }
    engine.load(QUrl(QStringLiteral("qrc:/bench/Bare.qml")));
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    measure(engine);
    return QGuiApplication::exec();
#else
    return application::run(argc, argv, measure);
#endif
}
