#pragma once

#include "models/setup_step.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

// One run of the set-up wizard's five steps: their states, the error or restart notice, and the
// steps' work, which calls the services. The wizard's screen (SetupScreenController) shows a run
// while it is attached to it.
//
// A run outlives its screen while a service operation of it is under way: that operation is not
// stopped (a visible window that it opened stays open until it is done). A screen shown during
// that time attaches to the same run, so that pressing "Setup" again brings back the running
// wizard instead of starting a second set-up beside it. When the operation ends with no screen
// attached, the run shows nothing more, starts no further step and goes away. There is at most
// one run with an operation under way in the application.
class SetupRun : public QObject {
    Q_OBJECT

public:
    // The run with an operation under way and no screen attached, or null.
    static SetupRun *unattended();
    // A new run, its five steps pending, with the screen attached; begin() starts its first step.
    static SetupRun *create(QObject *screen);
    void begin();

    // Attaches a screen (replacing one that was attached) or detaches it. A run without a
    // screen and without an operation under way is deleted later.
    void attach(QObject *screen);
    void detach(QObject *screen);

    const QList<SetupStep> &steps() const { return _steps; }
    int currentStep() const { return _currentStep; }
    const std::optional<QString> &errorMessage() const { return _errorMessage; }
    // The command record's next id when the current step began: its commands have ids from it.
    quint64 stepStart() const { return _stepStart; }
    bool isBusy() const { return _busy; }

Q_SIGNALS:
    void stepsChanged();
    void currentStepChanged();
    void errorMessageChanged();
    // All steps have succeeded with a screen attached: the control panel takes its place.
    void handOverToGridLoomScreen();

private:
    SetupRun();
    ~SetupRun() override;

    void _setErrorMessage(std::optional<QString> text);
    void _endIfUnwatched();

    QCoro::Task<> _runCurrentStep();
    QCoro::Task<> _runHandler(int index);
    QCoro::Task<> _checkAndEnableWindowsFeatures();
    QCoro::Task<> _checkAndInstallWSL2();
    QCoro::Task<> _setUbuntuAsDefault();
    QCoro::Task<> _configureWSL();
    QCoro::Task<> _installGridLoom();
    void _stepSucceeded();

    // Awaits a service operation of the current step. Once it has ended, its result or error is
    // handed on only while a screen is attached; otherwise the run ends there and this yields
    // nothing (nullopt, or false): the caller must then touch nothing of the run. (Two
    // functions: g++ 12 miscompiles co_await and co_return in the branches of an if constexpr.)
    template<typename T> QCoro::Task<std::optional<T>> _whileWatched(QCoro::Task<T> task) {
        std::exception_ptr error;
        std::optional<T> value;
        _setBusy(true);
        try {
            value = co_await task;
        } catch (...) {
            error = std::current_exception();
        }
        _setBusy(false);
        if (!_screen) {
            _endIfUnwatched();
            co_return std::nullopt;
        }
        if (error) {
            std::rethrow_exception(error);
        }
        co_return value;
    }
    QCoro::Task<bool> _whileWatched(QCoro::Task<> task);
    void _setBusy(bool busy);

    QList<SetupStep> _steps;
    int _currentStep = 0;
    std::optional<QString> _errorMessage;
    QPointer<QObject> _screen;
    bool _busy = false;
    quint64 _stepStart = 0;
};
