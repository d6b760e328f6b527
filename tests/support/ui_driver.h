#pragma once

// Drives the real application window in tests and in the demo: finds items by object name,
// clicks them, reads texts and accessible names, saves screenshots, and holds Qt Quick's
// animations where a test decides what happens before a transition ends.

#include <QAccessible>
#include <QAnimationDriver>
#include <QBasicTimer>
#include <QElapsedTimer>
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
    // Double-clicks the target at a point of its own.
    void doubleClick(QQuickItem *target, QPointF at) const;
    // Waits until the named item is shown and enabled, then clicks it.
    bool press(const QString &name, int timeoutMs);

    bool saveScreenshot(const QString &dir, const QString &name) const;
    // In a test: saves a screenshot into $ORVANE_SCREENSHOT_DIR when it is set (the test fails
    // when it cannot).
    void screenshot(const QString &name) const;

    // Waits until a mouse event lands where the items are shown, in the active window.
    void _readyForTheMouse() const;
};

// Qt Quick's animations on a clock that a test can hold. Installed, it drives the animations of
// this (the GUI) thread as Qt's own default does, from a 16 ms timer, but while it is held their
// time stands still: a StackView's transition stays where it is until the test releases the
// clock, so that the test, not the machine's load, decides what happens before it ends. It works
// where Qt Quick runs its animations on the GUI thread (the offscreen platform's software render
// loop, the basic render loop); isRunning() tells whether it drives an animation now.
class AnimationClock : public QAnimationDriver {
public:
    AnimationClock();
    ~AnimationClock() override;
    AnimationClock(const AnimationClock &) = delete;
    AnimationClock &operator=(const AnimationClock &) = delete;

    void hold();
    void release();
    bool isHeld() const { return _held; }

    qint64 elapsed() const override;

protected:
    void start() override;
    void stop() override;
    void timerEvent(QTimerEvent *event) override;

private:
    QElapsedTimer _clock; // real time since the animations started
    QBasicTimer _ticks;
    bool _held = false;
    qint64 _heldSince = 0; // real time when the hold began
    qint64 _heldFor = 0;   // real time of the holds that have ended
};

} // namespace ui_driver
