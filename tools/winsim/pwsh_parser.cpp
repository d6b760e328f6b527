/*
 * Turns PowerShell text into a tree of statements, commands, words and expressions by recursive
 * descent, for the part of the language that the simulation runs. parse makes a Parser, whose
 * methods share one cursor, _pos, and call one another from statements down to quoted strings, and
 * back up through parentheses. Counts of open parentheses and braces tell the lower methods when a
 * closing character ends their word. A syntax error or a construct outside the subset throws
 * Failure, which parse turns into a message with an offset. The free functions at the end work on
 * finished words and arguments.
 */
#include "pwsh_parser.h"

#include <QRegularExpression>

namespace pwsh {

namespace {

// New lines are kept apart from blanks because they end a statement.
bool isBlank(QChar c) {
    return c == u' ' || c == u'\t';
}
bool isNewline(QChar c) {
    return c == u'\n' || c == u'\r';
}
// PowerShell reads the typographic quotes as quotes too.
bool isSingleQuote(QChar c) {
    // The kinds are not told apart, so a string opened with a straight quote may be closed by a
    // typographic one.
    return c == u'\'' || c == u'\u2018' || c == u'\u2019' || c == u'\u201A' || c == u'\u201B';
}
bool isDoubleQuote(QChar c) {
    return c == u'"' || c == u'\u201C' || c == u'\u201D' || c == u'\u201E';
}
bool isVariableChar(QChar c) {
    // The question mark belongs to a name, so $a? reads the variable "a?", not $a followed by
    // text.
    return c.isLetterOrNumber() || c == u'_' || c == u'?';
}

// What a backtick makes of the character after it. Letter case matters: n gives a new line, N
// stays N. Characters without a meaning of their own stand for themselves, which is how a quote or
// a dollar sign is written literally.
QChar escaped(QChar c) {
    switch (c.unicode()) {
    case '0':
        return QChar(0);
    case 'a':
        return QChar(7);
    case 'b':
        return QChar(8);
    case 'f':
        return QChar(12);
    case 'n':
        return QChar(10);
    case 'r':
        return QChar(13);
    case 't':
        return QChar(9);
    case 'v':
        return QChar(11);
    default:
        return c;
    }
}

// Thrown from any depth of the parser and caught in parse. unsupported tells PowerShell that the
// simulation leaves out from text that is reported as a syntax error.
struct Failure {
    QString message;
    qsizetype offset;
    bool unsupported;
};

// Good for one pass over one text: script starts where the cursor stands, and a Failure leaves the
// counts of open groups as they were. Methods that look ahead save _pos and put it back when they
// find nothing.
class Parser {
public:
    explicit Parser(const QString &text) : _text(text) {}

    Script script() {
        Script result = _statements(false);
        return result;
    }

private:
    // Statements up to the end of the text, or (inBlock) up to the '}' that closes the block.
    Script _statements(bool inBlock) {
        Script result;
        for (;;) {
            _skipSeparators();
            if (_atEnd()) {
                // The end of the text is an error inside a block and the normal end outside one.
                if (inBlock)
                    _error(u"Missing closing '}' in statement block or type definition."_qs);
                return result;
            }
            // The brace is left in place: _block and _functionStatement step over it after
            // lowering _braces.
            if (inBlock && _cur() == u'}')
                return result;
            result.statements << _statement();
            _skipBlanks();
            // The top of the loop decides what the end of the text or the closing brace means.
            if (_atEnd() || (inBlock && _cur() == u'}'))
                continue;
            // Two statements need a semicolon or a new line between them. The separator itself is
            // skipped at the top of the next round.
            if (_cur() != u';' && !isNewline(_cur()))
                _refuseHere();
        }
    }

    // { statements }
    Block _block() {
        _skipBlanksAndNewlines();
        if (_cur() != u'{')
            _error(u"Missing opening '{' of a statement block."_qs);
        ++_pos;
        // Raised while the statements are read, so that a closing brace ends a command or a bare
        // word inside the block: in { Get-Date } the last word is not "}".
        ++_braces;
        auto inner = std::make_shared<Script>(_statements(true));
        --_braces;
        ++_pos; // the '}'
        return inner;
    }

