/*
 * Stores the simulated host's state as one JSON object and guards it with an advisory lock.
 * Callers lock, read, change, write and unlock in that order, as the read and write functions take
 * no lock themselves. The lock sits on a file of its own because a write puts a new file in the
 * place of state.json, and a lock on the old one would no longer keep others out.
 */
#include "statefile.h"

#include <QFile>
#include <QJsonDocument>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace winsim {

StateLock::StateLock(const QString &dir, bool exclusive) {
    _fd = ::open(QFile::encodeName(dir + QStringLiteral("/state.lock")).constData(),
                 O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (_fd >= 0) {
        while (::flock(_fd, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
        }
    }
}

StateLock::~StateLock() {
    if (_fd >= 0) {
        ::close(_fd); // releases the lock
    }
}

std::optional<QJsonObject> readStateFile(const QString &dir, QString *error) {
    QFile file(dir + QStringLiteral("/state.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read ") + file.fileName();
        return std::nullopt;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = QStringLiteral("state.json is not a JSON object: ") + parseError.errorString();
        return std::nullopt;
    }
    return doc.object();
}

bool writeStateFile(const QString &dir, const QJsonObject &state) {
    const QString target = dir + QStringLiteral("/state.json");
    // The same folder means the same file system, which rename() needs; the process id keeps
    // processes apart.
    const QString temp = target + QStringLiteral(".tmp.") + QString::number(::getpid());
    QFile file(temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    const QByteArray bytes = QJsonDocument(state).toJson(QJsonDocument::Indented);
    // flush() makes a full disk show before the rename, while the old state is intact.
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (!written) {
        file.remove();
        return false;
    }
    return std::rename(QFile::encodeName(temp).constData(),
                       QFile::encodeName(target).constData()) == 0;
}

} // namespace winsim
