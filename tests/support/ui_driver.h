#pragma once

// Drives the real application window in tests and in the demo: finds items by object name,
// clicks them, reads accessible names and saves screenshots.

#include "app/application.h"

#include <QAccessible>
#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

namespace ui_driver {

inline QQuickItem *findItem(QQuickItem *root, const QString &objectName) {
    if (!root) {
        return nullptr;
    }
    if (root->objectName() == objectName) {
        return root;
    }
    const QList<QQuickItem *> children = root->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findItem(child, objectName)) {
            return found;
        }
    }
    return nullptr;
}

// Whether the item is shown: it and all its ancestors are visible.
inline bool shown(QQuickItem *item) {
    return item && item->isVisible() && item->opacity() > 0;
}

inline QString accessibleName(QQuickItem *item) {
    QAccessibleInterface *accessible = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

// One running application: its engine and window.
struct App {
    std::unique_ptr<QQmlApplicationEngine> ownEngine;
    QQuickWindow *window = nullptr;

    // Opens the application's window with an engine of its own.
    bool open() {
        ownEngine = std::make_unique<QQmlApplicationEngine>();
        return application::open(*ownEngine) && attach(*ownEngine);
    }
    // Drives the window that engine has opened.
    bool attach(QQmlApplicationEngine &engine) {
        window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
        if (!window || !QTest::qWaitForWindowExposed(window)) {
            return false;
        }
        window->requestActivate();
        return QTest::qWaitForWindowActive(window);
    }
    QQuickItem *item(const QString &name) const { return findItem(window->contentItem(), name); }
    QObject *stack() const { return item(QStringLiteral("screenStack")); }
    int depth() const { return stack()->property("depth").toInt(); }
    // The screen on top of the stack (also while its transition runs).
    QQuickItem *currentScreen() const {
        return stack()->property("currentItem").value<QQuickItem *>();
    }
    // The object name of the screen on top of the stack, once its transition has ended.
    QString topScreen() const {
        QQuickItem *current = currentScreen();
        const bool busy = stack()->property("busy").toBool();
        return current && !busy ? current->objectName() : QString();
    }
    // An item of the screen on top of the stack.
    QQuickItem *onScreen(const QString &name) const { return findItem(currentScreen(), name); }
    void click(QQuickItem *target, Qt::MouseButton button = Qt::LeftButton) const {
        const QPointF centre =
            target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window, button, Qt::NoModifier, centre.toPoint());
    }
    bool saveScreenshot(const QString &dir, const QString &name) const {
        QDir().mkpath(dir);
        return window->grabWindow().save(QDir(dir).filePath(name));
    }
};

} // namespace ui_driver