    void _skipBlanksAndNewlines() {
        for (;;) {
            _skipBlanks();
            if (_atEnd() || !isNewline(_cur()))
                return;
            ++_pos;
        }
    }

    // The keyword at the current position, in lower case, if it is one of these.
    QString _keyword(std::initializer_list<const char16_t *> words) const {
        // Does not move the cursor; callers add the keyword's length themselves.
        qsizetype end = _pos;
        while (end < _text.size() && (_text.at(end).isLetter()))
            ++end;
        const QString word = _text.mid(_pos, end - _pos).toLower();
        // A word that goes on with a digit, '-' or '_' is a longer name, not a keyword:
        // ForEach-Object stops at "foreach", meets the '-' and is read as a command.
        if (end < _text.size() &&
            (_text.at(end).isLetterOrNumber() || _text.at(end) == u'-' || _text.at(end) == u'_'))
            return {};
        for (const char16_t *w : words) {
            if (word == QStringView(w))
                return word;
        }
        return {};
    }

    // Looks past new lines for one of these keywords (elseif, else, catch); stays put if none.
    QString _keywordAfterNewlines(std::initializer_list<const char16_t *> words) {
        // Without going back, the new line after an if block would be used up here, and
        // _statements would refuse the next statement for want of a separator.
        const qsizetype save = _pos;
        _skipBlanksAndNewlines();
        const QString word = _keyword(words);
        if (word.isEmpty())
            _pos = save;
        return word;
    }

    // Reads an expression, not a command, so a command needs parentheses of its own: if
    // ((Test-Path x)) is read, if (Test-Path x) is refused by _primary. New lines may stand just
    // inside the parentheses.
    ExprPtr _condition() {
        _skipBlanks();
        if (_cur() != u'(')
            _error(u"Missing '(' after 'if' in if statement."_qs);
        ++_pos;
        ++_parens;
        _skipBlanksAndNewlines();
        ExprPtr e = _expression();
        _skipBlanksAndNewlines();
        if (_cur() != u')')
            _error(u"Missing closing ')' after expression in 'if' statement."_qs);
        --_parens;
        ++_pos;
        return e;
    }

    Statement _ifStatement() {
        Statement st;
        st.kind = Statement::Kind::If;
        // Steps over "if", which _keyword matched without moving.
        _pos += 2;
        ExprPtr cond = _condition();
        // Clauses are kept in the order written, which is the order the interpreter tests them in.
        st.clauses.append({cond, _block()});
        for (;;) {
            const QString next = _keywordAfterNewlines({u"elseif", u"else"});
            if (next.isEmpty())
                return st;
            _pos += next.size();
            if (next == u"else"_qs) {
                st.elseBlock = _block();
                return st;
            }
            ExprPtr c = _condition();
            st.clauses.append({c, _block()});
        }
    }

    Statement _tryStatement() {
        Statement st;
        st.kind = Statement::Kind::Try;
        _pos += 3;
        st.body = _block();
        // A try block needs a catch block here. One followed by finally alone is refused as
        // unsupported, one followed by neither is a syntax error.
        if (_keywordAfterNewlines({u"catch"}).isEmpty()) {
            if (!_keywordAfterNewlines({u"finally"}).isEmpty())
                _unsupported(u"a finally block"_qs);
            _error(u"The Try statement is missing its Catch or Finally block."_qs);
        }
        _pos += 5;
        _skipBlanks();
        // What follows catch must be the block itself, since a '[' here would start a list of
        // error types.
        if (_cur() == u'[')
            _unsupported(u"a typed catch block"_qs);
        st.catchBlock = _block();
        return st;
    }

