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

// Moves pictmp/name to syspic under a new stored name and returns that name. The copy reaches
// the disk before the original is deleted, so a crash leaves the picture in at least one place.
// Copy and delete failures are not reported; the name is returned all the same.
QString filePicture(const QString &name, qint64 seedSeconds);

} // namespace pictures
