#pragma once
// The users table (gdata/ptm.db) by its rows: signing in, the user list and the user dialogs
// read and change users only through here.
#include "data/Layouts.h"

#include <QString>
#include <QStringList>
#include <optional>

struct UserRow {
    QString Username;
    QString Usersn; // the salted password hash
    QString Userkind;
};

class UserStore {
public:
    explicit UserStore(const QString &directory = kDataDir) : directory_(directory) {}

    // The row of `name` (exact and case-sensitive), or nothing.
    std::optional<UserRow> find(const QString &name) const;
    // Appends a user; the password is stored as its hash.
    void add(const QString &name, const QString &kind, const QString &password) const;
    // Stores the hash of a new password for `name`; false when there is no such user.
    bool setPassword(const QString &name, const QString &password) const;
    // False when there is no such user.
    bool remove(const QString &name) const;
    // Every name, in table order.
    QStringList names() const;

private:
    QString directory_;
};
