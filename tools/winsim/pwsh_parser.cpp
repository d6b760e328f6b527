#include "pwsh_parser.h"

#include <QRegularExpression>

namespace pwsh {

namespace {

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t';
}
bool isNewline(QChar c) {
    return c == u'\n' || c == u'\r';
}
// PowerShell reads the typographic quotes as quotes too.
bool isSingleQuote(QChar c) {
    return c == u'\'' || c == u'\u2018' || c == u'\u2019' || c == u'\u201A' || c == u'\u201B';
}
bool isDoubleQuote(QChar c) {
    return c == u'"' || c == u'\u201C' || c == u'\u201D' || c == u'\u201E';
}
bool isVariableChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_' || c == u'?';
}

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

struct Failure {
    QString message;
    qsizetype offset;
    bool unsupported;
};

class Parser {
public:
    explicit Parser(const QString &text) : m_s(text) {}

    Script script() {
        Script result = statements(false);
        return result;
    }

private:
    // Statements up to the end of the text, or (inBlock) up to the '}' that closes the block.
    Script statements(bool inBlock) {
        Script result;
        for (;;) {
            skipSeparators();
            if (atEnd()) {
                if (inBlock)
                    error(u"Missing closing '}' in statement block or type definition."_qs);
                return result;
            }
            if (inBlock && cur() == u'}')
                return result;
            result.statements << statement();
            skipBlanks();
            if (atEnd() || (inBlock && cur() == u'}'))
                continue;
            if (cur() != u';' && !isNewline(cur()))
                refuseHere();
        }
    }

    // { statements }
    Block block() {
        skipBlanksAndNewlines();
        if (cur() != u'{')
            error(u"Missing opening '{' of a statement block."_qs);
        ++m_pos;
        ++m_braces;
        auto inner = std::make_shared<Script>(statements(true));
        --m_braces;
        ++m_pos; // the '}'
        return inner;
    }

    void skipBlanksAndNewlines() {
        for (;;) {
            skipBlanks();
            if (atEnd() || !isNewline(cur()))
                return;
            ++m_pos;
        }
    }

    // The keyword at the current position, in lower case, if it is one of these.
    QString keyword(std::initializer_list<const char16_t *> words) const {
        qsizetype end = m_pos;
        while (end < m_s.size() && (m_s.at(end).isLetter()))
            ++end;
        const QString word = m_s.mid(m_pos, end - m_pos).toLower();
        if (end < m_s.size() &&
            (m_s.at(end).isLetterOrNumber() || m_s.at(end) == u'-' || m_s.at(end) == u'_'))
            return {};
        for (const char16_t *w : words) {
            if (word == QStringView(w))
                return word;
        }
        return {};
    }

    // Looks past new lines for one of these keywords (elseif, else, catch); stays put if none.
    QString keywordAfterNewlines(std::initializer_list<const char16_t *> words) {
        const qsizetype save = m_pos;
        skipBlanksAndNewlines();
        const QString word = keyword(words);
        if (word.isEmpty())
            m_pos = save;
        return word;
    }

    ExprPtr condition() {
        skipBlanks();
        if (cur() != u'(')
            error(u"Missing '(' after 'if' in if statement."_qs);
        ++m_pos;
        ++m_parens;
        skipBlanksAndNewlines();
        ExprPtr e = expression();
        skipBlanksAndNewlines();
        if (cur() != u')')
            error(u"Missing closing ')' after expression in 'if' statement."_qs);
        --m_parens;
        ++m_pos;
        return e;
    }

    Statement ifStatement() {
        Statement st;
        st.kind = Statement::Kind::If;
        m_pos += 2;
        ExprPtr cond = condition();
        st.clauses.append({cond, block()});
        for (;;) {
            const QString next = keywordAfterNewlines({u"elseif", u"else"});
            if (next.isEmpty())
                return st;
            m_pos += next.size();
            if (next == u"else"_qs) {
                st.elseBlock = block();
                return st;
            }
            ExprPtr c = condition();
            st.clauses.append({c, block()});
        }
    }

