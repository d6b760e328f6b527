#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// The values of the simulated PowerShell.
namespace winsim::powershell {

// A PowerShell value: $null, a Boolean, a number, a text, or an object with properties (an Appx
// package, a feature's state, an error record).
struct Value {
    enum class Kind { Null, Bool, Number, Text, Object };
    Kind kind = Kind::Text;
    bool flag = false;
    double number = 0;
    QString text;       // Text; for an Object the text it shows as
    QJsonObject object; // Object: its properties (an object property is a nested object)

    static Value of(const QString &text) { return Value{Kind::Text, false, 0, text, {}}; }
    static Value null() { return Value{Kind::Null, false, 0, {}, {}}; }
    static Value boolean(bool b) { return Value{Kind::Bool, b, 0, {}, {}}; }
    static Value numeric(double n) { return Value{Kind::Number, false, n, {}, {}}; }
    static Value objectOf(const QJsonObject &o, const QString &text) {
        return Value{Kind::Object, false, 0, text, o};
    }
    bool isObject() const { return kind == Kind::Object; }
    bool isNull() const { return kind == Kind::Null; }
    QString toString() const;
    bool truthy() const;
};

// The property `name` of an object (letter case ignored); $null for anything else.
Value member(const Value &value, const QString &name);

// `left -eq right`: the right side converted to the left side's kind, text compared without
// letter case.
bool equal(const Value &left, const Value &right);

// Several output values become one value: nothing is $null, one is itself, more are their
// lines (the simulation keeps no arrays).
Value single(const QList<Value> &values);

// Values as the console shows them: each on a line of its own; an object as a blank line and then
// one line per property, its name padded to 18 columns before ": ".
QString consoleText(const QList<Value> &values);

} // namespace winsim::powershell
