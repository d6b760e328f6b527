/*
 * Describes one fault of a simulated tool as a JSON object built up by chained calls. The
 * constructor stores the tool's name; the setters that follow store one value each under a fixed
 * key and return the same object, except that missing() sets a flag kept outside the JSON. Output
 * that is not UTF-8 is turned into bytes first and stored as Base64. selects() reads the tool and
 * argument keys back to decide whether a logged call matches.
 */
#include "simhost.h"

#include <QJsonArray>

namespace {

QByteArray encoded(const QString &text, SimHost::Fault::Encoding encoding) {
    if (encoding == SimHost::Fault::Encoding::Utf8) {
        return text.toUtf8();
    }
    QByteArray bytes;
    for (const QChar c : text) {
        // UTF-16 with the low byte first and no byte order mark: U+20AC becomes AC 20. A character
        // beyond U+FFFF is two QChars, so it gives four bytes.
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

} // namespace

SimHost::Fault::Fault(const QString &tool) {
    _json[QStringLiteral("tool")] = tool;
}

SimHost::Fault &SimHost::Fault::args(const QStringList &args) {
    _json[QStringLiteral("args")] = QJsonArray::fromStringList(args);
    return *this;
}

SimHost::Fault &SimHost::Fault::argsPrefix(const QStringList &prefix) {
    _json[QStringLiteral("argsPrefix")] = QJsonArray::fromStringList(prefix);
    return *this;
}

SimHost::Fault &SimHost::Fault::times(int count) {
    _json[QStringLiteral("times")] = count;
    return *this;
}

SimHost::Fault &SimHost::Fault::delayMs(int ms) {
    _json[QStringLiteral("delayMs")] = ms;
    return *this;
}

SimHost::Fault &SimHost::Fault::hang() {
    _json[QStringLiteral("hang")] = true;
    return *this;
}

SimHost::Fault &SimHost::Fault::leavesProcess() {
    _json[QStringLiteral("leavesProcess")] = true;
    return *this;
}

SimHost::Fault &SimHost::Fault::crash() {
    _json[QStringLiteral("crash")] = true;
    return *this;
}

SimHost::Fault &SimHost::Fault::flood(qint64 bytes) {
    _json[QStringLiteral("floodBytes")] = bytes;
    return *this;
}

SimHost::Fault &SimHost::Fault::exitCode(int code) {
    _json[QStringLiteral("exitCode")] = code;
    return *this;
}

SimHost::Fault &SimHost::Fault::standardOutput(const QString &text, Encoding encoding) {
    if (encoding == Encoding::Utf8) {
        _json[QStringLiteral("stdout")] = text;
        return *this;
    }
    // A JSON string holds text, not arbitrary bytes, so the encoded form goes under the separate
    // Base64 key.
    return standardOutputBytes(encoded(text, encoding));
}

SimHost::Fault &SimHost::Fault::standardOutputBytes(const QByteArray &bytes) {
    _json[QStringLiteral("stdoutBase64")] = QString::fromLatin1(bytes.toBase64());
    return *this;
}

SimHost::Fault &SimHost::Fault::standardError(const QString &text, Encoding encoding) {
    if (encoding == Encoding::Utf8) {
        _json[QStringLiteral("stderr")] = text;
        return *this;
    }
    return standardErrorBytes(encoded(text, encoding));
}

SimHost::Fault &SimHost::Fault::standardErrorBytes(const QByteArray &bytes) {
    _json[QStringLiteral("stderrBase64")] = QString::fromLatin1(bytes.toBase64());
    return *this;
}

SimHost::Fault &SimHost::Fault::missing() {
    _missing = true;
    return *this;
}

QString SimHost::Fault::tool() const {
    return _json.value(QStringLiteral("tool")).toString();
}

bool SimHost::Fault::selects(const SimLogEntry &entry) const {
    if (entry.tool != tool()) {
        return false;
    }
    // An exact list wins over a prefix when both are set. An empty exact list still counts as set
    // and matches only a call without arguments.
    if (_json.contains(QStringLiteral("args"))) {
        return entry.args == _json.value(QStringLiteral("args")).toVariant().toStringList();
    }
    // Without a prefix this list is empty, and so is mid(0, 0), so every call of the tool matches.
    // A call shorter than the prefix does not: {"a"} against the prefix {"a", "b"} compares {"a"}
    // with both entries.
    const QStringList prefix = _json.value(QStringLiteral("argsPrefix")).toVariant().toStringList();
    return entry.args.mid(0, prefix.size()) == prefix;
}
