#include "pwsh_parser.h"

namespace pwsh {

namespace {

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t';
}
bool isNewline(QChar c) {
    return c == u'\n' || c == u'\r';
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
        Script result;
        for (;;) {
            skipSeparators();
            if (atEnd())
                return result;
            result.statements << statement();
            skipBlanks();
            if (atEnd())
                return result;
            if (cur() != u';' && !isNewline(cur()))
                refuseHere();
        }
    }

private:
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

    bool endsPipelineElement() const {
        return atEnd() || cur() == u';' || isNewline(cur()) || cur() == u'|';
    }

    Statement statement() {
        Statement st;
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
        for (;;) {
            st.pipeline << command();
            skipBlanks();
            if (cur() != u'|')
                break;
            if (peek() == u'|')
                unsupported(u"'||'"_qs);
            ++m_pos;
        }
        return st;
    }

    Command command() {
        skipBlanks();
        Command cmd;
        cmd.offset = m_pos;
        if (endsPipelineElement())
            error(u"An empty pipe element is not allowed."_qs);
        const QChar c = cur();
        if (c == u'&')
            unsupported(u"the call operator '&'"_qs);
        if (c == u'\'' || c == u'"' || c == u'$' || c.isDigit() ||
            (c == u'-' && !peek().isLetter()))
            unsupported(u"an expression as a statement"_qs);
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
        } else {
            el.value = word();
        }
        el.source = m_s.mid(start, m_pos - start);
        return el;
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
        if (cur() == u'(')
            unsupported(u"a sub-expression '$(...)'"_qs);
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
            w.parts << Part{Part::Kind::Text, text};
    }

    // A '$' in a bare word or a double-quoted string: a variable, or a literal dollar sign.
    void dollar(Word &w) {
        ++m_pos;
        const QChar c = cur();
        if (c == u'(' || c == u'{' || isVariableChar(c) || c == u'$' || c == u'^') {
            const QString name = variableName();
            w.parts << Part{Part::Kind::Variable, name};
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
            if (cur() == u'\'') {
                if (peek() != u'\'') {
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
            if (c == u'"') {
                if (peek() != u'"') {
                    ++m_pos;
                    return;
                }
                appendText(w, u"\""_qs);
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
            if (isBlank(c) || isNewline(c) || c == u';' || c == u'|')
                break;
            if (QStringView(u"(){},<>&").contains(c) || (c == u'@' && m_pos == start))
                refuseHere();
            if (c == u'\'') {
                w.bare = false;
                singleQuoted(w);
            } else if (c == u'"') {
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

} // namespace pwsh
