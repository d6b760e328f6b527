/*
 * Converts, compares and prints values whose kind decides which field counts. The text form is the
 * common ground: equal falls back on it for text and objects, single joins it into lines, and
 * consoleText writes it for whatever is not an object. Nothing here changes its input, and a
 * failed property lookup gives $null instead of an error.
 */
#include "pwsh_value.h"

#include <QStringList>

namespace winsim::powershell {

QString Value::toString() const {
    switch (kind) {
    case Kind::Null:
        return {};
    case Kind::Bool:
        return flag ? u"True"_qs : u"False"_qs;
    case Kind::Number:
        return QString::number(number);
    case Kind::Text:
    case Kind::Object:
        break;
    }
    return text;
}

// Text counts by length alone, so "False" and "0" are both true; an object is true even without
// properties.
bool Value::truthy() const {
    switch (kind) {
    case Kind::Null:
        return false;
    case Kind::Bool:
        return flag;
    case Kind::Number:
        return number != 0;
    case Kind::Text:
        return !text.isEmpty();
    case Kind::Object:
        break;
    }
    return true;
}

Value member(const Value &value, const QString &name) {
    if (!value.isObject())
        return Value::null();
    for (auto it = value.object.begin(); it != value.object.end(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) != 0)
            continue;
        // The nested object's display text is the name as the caller spelled it, not the stored
        // key.
        if (it.value().isObject())
            return Value::objectOf(it.value().toObject(), name);
        if (it.value().isBool())
            return Value::boolean(it.value().toBool());
        if (it.value().isString())
            return Value::of(it.value().toString());
        if (it.value().isDouble())
            return Value::numeric(it.value().toDouble());
        return Value::null();
    }
    return Value::null();
}

// The order of operands matters: 5 against "5.0" compares as numbers and is equal, while "5.0"
// against 5 compares "5.0" with "5" and is not.
bool equal(const Value &left, const Value &right) {
    switch (left.kind) {
    case Value::Kind::Null:
        return right.isNull();
    case Value::Kind::Bool:
        return left.flag == right.truthy();
    case Value::Kind::Number:
        return right.toString().toDouble() == left.number;
    case Value::Kind::Text:
    case Value::Kind::Object:
        break;
    }
    // $null converts to empty text, so without this test an empty string would equal it.
    if (right.isNull())
        return false;
    return left.toString().compare(right.toString(), Qt::CaseInsensitive) == 0;
}

Value single(const QList<Value> &values) {
    if (values.isEmpty())
        return Value::null();
    if (values.size() == 1)
        return values.first();
    // An object adds only its display text here; its properties are lost.
    QStringList texts;
    for (const Value &v : values)
        texts << v.toString();
    return Value::of(texts.join(u'\n'));
}

QString consoleText(const QList<Value> &values) {
    QString out;
    for (const Value &v : values) {
        if (!v.isObject()) {
            out += v.toString() + u"\r\n"_qs;
            continue;
        }
        out += u"\r\n"_qs;
        // Padding never shortens: "State" gets 13 spaces, while a name over 18 characters pushes
        // its colon right.
        for (auto it = v.object.begin(); it != v.object.end(); ++it)
            out += it.key().leftJustified(18) + u": "_qs + it.value().toVariant().toString() +
                   u"\r\n"_qs;
    }
    return out;
}

} // namespace winsim::powershell
