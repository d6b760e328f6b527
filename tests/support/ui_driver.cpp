/*
 * Finds, checks and clicks items of a Qt Quick window, and runs its animations on a clock that can
 * be stopped. App::open() or attach() must succeed first, since the other App methods use the
 * window pointer it sets. Lookups start from the item named screenStack, whose current item is the
 * screen on top, and clicks wait for layout and window activation before they compute a position.
 * AnimationClock subtracts the time spent on hold from real time, so its ticks continue while the
 * animations see no progress.
 */
#include "ui_driver.h"

#include "app/application.h"

#include <QDir>
#include <QTest>
#include <QTimerEvent>
#include <QtQuickTest/quicktest.h>

namespace ui_driver {

// A null root gives null, so a caller can pass on a missing screen unchecked.
QQuickItem *findItem(QQuickItem *root, const QString &objectName) {
    if (!root) {
        return nullptr;
    }
    if (root->objectName() == objectName) {
        return root;
    }
    // These are the visual children, which can differ from the QObject children.
    const QList<QQuickItem *> children = root->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findItem(child, objectName)) {
            return found;
        }
    }
    return nullptr;
}

bool shown(QQuickItem *item) {
    // opacity() is the item's own value, not multiplied by its parents', so a transparent ancestor
    // shows up only on the way to the root. A null item skips the loop and counts as not shown.
    for (QQuickItem *i = item; i; i = i->parentItem()) {
        if (!i->isVisible() || i->opacity() <= 0) {
            return false;
        }
    }
    return item != nullptr;
}

QString accessibleText(QObject *item, QAccessible::Text text) {
    QAccessibleInterface *accessible = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return accessible ? accessible->text(text) : QString();
}

QString accessibleName(QObject *item) {
    return accessibleText(item, QAccessible::Name);
}

QString text(QQuickItem *item) {
    return item ? item->property("text").toString() : QString();
}

bool App::open() {
    ownEngine = std::make_unique<QQmlApplicationEngine>();
    // attach() runs only when the application has opened. The engine is kept in ownEngine because
    // the window belongs to it.
    return application::open(*ownEngine) && attach(*ownEngine);
}

bool App::attach(QQmlApplicationEngine &engine) {
    // Without a root object, or with one that is not a QQuickWindow, this is null and attach()
    // fails.
    window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window || !QTest::qWaitForWindowExposed(window)) {
        return false;
    }
    window->requestActivate();
    return QTest::qWaitForWindowActive(window);
}

QQuickItem *App::item(const QString &name) const {
    // Screens lower in the stack can hold an item of the same name, so the top screen is searched
    // before the whole window.
    if (QQuickItem *found = onScreen(name)) {
        return found;
    }
    return findItem(window->contentItem(), name);
}

QObject *App::stack() const {
    return findItem(window->contentItem(), QStringLiteral("screenStack"));
}

int App::depth() const {
    // The window must already hold the screenStack item: the result of stack() is used directly
    // here.
    return stack()->property("depth").toInt();
}

QQuickItem *App::currentScreen() const {
    return stack()->property("currentItem").value<QQuickItem *>();
}

QString App::topScreen() const {
    QQuickItem *current = currentScreen();
    const bool busy = stack()->property("busy").toBool();
    // An empty name during a transition lets a test poll until the expected screen has settled.
    return current && !busy ? current->objectName() : QString();
}

QQuickItem *App::onScreen(const QString &name) const {
    return findItem(currentScreen(), name);
}

QObject *App::screenController() const {
    QQuickItem *screen = currentScreen();
    return screen ? screen->property("controller").value<QObject *>() : nullptr;
}

void App::_readyForTheMouse() const {
    // Where the item is once its layouts have placed it: an item just shown, or one that an
    // item just shown above it has moved, is placed at the window's next polish. And the window
    // is the active one, as the user's window is when they click: items hold the keyboard focus
    // only in an active window.
    QQuickTest::qWaitForPolish(window);
    if (!window->isActive()) {
        qInfo() << "the window was not active before a click; activating it";
        window->requestActivate();
        // A failed activation is only logged, and the click still goes ahead.
        if (!QTest::qWaitForWindowActive(window)) {
            qInfo() << "the window could not be activated";
        }
    }
}

void App::click(QQuickItem *target, Qt::MouseButton button) const {
    _readyForTheMouse();
    // Computed after the wait, as polishing can move the item. For a 100 by 40 item the point is
    // (50, 20) in its own coordinates, then mapped to the scene.
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(window, button, Qt::NoModifier, centre.toPoint());
}

void App::doubleClick(QQuickItem *target, QPointF at) const {
    _readyForTheMouse();
    QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, target->mapToScene(at).toPoint());
}

bool App::press(const QString &name, int timeoutMs) {
    QQuickItem *target = nullptr;
    if (!QTest::qWaitFor(
            [&] {
                // Looked up again at each poll, because the item may be created or replaced while
                // waiting. shown() rejects null before isEnabled() is called.
                target = item(name);
                return shown(target) && target->isEnabled();
            },
            timeoutMs)) {
        return false;
    }
    click(target);
    return true;
}

bool App::saveScreenshot(const QString &dir, const QString &name) const {
    QDir().mkpath(dir);
    return window->grabWindow().save(QDir(dir).filePath(name));
}

void App::screenshot(const QString &name) const {
    const QString dir = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QVERIFY2(saveScreenshot(dir, name), qPrintable(name));
    }
}

AnimationClock::AnimationClock() {
    install();
}

AnimationClock::~AnimationClock() {
    uninstall();
}

void AnimationClock::hold() {
    if (!_held) {
        _held = true;
        // A second hold() changes nothing, so the first start time counts. Before the animations
        // start there is no real time yet, hence 0.
        _heldSince = _clock.isValid() ? _clock.elapsed() : 0;
    }
}

void AnimationClock::release() {
    if (_held) {
        _held = false;
        // Held at 100 ms and released at 250 ms adds 150, so at 300 ms elapsed() gives 150 and the
        // animations go on without a jump.
        _heldFor += (_clock.isValid() ? _clock.elapsed() : 0) - _heldSince;
    }
}

qint64 AnimationClock::elapsed() const {
    if (!_clock.isValid()) {
        return 0;
    }
    const qint64 now = _clock.elapsed();
    // While held, now cancels out and leaves _heldSince - _heldFor, a constant: held at 100 with
    // no earlier holds, at 180 it gives 180 - 0 - 80 = 100.
    return now - _heldFor - (_held ? now - _heldSince : 0);
}

void AnimationClock::start() {
    // each run of the animations starts at 0, as with Qt's own driver
    _clock.start();
    // _held is left as it is, so a clock held before the start keeps the new run at 0 until
    // release().
    _heldFor = 0;
    _heldSince = 0;
    _ticks.start(16, Qt::PreciseTimer, this);
    QAnimationDriver::start();
}

void AnimationClock::stop() {
    _ticks.stop();
    QAnimationDriver::stop();
    // An invalid clock makes elapsed() return 0 until the next start().
    _clock.invalidate();
}

void AnimationClock::timerEvent(QTimerEvent *event) {
    if (event->timerId() == _ticks.timerId()) {
        // Ticks arrive during a hold too; advance() then finds the same elapsed() as before.
        advance();
    } else {
        QAnimationDriver::timerEvent(event);
    }
}

} // namespace ui_driver
