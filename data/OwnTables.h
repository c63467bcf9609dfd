#pragma once
// Tables this desk keeps beside the written three (the audit log, the blocklist, the sign-in lock,
// the site's blocklist): each in a file of its own under gdata, encrypted with the same password
// and page size. The installer creates them, and so does the desk at start-up in an installation
// made before they existed. The written three tables are never created this way.
#include <QString>
#include <vector>

struct OwnTable {
    QString fileName; // "audit.db"
    QString schema;   // the statements that create its table and indexes
    QString path(const QString &directory) const;
};

namespace owntables {
const OwnTable &audit();
const OwnTable &blocklist(); // black.db
const OwnTable &signIn();    // signin.db
const OwnTable &siteBlocklist(); // siteblack.db, the site's entries fetched from the visit server
const OwnTable &invitations();   // invitations.db, the visitors expected at this gate, from the visit server
const std::vector<const OwnTable *> &all();
// Creates every missing one in an existing data directory; a directory that is not there is
// left alone (the written tables then report it as they always have).
void createMissing(const QString &directory);
} // namespace owntables
