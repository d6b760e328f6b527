/*
 * Each function maps its Windows path with localPath() before touching the disk, while error texts
 * that name a path use the caller's form. Queries and removeFolder() answer through their return
 * value; renaming, reading, writing and deleting a file throw on failure.
 */
#include "files.h"

#include "paths.h"
#include "text_error.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace platform {

bool fileExists(const QString &path) {
    const QFileInfo info(localPath(path));
    return info.exists() && info.isFile();
}

bool folderExists(const QString &path) {
    return QFileInfo(localPath(path)).isDir();
}

bool pathExists(const QString &path) {
    return QFileInfo::exists(localPath(path));
}

QDateTime lastModified(const QString &path) {
    return QFileInfo(localPath(path)).lastModified();
}

std::optional<QMap<QString, qint64>> filesBelow(const QString &folder) {
    const QString root = localPath(folder);
    if (!QFileInfo(root).isDir()) {
        return std::nullopt;
    }
    QMap<QString, qint64> files;
    // Hidden and system files must be asked for, or the iterator passes over them.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        it.next();
        // A file b/c.txt below the root gets the key "b/c.txt", whatever the root is.
        files.insert(base.relativeFilePath(it.filePath()), it.fileInfo().size());
    }
    return files;
}

void renamePath(const QString &from, const QString &to) {
    // Gives a taken name its own message, as rename() reports no reason.
    if (QFileInfo::exists(localPath(to))) {
        throw TextError(
            QStringLiteral("Could not rename %1 to %2: the name is taken").arg(from, to));
    }
    if (!QDir().rename(localPath(from), localPath(to))) {
        throw TextError(QStringLiteral("Could not rename %1 to %2").arg(from, to));
    }
}

bool removeFolder(const QString &path) {
    QDir folder(localPath(path));
    // A folder that is not there counts as removed.
    return !folder.exists() || folder.removeRecursively();
}

QString readUtf8File(const QString &path) {
    QFile file(localPath(path));
    if (!file.open(QIODevice::ReadOnly)) {
        throw TextError(QStringLiteral("Could not read %1: %2").arg(path, file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    // Stateless makes a character cut off at the end an error instead of holding it for more
    // input.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // The conversion runs on assignment to a QString, so hasError() must be asked after this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw TextError(QStringLiteral("%1 is not valid UTF-8 text").arg(path));
    }
    return text;
}

void writeUtf8File(const QString &path, const QString &text) {
    QFile file(localPath(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw TextError(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    }
    const QByteArray bytes = text.toUtf8();
    // flush() pushes out buffered bytes, so a full disk is noticed here and not lost when the file
    // closes.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        throw TextError(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    }
}

void saveUtf8File(const QString &path, const QString &text) {
    QSaveFile file(localPath(path));
    const QByteArray bytes = text.toUtf8();
    // The bytes go to a temporary file that commit() puts in place; a failed step before it skips
    // commit(), and the temporary file is discarded.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw TextError(file.errorString());
    }
}

void deleteFile(const QString &path) {
    QFile file(localPath(path));
    // Unlike removeFolder(), a file that is not there is a failure.
    if (!file.remove()) {
        throw TextError(QStringLiteral("Could not delete %1: %2").arg(path, file.errorString()));
    }
}

} // namespace platform