    Statement _functionStatement() {
        Statement st;
        st.kind = Statement::Kind::Function;
        _pos += 8;
        _skipBlanks();
        const qsizetype start = _pos;
        while (!_atEnd() && (_cur().isLetterOrNumber() || _cur() == u'-' || _cur() == u'_'))
            ++_pos;
        st.name = _text.mid(start, _pos - start);
        if (st.name.isEmpty())
            _error(u"Missing name after function keyword."_qs);
        _skipBlanksAndNewlines();
        if (_cur() != u'{')
            _error(u"Missing function body in function declaration."_qs);
        // The brace is taken here and not by _block, because the attribute and the param block
        // must be read before the first statement.
        ++_pos;
        ++_braces;
        // An advanced function's [CmdletBinding()] and an empty param() block.
        _skipSeparators();
        // \G ties the match to the offset given, so the attribute is found at the cursor and not
        // further on in the text.
        static const QRegularExpression binding(u"\\G\\[CmdletBinding\\(\\s*\\)\\]"_qs,
                                                QRegularExpression::CaseInsensitiveOption);
        if (const auto m = binding.match(_text, _pos); m.hasMatch()) {
            _pos = m.capturedEnd();
            _skipSeparators();
        }
        static const QRegularExpression params(u"\\Gparam\\s*\\(\\s*\\)"_qs,
                                               QRegularExpression::CaseInsensitiveOption);
        if (const auto m = params.match(_text, _pos); m.hasMatch()) {
            _pos = m.capturedEnd();
        } else if (!_keyword({u"param"}).isEmpty()) {
            _unsupported(u"a param() block with parameters"_qs);
        }
        // The one attribute that is accepted has been stepped over by now, so a '[' starts
        // another.
        if (_cur() == u'[')
            _unsupported(u"an attribute other than [CmdletBinding()]"_qs);
        auto body = std::make_shared<Script>(_statements(true));
        --_braces;
        ++_pos;
        st.body = body;
        return st;
    }

    // The offset reported is where the cursor stands when this is called, so callers leave it at
    // the character that is wrong.
    [[noreturn]] void _error(const QString &message) { throw Failure{message, _pos, false}; }
    [[noreturn]] void _unsupported(const QString &what) {
        throw Failure{what + u" is not supported by the simulated PowerShell"_qs, _pos, true};
    }
    // A character that ends the current construct but cannot start anything the simulation runs.
    [[noreturn]] void _refuseHere() {
        // Names the construct that the character would begin in PowerShell, so that the message
        // says what is left out. Other characters count as syntax errors.
        const QChar c = _cur();
        if (c == u'(' || c == u')')
            _unsupported(u"a parenthesised expression"_qs);
        if (c == u'{' || c == u'}')
            _unsupported(u"a script block"_qs);
        if (c == u'[')
            _unsupported(u"a type or attribute '[...]'"_qs);
        if (c == u',')
            _unsupported(u"an array argument (',')"_qs);
        if (c == u'<' || c == u'>')
            _unsupported(u"redirection"_qs);
        if (c == u'&')
            _unsupported(u"'&'"_qs);
        if (c == u'@')
            _unsupported(u"'@'"_qs);
        _error(u"Unexpected token '%1' in expression or statement."_qs.arg(c));
    }

    bool _atEnd() const { return _pos >= _text.size(); }
    // Gives a null character past the end, which equals no character tested for and is no letter
    // or digit. Loops such as the one in _variableName therefore stop without a bounds check.
    QChar _cur() const { return _atEnd() ? QChar() : _text.at(_pos); }
    QChar _peek(qsizetype ahead = 1) const {
        return _pos + ahead < _text.size() ? _text.at(_pos + ahead) : QChar();
    }

    // Comments and continued lines count as blanks. A '#' inside a word does not get here, since
    // _word reads on over it: a#b is one word.
    void _skipBlanks() {
        while (!_atEnd()) {
            if (isBlank(_cur())) {
                ++_pos;
            } else if (_cur() == u'#') {
                // a comment runs to the end of the line
                while (!_atEnd() && !isNewline(_cur()))
                    ++_pos;
            } else if (_cur() == u'`' && isNewline(_peek())) {
                // Steps over the backtick and one new line character. With the backtick at 5, \r
                // at 6 and \n at 7, the cursor is now at 7, and the check below moves it to 8.
                _pos += 2; // line continuation
                if (_text.mid(_pos - 1, 2) == u"\r\n"_qs)
                    ++_pos;
            } else {
                return;
            }
        }
    }

