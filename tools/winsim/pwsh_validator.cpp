// The simulated PowerShell's check, before anything runs, that it knows every command of a
// script: cmdlets, functions the script defines, and native commands standing alone.

#include "pwsh_validator.h"
#include "pwsh_cmdlets.h"

#include <QSet>

namespace winsim::powershell {

namespace {

// The blocks nested in a statement: if/elseif/else, try/catch and function bodies, and script
// blocks run with '&'.
QList<pwsh::Block> blocksOf(const pwsh::Statement &st) {
    QList<pwsh::Block> blocks;
    for (const auto &clause : st.clauses)
        blocks << clause.second;
    // The else block, body and catch block are null in statements that lack them. Callers
    // dereference each block they get back, so a null must not enter the list.
    for (const pwsh::Block &b : {st.elseBlock, st.body, st.catchBlock}) {
        if (b)
            blocks << b;
    }
    for (const pwsh::Command &command : st.pipeline) {
        if (command.scriptBlock)
            blocks << command.scriptBlock;
    }
    return blocks;
}

// Gathers names at any depth of nested blocks into one flat set, without regard to scope or order.
// Names are stored in lower case, and lookups must fold case the same way.
void collectFunctions(const pwsh::Script &script, QSet<QString> &names) {
    for (const pwsh::Statement &st : script.statements) {
        if (st.kind == pwsh::Statement::Kind::Function)
            names.insert(st.name.toLower());
        for (const pwsh::Block &b : blocksOf(st))
            collectFunctions(*b, names);
    }
}

// Declared early because the checks are mutually recursive: a word or an expression can hold a
// whole block, whose statements hold words and expressions again.
QString validateBlock(const pwsh::Script &script, const QSet<QString> &functions);

QString validateWord(const pwsh::Word &word, const QSet<QString> &functions) {
    for (const pwsh::Part &part : word.parts) {
        if (part.script) {
            if (QString e = validateBlock(*part.script, functions); !e.isEmpty())
                return e;
        }
    }
    return {};
}

// Visits each field without looking at the kind, since fields that a kind does not use stay null
// or empty. A null expression is accepted, which also ends the recursion at the leaves.
QString validateExpr(const pwsh::ExprPtr &expr, const QSet<QString> &functions) {
    if (!expr)
        return {};
    if (expr->pipeline) {
        if (QString e = validateBlock(*expr->pipeline, functions); !e.isEmpty())
            return e;
    }
    if (QString e = validateWord(expr->word, functions); !e.isEmpty())
        return e;
    if (QString e = validateExpr(expr->left, functions); !e.isEmpty())
        return e;
    return validateExpr(expr->right, functions);
}

QString validatePipeline(const pwsh::Statement &st, const QSet<QString> &functions) {
    for (qsizetype i = 0; i < st.pipeline.size(); ++i) {
        const pwsh::Command &command = st.pipeline.at(i);
        for (const pwsh::Element &el : command.elements) {
            if (QString e = validateExpr(el.expression, functions); !e.isEmpty())
                return e;
            if (el.value) {
                if (QString e = validateWord(*el.value, functions); !e.isEmpty())
                    return e;
            }
        }
        // An expression element has no command name to look up, so it must leave the loop before
        // the name checks.
        if (command.expression) {
            if (QString e = validateExpr(command.expression, functions); !e.isEmpty())
                return e;
            continue;
        }
        if (QString e = validateWord(command.name, functions); !e.isEmpty())
            return e;
        if (command.call)
            continue; // a script file, checked when it is loaded
        const pwsh::Word &name = command.name;
        // value(0) yields a default Part when the name has no parts, where first() would need a
        // non-empty list. The size test below refuses that case before first() is reached.
        const QString text = name.parts.value(0).text;
        if (!name.bare || name.parts.size() != 1 ||
            name.parts.first().kind != pwsh::Part::Kind::Text)
            return u"a computed command name"_qs;
        if (findCmdlet(text) || functions.contains(text.toLower()))
            continue;
        if (nativeToolName(text).isEmpty())
            return u"the command '%1'"_qs.arg(text);
        // The size counts all elements, so a native tool piped into a cmdlet gives 2 and is
        // refused, whichever side it stands on. `$x = tool` gives 1 and is caught by the
        // assignment test instead.
        if (st.pipeline.size() > 1)
            return u"the native command '%1' inside a pipeline"_qs.arg(text);
        if (!st.assignTo.isEmpty())
            return u"assigning the output of the native command '%1'"_qs.arg(text);
    }
    return {};
}

QString validateBlock(const pwsh::Script &script, const QSet<QString> &functions) {
    for (const pwsh::Statement &st : script.statements) {
        for (const auto &clause : st.clauses) {
            if (QString e = validateExpr(clause.first, functions); !e.isEmpty())
                return e;
        }
        // Script blocks run with '&' are checked here, which is why validatePipeline can skip
        // commands that have the call flag.
        for (const pwsh::Block &b : blocksOf(st)) {
            if (QString e = validateBlock(*b, functions); !e.isEmpty())
                return e;
        }
        if (QString e = validatePipeline(st, functions); !e.isEmpty())
            return e;
    }
    return {};
}

} // namespace

QString validate(const pwsh::Script &script) {
    // Names are collected in a full pass first, so a function body may call a function defined
    // further down.
    QSet<QString> functions;
    collectFunctions(script, functions);
    return validateBlock(script, functions);
}

} // namespace winsim::powershell
