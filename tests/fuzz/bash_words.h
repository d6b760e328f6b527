#pragma once

// A real bash, started once and kept running, that reads command texts and tells which words it
// makes of them. Each text is parsed exactly as `bash -c TEXT` would parse it (through eval),
// with root's locale in the distribution (C.UTF-8). The shell runs restricted, without PATH and
// in an empty folder of its own, so that a text quoted wrongly cannot start programs or write
// files while it is being found out.

#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

namespace fuzz {

class BashWords {
public:
    BashWords();
    ~BashWords();
    BashWords(const BashWords &) = delete;
    BashWords &operator=(const BashWords &) = delete;

    // The words of the simple command in text, or nothing when bash does not read it as one
    // (a syntax error). Aborts with a report when bash dies or does not answer in time. The
    // text holds no NUL.
    std::optional<QStringList> words(const QString &text);

    // The one shell of this process.
    static BashWords &shared();

private:
    pid_t _pid = -1;
    int _in = -1;  // bash's standard input
    int _out = -1; // bash's standard output
    QByteArray _marker;
    QString _folder;
};

} // namespace fuzz