    void _skipSeparators() {
        for (;;) {
            _skipBlanks();
            if (_atEnd())
                return;
            // Repeated separators are skipped too, so empty statements leave no trace in the
            // script.
            if (_cur() == u';' || isNewline(_cur())) {
                ++_pos;
            } else if (_cur() == u'<' && _peek() == u'#') {
                _unsupported(u"a block comment"_qs);
            } else {
                return;
            }
        }
    }

    // A closing character counts only while its group is open. Otherwise it ends nothing, and
    // _word refuses it.
    bool _closesGroup() const {
        return (_parens > 0 && _cur() == u')') || (_braces > 0 && _cur() == u'}');
    }

    bool _endsPipelineElement() const {
        return _atEnd() || _cur() == u';' || isNewline(_cur()) || _cur() == u'|' || _closesGroup();
    }

    Statement _statement() {
        Statement st;
        st.offset = _pos;
        // Keywords that cannot be run are listed as well, so that they are refused by name and not
        // taken for commands.
        const QString kw =
            _keyword({u"if", u"try", u"function", u"return", u"elseif", u"else", u"catch", u"while",
                      u"for", u"foreach", u"switch", u"do", u"throw", u"trap", u"break",
                      u"continue", u"filter", u"param"});
        if (kw == u"if"_qs)
            return _ifStatement();
        if (kw == u"try"_qs)
            return _tryStatement();
        if (kw == u"function"_qs)
            return _functionStatement();
        if (kw == u"return"_qs) {
            st.kind = Statement::Kind::Return;
            _pos += 6;
            _skipBlanks();
            // A return with nothing after it leaves the pipeline empty, and the interpreter then
            // emits no value.
            if (!_endsPipelineElement())
                st.pipeline = _pipeline();
            return st;
        }
        if (!kw.isEmpty())
            _unsupported(u"the keyword '%1'"_qs.arg(kw));
        if (_cur() == u'$') {
            // Whether this is an assignment shows only after the name. In $a = 1 the '=' is taken
            // and the pipeline starts at 1; in $a -eq 1 the cursor goes back to the '$' and the
            // whole is read as an expression.
            const qsizetype save = _pos;
            ++_pos;
            const QString name = _variableName();
            _skipBlanks();
            if (!name.isEmpty() && _cur() == u'=' && _peek() != u'=') {
                ++_pos;
                st.assignTo = name;
            } else {
                _pos = save;
            }
        }
        st.pipeline = _pipeline();
        return st;
    }

    QList<Command> _pipeline() {
        QList<Command> commands;
        for (;;) {
            // Tells _command whether it is the first, the one place where an expression may stand.
            commands << _command(commands.isEmpty());
            _skipBlanks();
            if (_cur() != u'|')
                break;
            if (_peek() == u'|')
                _unsupported(u"'||'"_qs);
            ++_pos;
        }
        return commands;
    }