    Statement tryStatement() {
        Statement st;
        st.kind = Statement::Kind::Try;
        m_pos += 3;
        st.body = block();
        if (keywordAfterNewlines({u"catch"}).isEmpty()) {
            if (!keywordAfterNewlines({u"finally"}).isEmpty())
                unsupported(u"a finally block"_qs);
            error(u"The Try statement is missing its Catch or Finally block."_qs);
        }
        m_pos += 5;
        skipBlanks();
        if (cur() == u'[')
            unsupported(u"a typed catch block"_qs);
        st.catchBlock = block();
        return st;
    }

    Statement functionStatement() {
        Statement st;
        st.kind = Statement::Kind::Function;
        m_pos += 8;
        skipBlanks();
        const qsizetype start = m_pos;
        while (!atEnd() && (cur().isLetterOrNumber() || cur() == u'-' || cur() == u'_'))
            ++m_pos;
        st.name = m_s.mid(start, m_pos - start);
        if (st.name.isEmpty())
            error(u"Missing name after function keyword."_qs);
        skipBlanksAndNewlines();
        if (cur() != u'{')
            error(u"Missing function body in function declaration."_qs);
        ++m_pos;
        ++m_braces;
        // An advanced function's [CmdletBinding()] and an empty param() block.
        skipSeparators();
        static const QRegularExpression binding(u"\\G\\[CmdletBinding\\(\\s*\\)\\]"_qs,
                                                QRegularExpression::CaseInsensitiveOption);
        if (const auto m = binding.match(m_s, m_pos); m.hasMatch()) {
            m_pos = m.capturedEnd();
            skipSeparators();
        }
        static const QRegularExpression params(u"\\Gparam\\s*\\(\\s*\\)"_qs,
                                               QRegularExpression::CaseInsensitiveOption);
        if (const auto m = params.match(m_s, m_pos); m.hasMatch()) {
            m_pos = m.capturedEnd();
        } else if (!keyword({u"param"}).isEmpty()) {
            unsupported(u"a param() block with parameters"_qs);
        }
        if (cur() == u'[')
            unsupported(u"an attribute other than [CmdletBinding()]"_qs);
        auto body = std::make_shared<Script>(statements(true));
        --m_braces;
        ++m_pos;
        st.body = body;
        return st;
    }

    [[noreturn]] void error(const QString &message) { throw Failure{message, m_pos, false}; }
    [[noreturn]] void unsupported(const QString &what) {
        throw Failure{what + u" is not supported by the simulated PowerShell"_qs, m_pos, true};
    }
    // A character that ends the current construct but cannot start anything the simulation runs.
    [[noreturn]] void refuseHere() {
        const QChar c = cur();
        if (c == u'(' || c == u')')
            unsupported(u"a parenthesised expression"_qs);
        if (c == u'{' || c == u'}')
            unsupported(u"a script block"_qs);
        if (c == u'[')
            unsupported(u"a type or attribute '[...]'"_qs);
        if (c == u',')
            unsupported(u"an array argument (',')"_qs);
        if (c == u'<' || c == u'>')
            unsupported(u"redirection"_qs);
        if (c == u'&')
            unsupported(u"'&'"_qs);
        if (c == u'@')
            unsupported(u"'@'"_qs);
        error(u"Unexpected token '%1' in expression or statement."_qs.arg(c));
    }

    bool atEnd() const { return m_pos >= m_s.size(); }
    QChar cur() const { return atEnd() ? QChar() : m_s.at(m_pos); }
    QChar peek(qsizetype ahead = 1) const {
        return m_pos + ahead < m_s.size() ? m_s.at(m_pos + ahead) : QChar();
    }

    void skipBlanks() {
        while (!atEnd()) {
            if (isBlank(cur())) {
                ++m_pos;
            } else if (cur() == u'#') {
                // a comment runs to the end of the line
                while (!atEnd() && !isNewline(cur()))
                    ++m_pos;
            } else if (cur() == u'`' && isNewline(peek())) {
                m_pos += 2; // line continuation
                if (m_s.mid(m_pos - 1, 2) == u"\r\n"_qs)
                    ++m_pos;
            } else {
                return;
            }
        }
    }

    void skipSeparators() {
        for (;;) {
            skipBlanks();
            if (atEnd())
                return;
            if (cur() == u';' || isNewline(cur())) {
                ++m_pos;
            } else if (cur() == u'<' && peek() == u'#') {
                unsupported(u"a block comment"_qs);
            } else {
                return;
            }
        }
    }

    bool closesGroup() const {
        return (m_parens > 0 && cur() == u')') || (m_braces > 0 && cur() == u'}');
    }

