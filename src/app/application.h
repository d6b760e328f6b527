#pragma once

#include <functional>

class QQmlApplicationEngine;

namespace platform {
class SingleInstance;
}

// The application shell: its fixed settings and its one window.
namespace application {

// Runs the application: names it, fixes the locale (English, United States) and the Material
// style, checks the platform facilities and opens the window with the welcome screen. `opened`,
// when given, is called once the window exists (the demo and the benchmarks hook in there).
// Returns the exit code.
int run(int &argc, char **argv,
        const std::function<void(QQmlApplicationEngine &)> &opened = nullptr);

// The same steps, for tests that own their QGuiApplication: settings that must be in place
// before the QGuiApplication exists, then the application's names and locale, then the window.
void prepareProcess();
void configure();
bool open(QQmlApplicationEngine &engine);

// The window of this, the first copy of the program, comes to the front (shown again if it was
// minimized, raised and activated) each time a later copy asks for it.
void bringToFrontOnRequest(platform::SingleInstance &instance, QQmlApplicationEngine &engine);

} // namespace application