    Command _command(bool first) {
        _skipBlanks();
        Command cmd;
        cmd.offset = _pos;
        // Catches a '|' with nothing before or after it, and an assignment without a value.
        if (_endsPipelineElement())
            _error(u"An empty pipe element is not allowed."_qs);
        const QChar c = _cur();
        // A doubled '&' is not a call: it falls through to _word, which refuses it.
        if (c == u'&' && _peek() != u'&') {
            ++_pos;
            _skipBlanks();
            cmd.call = true;
            if (_cur() == u'{') {
                // & { statements }: a script block run in a scope of its own
                cmd.scriptBlock = _block();
                for (;;) {
                    _skipBlanks();
                    if (_endsPipelineElement())
                        return cmd;
                    // Arguments after the block are kept in the tree; the interpreter reports them
                    // as not simulated.
                    cmd.elements << _element();
                }
            }
            if (_endsPipelineElement())
                _error(u"Missing expression after '&'."_qs);
        } else if (first && (isSingleQuote(c) || isDoubleQuote(c) || c == u'$' || c == u'(' ||
                             c.isDigit())) {
            // an expression as the first element of a pipeline, e.g. "(Get-Content $f)"
            cmd.expression = _expression();
            _skipBlanks();
            // An expression must fill its place in the pipeline: text after it, as in $a b, is
            // refused.
            if (!_endsPipelineElement())
                _refuseHere();
            return cmd;
        } else if (isSingleQuote(c) || isDoubleQuote(c) || c == u'$' || c.isDigit() ||
                   (c == u'-' && !_peek().isLetter())) {
            // A value after a '|' would be an expression there, and so would a '-' without a
            // letter after it.
            _unsupported(u"an expression inside a pipeline"_qs);
        }
        // The blank makes the difference: ". x.ps1" is dot-sourcing, ".\x.ps1" is a command name.
        if (c == u'.' && isBlank(_peek()))
            _unsupported(u"dot-sourcing"_qs);
        cmd.name = _word();
        for (;;) {
            _skipBlanks();
            if (_endsPipelineElement())
                return cmd;
            cmd.elements << _element();
        }
    }

    Element _element() {
        Element el;
        const qsizetype start = _pos;
        // A '-' before a digit or a second '-' does not start a parameter: -5 and --all are plain
        // words.
        if (_cur() == u'-' && (_peek().isLetter() || _peek() == u'_' || _peek() == u'?')) {
            if (_peek() == u'-' && _peek(2) == u'%')
                _unsupported(u"the stop-parsing token '--%'"_qs);
            ++_pos;
            const qsizetype nameStart = _pos;
            while (!_atEnd() && !isBlank(_cur()) && !isNewline(_cur()) && _cur() != u':' &&
                   !QStringView(u";|(){},<>&").contains(_cur()))
                ++_pos;
            el.isParameter = true;
            el.parameter = _text.mid(nameStart, _pos - nameStart);
            // The colon ties the value to the parameter, so both become one element. In "-Name
            // value" the value is an element of its own, as the parser does not know which
            // parameters are switches.
            if (_cur() == u':') {
                ++_pos;
                if (_endsPipelineElement() || isBlank(_cur()))
                    _error(u"Missing value after ':' for parameter '-%1'."_qs.arg(el.parameter));
                el.value = _word();
            }
        } else if (_cur() == u'(') {
            // Kept as an expression and not as a word, so that the value itself and not just its
            // text can be used.
            el.expression = _parenthesised();
        } else {
            el.value = _word();
        }
        el.source = _text.mid(start, _pos - start);
        return el;
    }

    // ( pipeline )
    ExprPtr _parenthesised() {
        ++_pos;
        ++_parens;
        // The closing brace of a block outside must not end anything before the ')' is read, so
        // the count of braces starts anew and is put back afterwards.
        const qsizetype save = _braces;
        _braces = 0;
        _skipBlanksAndNewlines();
        auto inner = std::make_shared<Script>();
        // Takes one statement: in (a; b) the semicolon stands where the ')' is expected and gives
        // an error.
        inner->statements << _statement();
        _skipBlanksAndNewlines();
        if (_cur() != u')')
            _error(u"Missing closing ')' in expression."_qs);
        ++_pos;
        --_parens;
        _braces = save;
        auto e = std::make_shared<Expr>();
        e->kind = Expr::Kind::Pipeline;
        e->pipeline = inner;
        return e;
    }

    // or-expression := comparison { (-or | -and) comparison }
    ExprPtr _expression() {
        // -or and -and have the same rank and group from the left: $a -or $b -and $c is ($a -or
        // $b) -and $c, which is false when $c is false, even if $a is true.
        ExprPtr left = _comparison();
        for (;;) {
            const QString op = _operatorHere({u"or", u"and"});
            if (op.isEmpty())
                return left;
            _skipBlanksAndNewlines();
            left = _binary(op, left, _comparison());
        }
    }

