/*
 * Each user operation opens its own Table on the users layout in the store's directory, locates,
 * appends or walks rows, and drops the Table when the call returns, so no handle outlives a call.
 */
#include "data/Users.h"

#include "data/Passwords.h"
#include "data/Table.h"

namespace {
const QString kName = QStringLiteral("Username");
const QString kHash = QStringLiteral("Usersn");
const QString kKind = QStringLiteral("Userkind");
} // namespace

std::optional<UserRow> UserStore::find(const QString &name) const
{
    Table users(layouts::users(), directory_);
    users.Open();
    // An exact match on the name; when there is no such user, nothing is read or written.
    if (!users.Locate(kName, {name}))
        return std::nullopt;
    return UserRow{users.FieldByName(kName).AsString(), users.FieldByName(kHash).AsString(), users.FieldByName(kKind).AsString()};
}

void UserStore::add(const QString &name, const QString &kind, const QString &password) const
{
    Table users(layouts::users(), directory_);
    users.Open();
    users.Append();
    users.FieldByName(kName).setAsString(name);
    users.FieldByName(kKind).setAsString(kind);
    // Only the hash of the password reaches the row.
    users.FieldByName(kHash).setAsString(passwords::hash(password));
    users.Post();
}

bool UserStore::setPassword(const QString &name, const QString &password) const
{
    Table users(layouts::users(), directory_);
    users.Open();
    if (!users.Locate(kName, {name}))
        return false;
    // Edit applies to the row Locate made current, so only its hash changes while name and kind
    // stay.
    users.Edit();
    users.FieldByName(kHash).setAsString(passwords::hash(password));
    users.Post();
    return true;
}

bool UserStore::remove(const QString &name) const
{
    Table users(layouts::users(), directory_);
    users.Open();
    if (!users.Locate(kName, {name}))
        return false;
    users.Delete();
    return true;
}

QStringList UserStore::names() const
{
    Table users(layouts::users(), directory_);
    users.Open();
    QStringList out;
    for (users.First(); !users.Eof(); users.Next())
        out << users.FieldByName(kName).AsString();
    return out;
}
