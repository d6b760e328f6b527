#pragma once

// Drives the real application window in tests and in the demo: finds items by object name,
// clicks them, reads texts and accessible names and saves screenshots.

#include <QAccessible>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

#include <memory>

namespace ui_driver {

// The first item by that object name in the tree below root (root included), depth first.
QQuickItem *findItem(QQuickItem *root, const QString &objectName);

// Whether the item is shown: it and all its ancestors are visible and not fully transparent.
bool shown(QQuickItem *item);

// What a screen reader reads of the item: its accessible name, or another of its texts.
QString accessibleText(QObject *item, QAccessible::Text text);
QString accessibleName(QObject *item);

// The item's "text" property ("" without an item).
QString text(QQuickItem *item);

// One running application: its engine and window.
struct App {
    std::unique_ptr<QQmlApplicationEngine> ownEngine;
    QQuickWindow *window = nullptr;

    // Opens the application's window with an engine of its own.
    bool open();
    // Drives the window that engine has opened.
    bool attach(QQmlApplicationEngine &engine);

    // An item of the screen on top of the stack, else of the whole window (dialogs live in its
    // overlay).
    QQuickItem *item(const QString &name) const;
    QObject *stack() const;
    int depth() const;
    // The screen on top of the stack (also while its transition runs).
    QQuickItem *currentScreen() const;
    // The object name of the screen on top of the stack, once its transition has ended.
    QString topScreen() const;
    // An item of the screen on top of the stack.
    QQuickItem *onScreen(const QString &name) const;
    // The controller of the screen on top of the stack.
    QObject *screenController() const;

    void click(QQuickItem *target, Qt::MouseButton button = Qt::LeftButton) const;
    // Waits until the named item is shown and enabled, then clicks it.
    bool press(const QString &name, int timeoutMs);

    bool saveScreenshot(const QString &dir, const QString &name) const;
    // In a test: saves a screenshot into $ORVANE_SCREENSHOT_DIR when it is set (the test fails
    // when it cannot).
    void screenshot(const QString &name) const;
};

} // namespace ui_driver
