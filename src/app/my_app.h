#pragma once

class QGuiApplication;
class QQmlApplicationEngine;

// MyApp: the application object's fixed settings and its one window.
namespace my_app {

// Settings that must be in place before the QGuiApplication exists.
void prepareProcess();

// Names the application, fixes the locale (English, United States) and the Material style.
void configure(QGuiApplication &application);

// Registers the platform facilities and opens the window with the welcome screen. Returns
// false when the window could not be created.
bool open(QQmlApplicationEngine &engine);

} // namespace my_app
