/*
 * Gives screens a lasting closed state, error texts, and a wait whose outcome is dropped once the
 * screen is closed.
 */
#include "screen_controller.h"

#include "platform/text_error.h"

ScreenController::ScreenController(QObject *parent) : QObject(parent) {}

void ScreenController::closed() {
    if (_closed) {
        return;
    }
    _closed = true;
    _whenClosed();
}

QString ScreenController::currentErrorText() {
    try {
        // Rethrows the exception being handled to sort it by type, so this must be called from
        // within a catch block; elsewhere the bare throw ends the program.
        throw;
    } catch (const TextError &error) {
        return error.text();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QCoro::Task<bool> ScreenController::_awaitWhileShown(QPointer<ScreenController> screen,
                                                     QCoro::Task<> task,
                                                     std::function<bool()> stillWanted) {
    std::exception_ptr error;
    try {
        co_await task;
    } catch (...) {
        // Held back until the screen has been checked: a failure that nobody is shown yields false
        // instead of throwing.
        error = std::current_exception();
    }
    if (!_stillShown(screen, stillWanted)) {
        co_return false;
    }
    if (error) {
        std::rethrow_exception(error);
    }
    co_return true;
}

void ScreenController::_setErrorMessage(std::optional<QString> text) {
    if (text != _errorMessage) {
        _errorMessage = std::move(text);
        Q_EMIT errorMessageChanged();
    }
}