    bool endsPipelineElement() const {
        return atEnd() || cur() == u';' || isNewline(cur()) || cur() == u'|' || closesGroup();
    }

    Statement statement() {
        Statement st;
        st.offset = m_pos;
        const QString kw = keyword({u"if", u"try", u"function", u"return", u"elseif", u"else",
                                    u"catch", u"while", u"for", u"foreach", u"switch", u"do",
                                    u"throw", u"trap", u"break", u"continue", u"filter", u"param"});
        if (kw == u"if"_qs)
            return ifStatement();
        if (kw == u"try"_qs)
            return tryStatement();
        if (kw == u"function"_qs)
            return functionStatement();
        if (kw == u"return"_qs) {
            st.kind = Statement::Kind::Return;
            m_pos += 6;
            skipBlanks();
            if (!endsPipelineElement())
                st.pipeline = pipeline();
            return st;
        }
        if (!kw.isEmpty())
            unsupported(u"the keyword '%1'"_qs.arg(kw));
        if (cur() == u'$') {
            const qsizetype save = m_pos;
            ++m_pos;
            const QString name = variableName();
            skipBlanks();
            if (!name.isEmpty() && cur() == u'=' && peek() != u'=') {
                ++m_pos;
                st.assignTo = name;
            } else {
                m_pos = save;
            }
        }
        st.pipeline = pipeline();
        return st;
    }

    QList<Command> pipeline() {
        QList<Command> commands;
        for (;;) {
            commands << command(commands.isEmpty());
            skipBlanks();
            if (cur() != u'|')
                break;
            if (peek() == u'|')
                unsupported(u"'||'"_qs);
            ++m_pos;
        }
        return commands;
    }

    Command command(bool first) {
        skipBlanks();
        Command cmd;
        cmd.offset = m_pos;
        if (endsPipelineElement())
            error(u"An empty pipe element is not allowed."_qs);
        const QChar c = cur();
        if (c == u'&' && peek() != u'&') {
            ++m_pos;
            skipBlanks();
            if (cur() == u'{')
                unsupported(u"a script block"_qs);
            if (endsPipelineElement())
                error(u"Missing expression after '&'."_qs);
            cmd.call = true;
        } else if (first && (isSingleQuote(c) || isDoubleQuote(c) || c == u'$' || c == u'(' ||
                             c.isDigit())) {
            // an expression as the first element of a pipeline, e.g. "(Get-Content $f)"
            cmd.expression = expression();
            skipBlanks();
            if (!endsPipelineElement())
                refuseHere();
            return cmd;
        } else if (isSingleQuote(c) || isDoubleQuote(c) || c == u'$' || c.isDigit() ||
                   (c == u'-' && !peek().isLetter())) {
            unsupported(u"an expression inside a pipeline"_qs);
        }
        if (c == u'.' && isBlank(peek()))
            unsupported(u"dot-sourcing"_qs);
        cmd.name = word();
        for (;;) {
            skipBlanks();
            if (endsPipelineElement())
                return cmd;
            cmd.elements << element();
        }
    }

    Element element() {
        Element el;
        const qsizetype start = m_pos;
        if (cur() == u'-' && (peek().isLetter() || peek() == u'_' || peek() == u'?')) {
            if (peek() == u'-' && peek(2) == u'%')
                unsupported(u"the stop-parsing token '--%'"_qs);
            ++m_pos;
            const qsizetype nameStart = m_pos;
            while (!atEnd() && !isBlank(cur()) && !isNewline(cur()) && cur() != u':' &&
                   !QStringView(u";|(){},<>&").contains(cur()))
                ++m_pos;
            el.isParameter = true;
            el.parameter = m_s.mid(nameStart, m_pos - nameStart);
            if (cur() == u':') {
                ++m_pos;
                if (endsPipelineElement() || isBlank(cur()))
                    error(u"Missing value after ':' for parameter '-%1'."_qs.arg(el.parameter));
                el.value = word();
            }
        } else if (cur() == u'(') {
            el.expression = parenthesised();
        } else {
            el.value = word();
        }
        el.source = m_s.mid(start, m_pos - start);
        return el;
    }