    ExprPtr _comparison() {
        // Binds tighter than _expression's operators: $a -eq 1 -and $b -eq 2 compares twice and
        // then joins the results.
        ExprPtr left = _primary();
        for (;;) {
            const QString op = _operatorHere({u"eq", u"ne"});
            if (op.isEmpty())
                return left;
            _skipBlanksAndNewlines();
            left = _binary(op, left, _primary());
        }
    }

    // The operator's name is in lower case, as the interpreter compares it.
    static ExprPtr _binary(const QString &op, ExprPtr left, ExprPtr right) {
        auto e = std::make_shared<Expr>();
        e->kind = Expr::Kind::Binary;
        e->name = op;
        e->left = std::move(left);
        e->right = std::move(right);
        return e;
    }

    // An operator "-name" (any letter case) after blanks; other operators are refused.
    QString _operatorHere(std::initializer_list<const char16_t *> names) {
        const qsizetype save = _pos;
        _skipBlanks();
        if (_cur() != u'-' || !_peek().isLetter()) {
            // The blanks are given back as well, so the caller finds the text as it was.
            _pos = save;
            return {};
        }
        qsizetype end = _pos + 1;
        while (end < _text.size() && _text.at(end).isLetter())
            ++end;
        const QString op = _text.mid(_pos + 1, end - _pos - 1).toLower();
        for (const char16_t *n : names) {
            if (op == QStringView(n)) {
                _pos = end;
                return op;
            }
        }
        // An operator of the other rank is left for the caller above. In $a -eq 1 -and $b,
        // _comparison meets -and, goes back to before it, and _expression takes it.
        static const QStringList known = {u"or"_qs, u"and"_qs, u"eq"_qs, u"ne"_qs};
        if (!known.contains(op))
            _unsupported(u"the operator '-%1'"_qs.arg(op));
        _pos = save;
        return {};
    }

    ExprPtr _primary() {
        _skipBlanks();
        auto e = std::make_shared<Expr>();
        const QChar c = _cur();
        if (c == u'(')
            return _parenthesised();
        // In an expression $( ) is read just like ( ).
        if (c == u'$' && _peek() == u'(') {
            ++_pos;
            return _parenthesised();
        }
        if (c == u'$') {
            ++_pos;
            e->kind = Expr::Kind::Variable;
            e->name = _variableName();
            // A dot is a member access only before a letter or '_'. The check after the loop
            // refuses another use of it, as well as indexes and method calls.
            while (_cur() == u'.' && (_peek().isLetter() || _peek() == u'_')) {
                ++_pos;
                const qsizetype start = _pos;
                while (isVariableChar(_cur()))
                    ++_pos;
                e->members << _text.mid(start, _pos - start);
            }
            if (_cur() == u'[' || _cur() == u'(' || _cur() == u'.')
                _unsupported(u"this use of a variable"_qs);
            return e;
        }
        if (isSingleQuote(c) || isDoubleQuote(c)) {
            e->kind = Expr::Kind::String;
            const qsizetype start = _pos;
            // Marks the word as quoted, so that later steps can tell it from one written bare.
            e->word.bare = false;
            if (isSingleQuote(c))
                _singleQuoted(e->word);
            else
                _doubleQuoted(e->word);
            // The source keeps the quotes; the parts hold the text without them.
            e->word.source = _text.mid(start, _pos - start);
            return e;
        }
        if (c.isDigit()) {
            const qsizetype start = _pos;
            // Reads no unit after the digits: 5kb stops at the k, which the caller then refuses.
            while (_cur().isDigit() || _cur() == u'.')
                ++_pos;
            e->kind = Expr::Kind::Number;
            e->number = _text.mid(start, _pos - start).toDouble();
            return e;
        }
        // Reached when an operator or an opening parenthesis has no value after it.
        if (_atEnd() || c == u')')
            _error(u"You must provide a value expression following this operator."_qs);
        _unsupported(u"the expression '%1'"_qs.arg(_text.mid(_pos, 12)));
    }

