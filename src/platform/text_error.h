#pragma once

#include <QString>

#include <exception>

// The one error type of the application: a failure that carries a text for the user.
// Each layer that catches a TextError and raises its own puts its prefix in front, so
// texts nest ("Failed to get latest Ubuntu version: Failed to list WSL distributions: ...").
class TextError : public std::exception {
public:
    explicit TextError(QString text) : _text(std::move(text)), _utf8(_text.toUtf8()) {}

    const QString &text() const noexcept { return _text; }
    const char *what() const noexcept override { return _utf8.constData(); }

    // A new error whose text is prefix followed by this error's text.
    TextError prefixed(const QString &prefix) const { return TextError(prefix + _text); }

private:
    QString _text;
    QByteArray _utf8;
};