    // ( pipeline )
    ExprPtr parenthesised() {
        ++m_pos;
        ++m_parens;
        const qsizetype save = m_braces;
        m_braces = 0;
        skipBlanksAndNewlines();
        auto inner = std::make_shared<Script>();
        inner->statements << statement();
        skipBlanksAndNewlines();
        if (cur() != u')')
            error(u"Missing closing ')' in expression."_qs);
        ++m_pos;
        --m_parens;
        m_braces = save;
        auto e = std::make_shared<Expr>();
        e->kind = Expr::Kind::Pipeline;
        e->pipeline = inner;
        return e;
    }

    // or-expression := comparison { (-or | -and) comparison }
    ExprPtr expression() {
        ExprPtr left = comparison();
        for (;;) {
            const QString op = operatorHere({u"or", u"and"});
            if (op.isEmpty())
                return left;
            skipBlanksAndNewlines();
            left = binary(op, left, comparison());
        }
    }

    ExprPtr comparison() {
        ExprPtr left = primary();
        for (;;) {
            const QString op = operatorHere({u"eq", u"ne"});
            if (op.isEmpty())
                return left;
            skipBlanksAndNewlines();
            left = binary(op, left, primary());
        }
    }

    static ExprPtr binary(const QString &op, ExprPtr left, ExprPtr right) {
        auto e = std::make_shared<Expr>();
        e->kind = Expr::Kind::Binary;
        e->name = op;
        e->left = std::move(left);
        e->right = std::move(right);
        return e;
    }

    // An operator "-name" (any letter case) after blanks; other operators are refused.
    QString operatorHere(std::initializer_list<const char16_t *> names) {
        const qsizetype save = m_pos;
        skipBlanks();
        if (cur() != u'-' || !peek().isLetter()) {
            m_pos = save;
            return {};
        }
        qsizetype end = m_pos + 1;
        while (end < m_s.size() && m_s.at(end).isLetter())
            ++end;
        const QString op = m_s.mid(m_pos + 1, end - m_pos - 1).toLower();
        for (const char16_t *n : names) {
            if (op == QStringView(n)) {
                m_pos = end;
                return op;
            }
        }
        static const QStringList known = {u"or"_qs, u"and"_qs, u"eq"_qs, u"ne"_qs};
        if (!known.contains(op))
            unsupported(u"the operator '-%1'"_qs.arg(op));
        m_pos = save;
        return {};
    }

    ExprPtr primary() {
        skipBlanks();
        auto e = std::make_shared<Expr>();
        const QChar c = cur();
        if (c == u'(')
            return parenthesised();
        if (c == u'$' && peek() == u'(') {
            ++m_pos;
            return parenthesised();
        }
        if (c == u'$') {
            ++m_pos;
            e->kind = Expr::Kind::Variable;
            e->name = variableName();
            while (cur() == u'.' && (peek().isLetter() || peek() == u'_')) {
                ++m_pos;
                const qsizetype start = m_pos;
                while (isVariableChar(cur()))
                    ++m_pos;
                e->members << m_s.mid(start, m_pos - start);
            }
            if (cur() == u'[' || cur() == u'(' || cur() == u'.')
                unsupported(u"this use of a variable"_qs);
            return e;
        }
        if (isSingleQuote(c) || isDoubleQuote(c)) {
            e->kind = Expr::Kind::String;
            const qsizetype start = m_pos;
            e->word.bare = false;
            if (isSingleQuote(c))
                singleQuoted(e->word);
            else
                doubleQuoted(e->word);
            e->word.source = m_s.mid(start, m_pos - start);
            return e;
        }
        if (c.isDigit()) {
            const qsizetype start = m_pos;
            while (cur().isDigit() || cur() == u'.')
                ++m_pos;
            e->kind = Expr::Kind::Number;
            e->number = m_s.mid(start, m_pos - start).toDouble();
            return e;
        }
        if (atEnd() || c == u')')
            error(u"You must provide a value expression following this operator."_qs);
        unsupported(u"the expression '%1'"_qs.arg(m_s.mid(m_pos, 12)));
    }

    QString variableName() {
        if (cur() == u'{') {
            const qsizetype close = m_s.indexOf(u'}', m_pos);
            if (close < 0)
                error(u"Missing '}' in variable reference."_qs);
            const QString name = m_s.mid(m_pos + 1, close - m_pos - 1);
            m_pos = close + 1;
            return name;
        }
        const qsizetype start = m_pos;
        if (cur() == u'$' || cur() == u'^' || cur() == u'?') {
            ++m_pos;
            return m_s.mid(start, 1);
        }
        while (isVariableChar(cur()))
            ++m_pos;
        if (cur() == u':' && isVariableChar(peek()) && m_pos > start) {
            ++m_pos; // a scope or drive qualifier such as env:
            while (isVariableChar(cur()))
                ++m_pos;
        }
        return m_s.mid(start, m_pos - start);
    }

