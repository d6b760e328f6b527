// WSLConfigService::selectsMirroredNetworking on any file text, against a plain reading of its
// expression "^\s*networkingMode\s*=\s*mirrored" (multi-line, any letter case, no Unicode mode):
// at the file's start or after a line feed, white space (blank, tab, line feed, vertical tab,
// form feed, carriage return), the key, white space, '=', white space, the value. The
// expression's case-insensitive letters also take their other Unicode forms (the Kelvin sign is
// a 'k').

#include "fuzz_support.h"
#include "services/wsl_config_service.h"

namespace {

bool isSpace(QChar c) {
    return c == QLatin1Char(' ') || (c.unicode() >= 0x09 && c.unicode() <= 0x0d);
}

bool sameLetter(QChar c, char letter) {
    if (c.unicode() < 128) {
        return QChar(c).toLower() == QLatin1Char(letter);
    }
    return letter == 'k' && c.unicode() == 0x212A;
}

qsizetype word(const QString &text, qsizetype at, const char *expected) {
    for (; *expected != 0; ++expected, ++at) {
        if (at >= text.size() || !sameLetter(text.at(at), *expected)) {
            return -1;
        }
    }
    return at;
}

qsizetype spaces(const QString &text, qsizetype at) {
    while (at < text.size() && isSpace(text.at(at))) {
        ++at;
    }
    return at;
}

// \s* is greedy but can give back: a line of the form matches when some split of the white
// space works. Since the key begins with a letter and '=' is no space, the greedy reading finds
// every match.
bool matchesAt(const QString &text, qsizetype at) {
    at = word(text, spaces(text, at), "networkingmode");
    if (at < 0) {
        return false;
    }
    at = spaces(text, at);
    if (at >= text.size() || text.at(at) != QLatin1Char('=')) {
        return false;
    }
    return word(text, spaces(text, at + 1), "mirrored") >= 0;
}

bool reference(const QString &text) {
    for (qsizetype at = 0; at <= text.size(); ++at) {
        if ((at == 0 || text.at(at - 1) == QLatin1Char('\n')) && matchesAt(text, at)) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = fuzz::text(data, size);
    const bool answer = WSLConfigService::selectsMirroredNetworking(text);
    FUZZ_CHECK(answer == reference(text),
               fuzz::shown(text) + QStringLiteral(" gives ") +
                   (answer ? QStringLiteral("true") : QStringLiteral("false")));
    return 0;
}
