// The application with the demo's screenshot hook, for hosts without a display: the same entry as
// the product, plus ORVANE_SCREENSHOT=<file.png>, which saves the window to that file after
// ORVANE_SCREENSHOT_DELAY_MS (default 4000) and quits.
#include "app/application.h"

#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickWindow>
#include <QTimer>

Q_IMPORT_QML_PLUGIN(Orvane_GridloomPlugin)

namespace {

void scheduleScreenshot(QQmlApplicationEngine &engine) {
    const QString path = qEnvironmentVariable("ORVANE_SCREENSHOT");
    if (path.isEmpty()) {
        return;
    }
    bool ok = false;
    int delay = qEnvironmentVariableIntValue("ORVANE_SCREENSHOT_DELAY_MS", &ok);
    if (!ok) {
        delay = 4000;
    }
    QTimer::singleShot(delay, &engine, [&engine, path] {
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
        const bool saved = window && window->grabWindow().save(path);
        if (!saved) {
            qWarning("Could not save a screenshot to %s", qPrintable(path));
        }
        QCoreApplication::exit(saved ? 0 : 1);
    });
}

} // namespace

int main(int argc, char *argv[]) {
    return application::run(argc, argv, scheduleScreenshot);
}
