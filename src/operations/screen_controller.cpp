/*
 * Keeps one screen's error text and its list of followed operations, mirroring each list entry in
 * the operation's own follower list. Closing and destruction both drop every follow, and closing
 * also makes later _follow() calls do nothing. A failure that passes through _whileShown() leaves
 * a command id in _failedSince, which the next error message uses to look up the failed command.
 */
#include "screen_controller.h"

#include "platform/text_error.h"

#include <utility>

ScreenController::ScreenController(QObject *parent) : QObject(parent) {}

ScreenController::~ScreenController() {
    _unfollowAll();
}

void ScreenController::closed() {
    if (_closed) {
        return;
    }
    // Set before the rest, so a nested call of closed() returns at once and _whenClosed() runs a
    // single time.
    _closed = true;
    _unfollowAll();
    _whenClosed();
}

void ScreenController::_follow(Operation *operation) {
    if (!operation || _closed || _followed.contains(operation)) {
        return;
    }
    _followed.append(operation);
    operation->follow(this);
}

void ScreenController::_unfollow(Operation *operation) {
    if (operation && _followed.removeAll(operation) > 0) {
        operation->unfollow(this);
    }
}

void ScreenController::_unfollowAll() {
    // The member is emptied first, so the loop walks its own list even if unfollow() leads back
    // into this controller.
    for (const QPointer<Operation> &operation : std::exchange(_followed, {})) {
        if (operation) {
            operation->unfollow(this);
        }
    }
}

QString ScreenController::currentErrorText() {
    try {
        // Rethrows the exception being handled to sort it by type; with none being handled, the
        // program terminates.
        throw;
    } catch (const TextError &error) {
        return error.text();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

namespace {

std::optional<ScreenController::ShownError> &shownError() {
    static std::optional<ScreenController::ShownError> error;
    return error;
}

} // namespace

std::optional<ScreenController::ShownError> ScreenController::lastShownError() {
    return shownError();
}

void ScreenController::_setErrorMessage(std::optional<QString> text) {
    // Taken even when the text proves unchanged, so that a later, unrelated error does not inherit
    // this id.
    const std::optional<quint64> since = std::exchange(_failedSince, std::nullopt);
    _setErrorMessage(std::move(text), since);
}

void ScreenController::_setErrorMessage(std::optional<QString> text,
                                        std::optional<quint64> commandsSince) {
    _failedSince.reset();
    if (text == _errorMessage) {
        return;
    }
    _errorMessage = std::move(text);
    _failedCommandId = 0;
    if (_errorMessage) {
        if (commandsSince) {
            if (const platform::CommandEntry *failed =
                    platform::CommandRecord::instance()->lastFailedSince(*commandsSince)) {
                _failedCommandId = int(failed->id);
            }
        }
        shownError() = ShownError{*_errorMessage, QDateTime::currentDateTime(), _failedCommandId};
    }
    Q_EMIT errorMessageChanged();
}
