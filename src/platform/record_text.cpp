/*
 * Turns text values, times and sizes into display text for a record. The escaping splits a value
 * into code points, then walks them once, looking one point ahead at each backslash. One character
 * test decides both what is replaced and, in part, which backslashes are doubled, so the two stay
 * in step.
 */
#include "record_text.h"

#include <QList>

namespace platform {

namespace {

bool isEscaped(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x200E ||
           c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
           c == 0xFEFF || (c >= 0xD800 && c <= 0xDFFF);
}

// Whether a backslash followed by c would read as the start of an escape.
bool startsEscape(char32_t c) {
    // An escaped character counts too, since its own output begins with a backslash that would
    // otherwise pair with the one before it.
    return c == u'n' || c == u'r' || c == u't' || c == u'x' || c == u'u' || c == u'\\' ||
           isEscaped(c);
}

QString escapeOne(char32_t c) {
    switch (c) {
    case u'\n':
        return QStringLiteral("\\n");
    case u'\r':
        return QStringLiteral("\\r");
    case u'\t':
        return QStringLiteral("\\t");
    default:
        break;
    }
    // Padding to two digits, as in \x07, keeps a following hexadecimal digit out of the escape;
    // the braces below do the same for longer values.
    if (c <= 0xFF) {
        return QStringLiteral("\\x") +
               QString::number(uint(c), 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
    return QStringLiteral("\\u{%1}").arg(QString::number(uint(c), 16).toUpper());
}

// The code points of a text, a lone surrogate as itself.
QList<char32_t> codePoints(QStringView text) {
    QList<char32_t> points;
    points.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            points << QChar::surrogateToUcs4(c, text[i + 1]);
            ++i;
        } else {
            points << c.unicode();
        }
    }
    return points;
}

} // namespace

QString escapeForRecord(QStringView value) {
    const QList<char32_t> points = codePoints(value);
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < points.size(); ++i) {
        const char32_t c = points[i];
        if (c == u'\\') {
            // C:\new becomes C:\\new, while C:\Users and a final backslash stay as they are. Two
            // backslashes before U become three: only the first has a backslash after it.
            out += (i + 1 < points.size() && startsEscape(points[i + 1])) ? QStringLiteral("\\\\")
                                                                          : QStringLiteral("\\");
        } else if (isEscaped(c)) {
            out += escapeOne(c);
        } else {
            out += QString::fromUcs4(&c, 1);
        }
    }
    return out;
}

// An invalid time gives an empty string.
QString logTime(const QDateTime &time) {
    return time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

QString sizeText(qint64 bytes) {
    return bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(bytes);
}

} // namespace platform
