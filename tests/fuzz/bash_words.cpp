/*
 * Keeps one bash child process that shows how the shell splits command text. The constructor makes
 * a private folder and two pipes, then spawns bash on a loop that reads a text, evaluates it and
 * prints the words followed by an end marker. words() drives one round of that loop, writing a
 * text and reading up to the marker, so that nothing is left over for the next call. Rounds share
 * the pipes and must not overlap.
 */
#include "bash_words.h"

#include "fuzz_support.h"

#include <QByteArray>
#include <QDir>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace fuzz {

namespace {

// Each text arrives NUL-terminated; eval parses it as a command whose words `words` prints,
// each NUL-terminated; a marker that no word can hold (it begins with a NUL) ends the answer.
const char script[] = "words() { printf '%s\\0' \"$@\"; }\n"
                      "while IFS= read -r -d '' t; do\n"
                      "  eval \"words $t\"\n"
                      "  printf '\\0\\001%s\\n' \"$FUZZ_MARKER\"\n"
                      "done\n";

// A pipe may accept only part of a large buffer, so the loop advances by what was written.
void writeAll(int fd, const QByteArray &bytes) {
    const char *at = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, at, size_t(left));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            fail("bash takes the text", QStringLiteral("write: %1").arg(std::strerror(errno)));
        }
        at += written;
        left -= written;
    }
}

} // namespace

// With SIGPIPE ignored, writing to a bash that has died returns an error that writeAll() reports,
// instead of killing this process.
BashWords::BashWords() {
    ::signal(SIGPIPE, SIG_IGN);
    const QByteArray folderTemplate = QDir::tempPath().toUtf8() + "/fuzz-bash-XXXXXX";
    QByteArray folder = folderTemplate;
    if (::mkdtemp(folder.data()) == nullptr) {
        fail("a folder for bash", QString::fromUtf8(std::strerror(errno)));
    }
    _folder = QString::fromUtf8(folder);
    _marker = "fuzz-end-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);

    int toBash[2];
    int fromBash[2];
    if (::pipe(toBash) != 0 || ::pipe(fromBash) != 0) {
        fail("pipes for bash", QString::fromUtf8(std::strerror(errno)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toBash[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromBash[1], 1);
    // bash's complaints about texts it cannot read go nowhere (a restricted shell cannot redirect)
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, toBash[1]);
    posix_spawn_file_actions_addclose(&actions, fromBash[0]);

    // The cd has to come before set -r, because a restricted shell refuses cd.
    const QByteArray cd = "cd " + folder + " || exit 1\n";
    const QByteArray program = cd + "set -r\n" + script;
    QByteArray marker = "FUZZ_MARKER=" + _marker;
    char bash[] = "/bin/bash";
    char noProfile[] = "--norc";
    char dashC[] = "-c";
    char *argv[] = {bash, noProfile, dashC, const_cast<char *>(program.constData()), nullptr};
    char lang[] = "LANG=C.UTF-8";
    char path[] = "PATH=/nonexistent";
    char *envp[] = {lang, path, marker.data(), nullptr};
    if (posix_spawn(&_pid, bash, &actions, nullptr, argv, envp) != 0) {
        fail("bash starts", QString::fromUtf8(std::strerror(errno)));
    }
    // Once this process closes its copies of bash's ends, bash's death shows in words() as end of
    // file rather than as a 20 s wait.
    posix_spawn_file_actions_destroy(&actions);
    ::close(toBash[0]);
    ::close(fromBash[1]);
    _in = toBash[1];
    _out = fromBash[0];
}

BashWords::~BashWords() {
    ::close(_in);
    ::close(_out);
    // kill() with -1 would signal every process it may reach, so an unset pid is skipped.
    if (_pid > 0) {
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, nullptr, 0);
    }
    QDir(_folder).removeRecursively();
}

BashWords &BashWords::shared() {
    static BashWords shell;
    return shell;
}

std::optional<QStringList> BashWords::words(const QString &text) {
    QByteArray request = text.toUtf8();
    if (request.contains('\0')) {
        fail("the text holds no NUL", shown(text));
    }
    request += '\0';
    // The whole text can go out before any reading: bash prints nothing for it until its read has
    // met the closing NUL.
    writeAll(_in, request);

    const QByteArray end = QByteArray(1, '\0') + '\001' + _marker + '\n';
    QByteArray answer;
    while (!answer.endsWith(end)) {
        pollfd fd{_out, POLLIN, 0};
        const int ready = ::poll(&fd, 1, 20000);
        if (ready == 0) {
            fail("bash answers within 20 s", shown(text));
        }
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        char buffer[65536];
        const ssize_t got = ::read(_out, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            fail("bash stays alive", QStringLiteral("bash ended after the text ") + shown(text));
        }
        answer.append(buffer, got);
    }
    answer.chop(end.size());
    // printf writes a NUL even without arguments, so an empty answer means that words never ran,
    // as after an unclosed quote.
    if (answer.isEmpty()) {
        return std::nullopt;
    }
    if (!answer.endsWith('\0')) {
        fail("bash's words end with NUL", shown(text));
    }
    // For the text a 'b c' the answer is now a, NUL, b c, NUL; dropping the last NUL makes it
    // split into "a" and "b c" without an empty third word.
    answer.chop(1);
    QStringList result;
    for (const QByteArray &word : answer.split('\0')) {
        result << QString::fromUtf8(word);
    }
    return result;
}

} // namespace fuzz
