// How the simulated PowerShell binds a cmdlet's arguments to its parameters: names, aliases
// and unique abbreviations, switches, positions, the common parameter -ErrorAction and "--".

#include "pwsh_binder.h"
#include "pwsh_interpreter.h"

#include <QSet>

namespace winsim::powershell {

namespace {

// The parameter that `name` means: the one so named or aliased, else the only one whose name
// starts with it.
const ParamDef *findParam(const CmdletDef &def, const QString &name) {
    // An exact name or alias returns at once, so it wins even when longer names were collected
    // before it. Only names can be shortened: for Start-Process, -Wi finds WindowStyle, -W fits
    // both Wait and WindowStyle and throws, and the alias -nnw has to be written whole.
    QList<const ParamDef *> matches;
    for (const ParamDef &p : def.params) {
        if (p.name.compare(name, Qt::CaseInsensitive) == 0)
            return &p;
        for (const QString &alias : p.aliases) {
            if (alias.compare(name, Qt::CaseInsensitive) == 0)
                return &p;
        }
        if (p.name.startsWith(name, Qt::CaseInsensitive))
            matches << &p;
    }
    if (matches.size() == 1)
        return matches.first();
    if (matches.isEmpty())
        throw CmdletError{
            u"A parameter cannot be found that matches parameter name '%1'."_qs.arg(name)};
    QStringList names;
    for (const ParamDef *p : matches)
        names << u'-' + p->name;
    throw CmdletError{u"Parameter cannot be processed because the parameter name '%1' is "
                      "ambiguous. Possible matches include: %2."_qs.arg(name, names.join(u' '))};
}

} // namespace

Bound bind(const CmdletDef &def, const pwsh::Command &command, Interpreter &interpreter) {
    Bound bound;
    QSet<QString> seen;
    // Kept in the order of def.params, not sorted by position, so a cmdlet has to list its
    // positional parameters in ascending order.
    QList<const ParamDef *> positional;
    for (const ParamDef &p : def.params) {
        if (p.position >= 0)
            positional << &p;
    }
    bool endOfParameters = false;
    QStringList positionalTexts;
    const auto &elements = command.elements;
    for (qsizetype i = 0; i < elements.size(); ++i) {
        const pwsh::Element &el = elements.at(i);
        if (el.isParameter && !endOfParameters) {
            // Tested before findParam, so no cmdlet has to declare it. Only the full name and "ea"
            // count here, and it is not entered in `seen`, so the last of several wins.
            if (el.parameter.compare(u"ErrorAction"_qs, Qt::CaseInsensitive) == 0 ||
                el.parameter.compare(u"ea"_qs, Qt::CaseInsensitive) == 0) {
                if (el.value)
                    bound.errorAction = interpreter.evaluate(*el.value).toLower();
                else if (i + 1 < elements.size() && !elements.at(i + 1).isParameter)
                    bound.errorAction = interpreter.argumentText(elements.at(++i)).toLower();
                static const QStringList actions = {u"stop"_qs, u"continue"_qs,
                                                    u"silentlycontinue"_qs, u"ignore"_qs};
                if (!actions.contains(bound.errorAction))
                    throw CmdletError{u"Cannot bind parameter 'ErrorAction'."_qs};
                continue;
            }
            const ParamDef *param = findParam(def, el.parameter);
            if (seen.contains(param->name))
                throw CmdletError{u"Cannot bind parameter because parameter '%1' is "
                                  "specified more than once."_qs.arg(param->name)};
            seen.insert(param->name);
            if (param->isSwitch) {
                // compare() gives 0 only for equal text, so -Wait and -Wait:x turn the switch on
                // and a value reading "False" turns it off. A switch does not consume the next
                // element: in "-Wait notepad", notepad stays positional.
                bound.switches[param->name] = !el.value || interpreter.evaluate(*el.value).compare(
                                                               u"False"_qs, Qt::CaseInsensitive);
                continue;
            }
            if (el.value) {
                // Stored under the declared name, whatever alias or abbreviation was typed,
                // because the cmdlets look values up by that name.
                bound.values[param->name] = interpreter.evaluate(*el.value);
            } else if (i + 1 < elements.size() && !elements.at(i + 1).isParameter) {
                bound.values[param->name] = interpreter.argumentText(elements.at(++i));
            } else {
                throw CmdletError{
                    u"Missing an argument for parameter '%1'. Specify a "
                    "parameter of type 'System.String' and try again."_qs.arg(param->name)};
            }
            continue;
        }
        const QString text = interpreter.argumentText(el);
        // Only a bare -- ends the parameters. A quoted "--" or a second -- is ordinary text, and
        // after the first one even an element that looks like a parameter becomes a positional
        // argument.
        if (!endOfParameters && el.value && el.value->bare && text == u"--"_qs) {
            endOfParameters = true;
            continue;
        }
        positionalTexts << text;
    }
    // as PowerShell binds them: the named parameters first, then the positions left free
    for (const QString &text : std::as_const(positionalTexts)) {
        // The first positional parameter not yet seen takes the text. With "Start-Process
        // -ArgumentList x notepad", ArgumentList is already taken, so notepad goes to FilePath.
        const ParamDef *target = nullptr;
        for (const ParamDef *p : positional) {
            if (!seen.contains(p->name)) {
                target = p;
                break;
            }
        }
        // A parameter that gathers the rest is not marked as seen, so it stays the target for
        // every text that follows.
        if (target && target->remaining) {
            bound.remaining << text;
            continue;
        }
        if (!target)
            throw CmdletError{u"A positional parameter cannot be found that accepts "
                              "argument '%1'."_qs.arg(text)};
        seen.insert(target->name);
        bound.values[target->name] = text;
    }
    return bound;
}

} // namespace winsim::powershell
