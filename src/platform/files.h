#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>

#include <optional>

// Files and folders of the Windows PC, named by Windows paths: on a host other than Windows
// they are mapped onto the local disk first, see localPath().
namespace platform {

bool fileExists(const QString &path);
bool folderExists(const QString &path);
// Whether anything (a file, a folder) is there.
bool pathExists(const QString &path);
// When a file or folder was last changed (an invalid time when it is not there).
QDateTime lastModified(const QString &path);

// Every file below a folder, at any depth, by its path relative to the folder (parts joined with
// "/"), with its size in bytes: names and sizes only, nothing is read. Links are left out.
// Nothing when the folder is not there.
std::optional<QMap<QString, qint64>> filesBelow(const QString &folder);

// Renames a file or folder; the new name must be free. Throws a TextError on failure.
void renamePath(const QString &from, const QString &to);

// Removes a folder with everything in it (read-only files too). Whether it is gone.
bool removeFolder(const QString &path);

// Reads a whole file as UTF-8. Throws a TextError when it cannot be read or is not valid UTF-8.
QString readUtf8File(const QString &path);

// Writes text as UTF-8, replacing the file. Throws a TextError on failure.
void writeUtf8File(const QString &path, const QString &text);

// Writes text as UTF-8 into a new file or in place of one, all or nothing: an earlier file stays
// as it was unless the whole text is written. Throws a TextError with the reason on failure.
void saveUtf8File(const QString &path, const QString &text);

// Deletes a file. Throws a TextError on failure.
void deleteFile(const QString &path);

} // namespace platform