    static void appendText(Word &w, const QString &text) {
        if (!w.parts.isEmpty() && w.parts.last().kind == Part::Kind::Text)
            w.parts.last().text += text;
        else
            w.parts << Part{Part::Kind::Text, text, {}};
    }

    // A '$' in a bare word or a double-quoted string: a variable, or a literal dollar sign.
    void dollar(Word &w) {
        ++m_pos;
        const QChar c = cur();
        if (c == u'(') {
            // $( statement ), expanded where it stands
            const ExprPtr inner = parenthesised();
            Part part{Part::Kind::Subexpression, QString(), inner->pipeline};
            w.parts << part;
        } else if (c == u'{' || isVariableChar(c) || c == u'$' || c == u'^') {
            const QString name = variableName();
            w.parts << Part{Part::Kind::Variable, name, {}};
        } else {
            appendText(w, u"$"_qs);
        }
    }

    void singleQuoted(Word &w) {
        ++m_pos;
        QString text;
        for (;;) {
            if (atEnd())
                error(u"The string is missing the terminator: '."_qs);
            if (isSingleQuote(cur())) {
                if (!isSingleQuote(peek())) {
                    ++m_pos;
                    break;
                }
                ++m_pos;
            }
            text += cur();
            ++m_pos;
        }
        appendText(w, text);
    }

    void doubleQuoted(Word &w) {
        ++m_pos;
        for (;;) {
            if (atEnd())
                error(u"The string is missing the terminator: \"."_qs);
            const QChar c = cur();
            if (isDoubleQuote(c)) {
                if (!isDoubleQuote(peek())) {
                    ++m_pos;
                    return;
                }
                appendText(w, QString(c));
                m_pos += 2;
            } else if (c == u'`') {
                if (m_pos + 1 >= m_s.size())
                    error(u"The string is missing the terminator: \"."_qs);
                appendText(w, QString(escaped(peek())));
                m_pos += 2;
            } else if (c == u'$') {
                dollar(w);
            } else {
                appendText(w, QString(c));
                ++m_pos;
            }
        }
    }

    Word word() {
        Word w;
        const qsizetype start = m_pos;
        while (!atEnd()) {
            const QChar c = cur();
            if (isBlank(c) || isNewline(c) || c == u';' || c == u'|' || closesGroup())
                break;
            if (QStringView(u"(){},<>&").contains(c) || (c == u'@' && m_pos == start))
                refuseHere();
            if (isSingleQuote(c)) {
                w.bare = false;
                singleQuoted(w);
            } else if (isDoubleQuote(c)) {
                w.bare = false;
                doubleQuoted(w);
            } else if (c == u'`') {
                if (isNewline(peek()) || m_pos + 1 >= m_s.size())
                    break;
                appendText(w, QString(escaped(peek())));
                m_pos += 2;
            } else if (c == u'$') {
                dollar(w);
            } else {
                appendText(w, QString(c));
                ++m_pos;
            }
        }
        w.source = m_s.mid(start, m_pos - start);
        return w;
    }

    QString m_s;
    qsizetype m_pos = 0;
    qsizetype m_parens = 0; // open '(' around the current position
    qsizetype m_braces = 0; // open '{' of statement blocks around the current position
};

} // namespace

ParseResult parse(const QString &text) {
    ParseResult result;
    try {
        result.script = Parser(text).script();
    } catch (const Failure &failure) {
        result.error = failure.message;
        result.errorOffset = failure.offset;
        result.unsupported = failure.unsupported;
    }
    return result;
}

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

std::optional<Word> parameterValue(const Command &command, const QString &name) {
    for (qsizetype i = 0; i + 1 < command.elements.size(); ++i) {
        const Element &element = command.elements.at(i);
        if (element.isParameter && element.parameter.compare(name, Qt::CaseInsensitive) == 0) {
            return command.elements.at(i + 1).value;
        }
    }
    return std::nullopt;
}

} // namespace pwsh
