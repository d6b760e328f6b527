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
        throw;
    } catch (const TextError &error) {
        return error.text();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

void ScreenController::_setErrorMessage(std::optional<QString> text) {
    if (text != _errorMessage) {
        _errorMessage = std::move(text);
        Q_EMIT errorMessageChanged();
    }
}
