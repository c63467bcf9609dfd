#pragma once
// The guard on duty: name and kind of the users-table row that signed in, each held in at most
// 15 bytes of GBK text. Empty until the first sign-in, never stored.
#include "platform/Gbk.h"

#include <QString>

inline const QString kAdministratorKind = QStringLiteral("系统管理员");
inline const QString kNoRightMessage = QStringLiteral("没有此种操作权限 请用系统管理员用户登录");

struct SignedInUser {
    static constexpr int kMaxBytes = 15;

    QString Username;
    QString Userkind;

    static SignedInUser fromRow(const QString &username, const QString &userkind)
    {
        return {cut(username), cut(userkind)};
    }
    bool isAdministrator() const { return Userkind == kAdministratorKind; }

private:
    static QString cut(const QString &text) { return gbk::decode(gbk::cutAtCharBoundary(gbk::encodeLossy(text), kMaxBytes)); }
};
