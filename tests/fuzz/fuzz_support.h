#pragma once

// Helpers shared by the fuzz targets: turning the fuzzer's bytes into values, and stopping with
// a readable report when a property does not hold.

#include <QByteArray>
#include <QDebug>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline QByteArray bytes(const uint8_t *data, size_t size) {
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// The input read as UTF-8 (malformed sequences become U+FFFD).
inline QString text(const uint8_t *data, size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
}

// The input split at its first byte 0xFF into two UTF-8 texts (the second empty without one).
inline std::pair<QString, QString> twoTexts(const uint8_t *data, size_t size) {
    const QByteArray all = bytes(data, size);
    const qsizetype cut = all.indexOf('\xff');
    if (cut < 0) {
        return {QString::fromUtf8(all), QString()};
    }
    return {QString::fromUtf8(all.left(cut)), QString::fromUtf8(all.mid(cut + 1))};
}

// A readable form of a text: every character outside printable ASCII as \u{...}.
inline QString shown(const QString &value) {
    QString out;
    for (const QChar c : value) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f && c != QLatin1Char('\\')) {
            out += c;
        } else {
            out += QStringLiteral("\\u{%1}").arg(c.unicode(), 0, 16);
        }
    }
    return QLatin1Char('[') + out + QLatin1Char(']');
}

inline QString shown(const QStringList &values) {
    QStringList parts;
    for (const QString &value : values) {
        parts << shown(value);
    }
    return QLatin1Char('(') + parts.join(QLatin1Char(',')) + QLatin1Char(')');
}

[[noreturn]] inline void fail(const char *property, const QString &details) {
    std::fprintf(stderr, "PROPERTY FAILED: %s\n%s\n", property, qUtf8Printable(details));
    std::abort();
}

} // namespace fuzz

#define FUZZ_CHECK(condition, details)                                                             \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            ::fuzz::fail(#condition, (details));                                                   \
        }                                                                                          \
    } while (false)