    // Expects the cursor just after the '$' and leaves it after the name. The answer is empty if
    // no name stands there.
    QString _variableName() {
        // Between braces the name may hold other characters, such as blanks: ${a b} is the
        // variable "a b".
        if (_cur() == u'{') {
            const qsizetype close = _text.indexOf(u'}', _pos);
            if (close < 0)
                _error(u"Missing '}' in variable reference."_qs);
            const QString name = _text.mid(_pos + 1, close - _pos - 1);
            _pos = close + 1;
            return name;
        }
        const qsizetype start = _pos;
        // These names are one character long, so text after them is not taken in: $?x is $? and
        // then x.
        if (_cur() == u'$' || _cur() == u'^' || _cur() == u'?') {
            ++_pos;
            return _text.mid(start, 1);
        }
        while (isVariableChar(_cur()))
            ++_pos;
        // A colon belongs to the name only between name characters: $env:PATH gives "env:PATH",
        // while in "$a: x" the name is "a" and the colon stays text.
        if (_cur() == u':' && isVariableChar(_peek()) && _pos > start) {
            ++_pos; // a scope or drive qualifier such as env:
            while (isVariableChar(_cur()))
                ++_pos;
        }
        return _text.mid(start, _pos - start);
    }

    static void _appendText(Word &w, const QString &text) {
        // _word adds text one character at a time. Merging it keeps a plain name in a single part,
        // on which the interpreter relies when it reads a command's name from the first part.
        if (!w.parts.isEmpty() && w.parts.last().kind == Part::Kind::Text)
            w.parts.last().text += text;
        else
            w.parts << Part{Part::Kind::Text, text, {}};
    }

    // A '$' in a bare word or a double-quoted string: a variable, or a literal dollar sign.
    void _dollar(Word &w) {
        // Reads the name alone, no members: "$a.b" is the variable a followed by the text ".b",
        // unlike in an expression.
        ++_pos;
        const QChar c = _cur();
        if (c == u'(') {
            // $( statement ), expanded where it stands
            const ExprPtr inner = _parenthesised();
            // The part shares the parsed statement with the expression, which is dropped; the
            // interpreter runs it each time the word is evaluated.
            Part part{Part::Kind::Subexpression, QString(), inner->pipeline};
            w.parts << part;
        } else if (c == u'{' || isVariableChar(c) || c == u'$' || c == u'^') {
            const QString name = _variableName();
            w.parts << Part{Part::Kind::Variable, name, {}};
        } else {
            // A '$' before a blank or a closing quote is plain text.
            _appendText(w, u"$"_qs);
        }
    }

    void _singleQuoted(Word &w) {
        ++_pos;
        QString text;
        for (;;) {
            if (_atEnd())
                _error(u"The string is missing the terminator: '."_qs);
            if (isSingleQuote(_cur())) {
                // Two quotes in a row stand for one: in 'it''s' the first is skipped, the second
                // is added and the string goes on, giving it's. Nothing else is special here,
                // neither backtick nor '$'.
                if (!isSingleQuote(_peek())) {
                    ++_pos;
                    break;
                }
                ++_pos;
            }
            text += _cur();
            ++_pos;
        }
        _appendText(w, text);
    }

    void _doubleQuoted(Word &w) {
        ++_pos;
        for (;;) {
            if (_atEnd())
                _error(u"The string is missing the terminator: \"."_qs);
            const QChar c = _cur();
            if (isDoubleQuote(c)) {
                // A single quote character ends the string; a doubled one adds itself once, so
                // "a""b" is a"b.
                if (!isDoubleQuote(_peek())) {
                    ++_pos;
                    return;
                }
                _appendText(w, QString(c));
                _pos += 2;
            } else if (c == u'`') {
                if (_pos + 1 >= _text.size())
                    _error(u"The string is missing the terminator: \"."_qs);
                _appendText(w, QString(escaped(_peek())));
                _pos += 2;
            } else if (c == u'$') {
                // A sub-expression is parsed in full from here, so quotes inside $( ) do not end
                // the string around it.
                _dollar(w);
            } else {
                _appendText(w, QString(c));
                ++_pos;
            }
        }
    }

