#pragma once
// Files and folders holding personal data are made owner-only (files 0600, folders 0700)
// whatever the umask. One that already exists keeps the mode it has: nothing is loosened.
#include <QFile>
#include <QString>

namespace privatefiles {

inline constexpr QFile::Permissions kFileMode = QFile::ReadOwner | QFile::WriteOwner;
inline constexpr QFile::Permissions kFolderMode = kFileMode | QFile::ExeOwner;

// Creates the folder owner-only; true when it is there afterwards (an existing one untouched).
bool makeFolder(const QString &path);
// Opens `file` as a new file for writing, owner-only; false when it exists or cannot be made.
bool openNew(QFile &file);
// An empty owner-only file where none is yet, for a writer (SQLite, QSaveFile) that keeps the
// mode of the file it finds; true when the file is there afterwards.
bool ensureFile(const QString &path);
// Copies into a new owner-only file, whatever the source's own mode; false when `to` exists.
bool copyToNew(const QString &from, const QString &to);

} // namespace privatefiles
