#pragma once
// The two picture directories: pictmp (waiting) and syspic (pictures of saved visits).
#include <QString>
#include <functional>

namespace pictures {

inline const QString kWaitingDir = QStringLiteral("pictmp");
inline const QString kStoredDir = QStringLiteral("syspic");

// The extension of a file name from its last '.' on, the dot included; empty without a dot.
QString extensionOf(const QString &fileName);

// Stored names "P" + r1 + r2 + extension, r1 and r2 in 0..32767, drawn from a generator
// seeded with the time in whole seconds. Two visits saved in the same second draw the same
// numbers, so a name already taken is drawn again.
QString drawStoredName(qint64 seedSeconds, const QString &extension, const std::function<bool(const QString &)> &taken);

// Filing a waiting picture is two steps around storing its visit: the copy into syspic under a
// new stored name, made durable first, and the removal of the original once the visit's row is
// stored. A crash or a failed save in between leaves the original in pictmp, so the entry still
// files its picture when it is saved again.
struct FiledPicture {
    QString storedName; // "P" + r1 + r2 + extension, returned even when nothing was copied
    QString copiedTo;   // syspic path of the copy; empty when there was nothing to copy
};
// Copy and remove failures are not reported; the name is returned all the same.
FiledPicture copyToStore(const QString &name, qint64 seedSeconds);
// After the row is stored: the original leaves pictmp.
void removeWaiting(const QString &name, const FiledPicture &filed);
// The visit could not be stored: the copy goes again, the original stays.
void undoCopy(const FiledPicture &filed);

} // namespace pictures