    Word _word() {
        Word w;
        const qsizetype start = _pos;
        while (!_atEnd()) {
            const QChar c = _cur();
            // The characters that end a word are left for the caller. A ')' or '}' is among them
            // just while its group is open.
            if (isBlank(c) || isNewline(c) || c == u';' || c == u'|' || _closesGroup())
                break;
            // An '@' is refused only as the first character, so user@host is a plain word.
            if (QStringView(u"(){},<>&").contains(c) || (c == u'@' && _pos == start))
                _refuseHere();
            // A quoted piece does not end the word: a'b c'd is one word with the text "ab cd", no
            // longer counted as bare.
            if (isSingleQuote(c)) {
                w.bare = false;
                _singleQuoted(w);
            } else if (isDoubleQuote(c)) {
                w.bare = false;
                _doubleQuoted(w);
            } else if (c == u'`') {
                if (isNewline(_peek()) || _pos + 1 >= _text.size())
                    break;
                // The escaped character joins the text and loses its meaning, so a backtick and a
                // blank put a blank into the word.
                _appendText(w, QString(escaped(_peek())));
                _pos += 2;
            } else if (c == u'$') {
                _dollar(w);
            } else {
                _appendText(w, QString(c));
                ++_pos;
            }
        }
        // The text as typed, with quotes, backticks and variables unexpanded.
        w.source = _text.mid(start, _pos - start);
        return w;
    }

    QString _text;
    // Index of the next character to read, counted in QChars; it is also what errors report as
    // their offset.
    qsizetype _pos = 0;
    qsizetype _parens = 0; // open '(' around the current position
    qsizetype _braces = 0; // open '{' of statement blocks around the current position
};

} // namespace

ParseResult parse(const QString &text) {
    ParseResult result;
    try {
        // If this throws, the assignment does not happen and the script stays empty: callers see a
        // whole script or none.
        result.script = Parser(text).script();
    } catch (const Failure &failure) {
        // The messages are not empty, so callers can take an empty error as success.
        result.error = failure.message;
        result.errorOffset = failure.offset;
        result.unsupported = failure.unsupported;
    }
    return result;
}

// Adds quotes around an argument with white space outside its own quotes, and does not escape
// quotes within it. So a b becomes "a b", while x="a b" is passed on as it is because its blank is
// already inside quotes.
QString nativeArgument(const QString &arg) {
    bool inQuotes = false;
    for (const QChar c : arg) {
        if (c == u'"')
            inQuotes = !inQuotes;
        else if (c.isSpace() && !inQuotes)
            return u'"' + arg + u'"';
    }
    return arg;
}

// The text of a word that can be known without running anything. A variable or a sub-expression
// gives nothing, which differs from the empty text of a word without parts.
std::optional<QString> literal(const Word &word) {
    QString text;
    for (const Part &part : word.parts) {
        if (part.kind != Part::Kind::Text) {
            return std::nullopt;
        }
        text += part.text;
    }
    return text;
}

// Gives the word in the element after the parameter, so a parameter at the end has no value. The
// name must be written in full, in any letter case, and the first match decides.
std::optional<Word> parameterValue(const Command &command, const QString &name) {
    for (qsizetype i = 0; i + 1 < command.elements.size(); ++i) {
        const Element &element = command.elements.at(i);
        if (element.isParameter && element.parameter.compare(name, Qt::CaseInsensitive) == 0) {
            // Nothing if the next element is in parentheses or is a parameter without a value of
            // its own.
            return command.elements.at(i + 1).value;
        }
    }
    return std::nullopt;
}

} // namespace pwsh
