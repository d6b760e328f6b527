/*
 * Runs a clock check on several triggers and turns its last result into the texts and colour of a
 * notice. All triggers meet in _refresh(), where _checking lets one check run at a time. That
 * coroutine draws once as the check starts and once as it ends, then hands the result to the
 * owner's handler and to the signal. The getters derive everything from _result and _checking, so
 * a single drawn signal updates them all.
 */
#include "clock_notice.h"

#include <QGuiApplication>
#include <QPointer>

#include <utility>

ClockNoticeController::ClockNoticeController(QObject *parent)
    : ClockNoticeController(&ClockCheckService::checkRunning, OnResult(), parent) {}

ClockNoticeController::ClockNoticeController(Check check, OnResult onResult, QObject *parent)
    : ScreenController(parent), _check(std::move(check)), _onResult(std::move(onResult)) {
    _timer.setInterval(defaultRefreshInterval);
    connect(&_timer, &QTimer::timeout, this, [this] { _refresh(); });
}

ClockNoticeController::~ClockNoticeController() {
    // Called here while this class's _whenClosed() can still be reached; from a base destructor,
    // the virtual call would no longer find it.
    closed();
}

const ClockCheckResult &ClockNoticeController::checkFailedResult() {
    static const ClockCheckResult result(
        QStringLiteral("unverified"),
        QStringLiteral("Unable to verify the node clock. Check WSL and your network connection, "
                       "then retry."));
    return result;
}

QString ClockNoticeController::state() const {
    return _result ? _result->state() : QString();
}

ClockNoticeController::Tone ClockNoticeController::tone() const {
    // An idle result counts like no result at all, so it is grey rather than amber, although a
    // result is present.
    if (!_result || _result->state() == u"idle") {
        return Tone::BlueGrey;
    }
    return _result->isHealthy() ? Tone::Green : Tone::Amber;
}

QString ClockNoticeController::title() const {
    if (!_result) {
        return QStringLiteral("Checking node clock\u2026");
    }
    const QString &state = _result->state();
    if (state == u"ok") {
        return QStringLiteral("Node clock verified");
    }
    if (state == u"idle") {
        return QStringLiteral("Node clock not checked");
    }
    if (state == u"skewed") {
        return QStringLiteral("Check your system time");
    }
    // Every other state ends here, among them "unverified", which checkFailedResult() uses when a
    // check throws.
    return QStringLiteral("Node clock verification unavailable");
}

bool ClockNoticeController::showsDetails() const {
    return _result && !_result->isHealthy();
}

QString ClockNoticeController::message() const {
    return showsDetails() ? _result->runningMessage() : QString();
}

QString ClockNoticeController::note() const {
    return QStringLiteral(
        "New connections require a verified clock. This check does not stop running jobs.");
}

QString ClockNoticeController::buttonText() const {
    return _checking ? QStringLiteral("Checking\u2026") : QStringLiteral("Check again");
}

int ClockNoticeController::refreshInterval() const {
    return _timer.interval();
}

void ClockNoticeController::setRefreshInterval(int milliseconds) {
    if (milliseconds != _timer.interval()) {
        // On a running timer this also restarts the wait, so the next tick comes a full new period
        // from now.
        _timer.setInterval(milliseconds);
        Q_EMIT refreshIntervalChanged();
    }
}

void ClockNoticeController::shown() {
    if (_everShown || isClosed()) {
        return; // shown once; a closed notice stays closed
    }
    _everShown = true;
    Q_EMIT isShownChanged();
    if (qGuiApp) {
        _lifecycle = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                             &ClockNoticeController::_applicationStateChanged);
    }
    // A node start or stop has ended: check once at once rather than show "paused" until the
    // next tick. Queued, so that the check starts after the operation has finished its step.
    _resumed = connect(ClockCheckService::monitoring(), &ClockMonitoring::resumed, this,
                       &ClockNoticeController::checkAgain, Qt::QueuedConnection);
    // The timer's first tick comes only after a whole interval, so the first check is started by
    // hand.
    _refresh();
    _timer.start();
}

void ClockNoticeController::_whenClosed() {
    _timer.stop();
    disconnect(_lifecycle);
    disconnect(_resumed);
    // A notice closed before it was ever shown had isShown() false all along, so there is no
    // change to tell.
    if (_everShown) {
        Q_EMIT isShownChanged();
    }
}

void ClockNoticeController::checkAgain() {
    // A queued resumed call can still arrive after the notice has closed; it ends here.
    if (isShown()) {
        _refresh();
    }
}

void ClockNoticeController::_applicationStateChanged(Qt::ApplicationState state) {
    // Only the return to the foreground counts.
    if (state == Qt::ApplicationActive) {
        _refresh();
    }
}

QCoro::Task<> ClockNoticeController::_refresh() {
    if (_checking) {
        co_return; // dropped, not queued
    }
    // Set before the first suspension, so a trigger that arrives while the check is awaited sees
    // it and is dropped.
    _checking = true;
    _draw();

    std::optional<ClockCheckResult> result;
    try {
        const Check check = _check; // this notice may be gone when the check ends
        result = co_await _whileShown(check());
        // The notice may already be destroyed on this path, so no member is touched, not even
        // _checking.
        if (!result) {
            co_return; // closed meanwhile: the result goes unseen
        }
    } catch (...) {
        // shown as the notice's own result below
    }
    // An exception leaves result empty and becomes the failed result, so _result holds a value
    // from here on.
    _result = result ? *result : checkFailedResult();
    _checking = false;
    _draw();

    // A copy, because the handler may destroy the notice and _result with it, while the signal
    // below still needs the same result.
    const ClockCheckResult shownResult = *_result;
    QPointer<ClockNoticeController> self(this); // the owner's handler may destroy the notice
    if (_onResult) {
        try {
            _onResult(shownResult);
        } catch (...) {
            // the owner's handler must not end the application
        }
    }
    if (self) {
        Q_EMIT resultShown(shownResult);
    }
}

void ClockNoticeController::_draw() {
    ++_drawings;
    Q_EMIT drawn();
}
