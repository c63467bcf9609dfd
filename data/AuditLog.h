#pragma once
// The audit log (gdata/audit.db): one row per event — when, who, what, and a detail that never
// holds a visitor's personal data beyond serial numbers. Each row stores the SHA-256 of the row
// before it together with its own fields, so a row edited or taken out breaks the chain there.
#include "data/Layouts.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

struct AuditEntry {
    qint64 id = 0;
    QString At; // "yyyy-MM-dd hh:mm:ss"
    QString User, Action, Detail;
};

class AuditLog {
public:
    explicit AuditLog(const QString &directory = kDataDir) : directory_(directory) {}

    void append(const QDateTime &at, const QString &user, const QString &action, const QString &detail) const;
    // The events of the days from..to, both included, oldest first.
    std::vector<AuditEntry> between(const QDate &from, const QDate &to) const;
    // The id of the first row whose chain does not hold, or nothing when the log is intact.
    std::optional<qint64> firstBrokenRow() const;

    // The chain value of a row: from the previous row's value and this row's fields.
    static QString chainHash(const QString &previous, const AuditEntry &entry);

private:
    QString directory_;
};
