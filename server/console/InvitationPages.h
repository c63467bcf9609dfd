#pragma once
// The invitation pages, made from plain values: the list with its search, the form to invite or
// change, one invitation with its check-ins and conflicts, and the printable invitation with its
// QR code. Also the CSV a host imports for a group or a list. The controller
// (server/console/Invitations.cpp) reads the store and the request, and answers with these.
#include "server/console/ConsolePages.h"
#include "server/store/Invitations.h"

#include <QByteArray>
#include <QDate>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace server::console {

// What the list page shows back of its search.
struct InvitationSearch {
    QString text;
    QString day; // "yyyy-MM-dd", or empty for every day
};

// The form as typed, or as stored (for a change); `error` says why it was refused, `badLines` the
// refused lines of an import.
struct InvitationForm {
    Invitation typed;
    QString error;
    QStringList badLines;
};

// Whether `who` may invite (host or officer) and may change this invitation (an officer any, a host
// their own, nobody a cancelled one).
bool mayInvite(const Viewer &who);
bool mayChange(const Viewer &who, const Invitation &invitation);

// The list: search, a notice of what was just done (or an error), the invitations with their
// states, and for those who may invite the form to invite and the CSV import.
QByteArray invitationListPage(const Viewer &who, const InvitationSearch &search, const std::vector<InvitationView> &rows,
                              const QString &notice, const InvitationForm &form, const QStringList &gates);
// One invitation: its details, state, check-ins and conflicts, links to print and (if allowed)
// the form to change it and the button to cancel it.
QByteArray invitationPage(const Viewer &who, const InvitationView &view, const std::vector<Arrival> &arrivals,
                          const QString &notice, const InvitationForm &form, const QStringList &gates);
// The invitation to print or save as PDF for the visitor: the QR code of its code, the code in
// digits, the visitor, host, days, gates and party. A5 portrait.
QByteArray invitationPassPage(const Viewer &who, const Invitation &invitation);

// JSON as /api/invitations answers: one invitation (number masked for a viewer) and a list.
QJsonObject invitationJson(const Viewer &who, const InvitationView &view);
QByteArray invitationListJson(const Viewer &who, const std::vector<InvitationView> &rows);

// The invitation typed in a form or a JSON body's fields ("name", "docKind", "docNumber", "unit",
// "phone", "plate", "party", "members" (names separated by commas or spaces), "host", "department",
// "purpose", "from", "to", "gates" (names separated by commas)); a bad date is left invalid for
// the store to refuse.
Invitation invitationFromFields(const std::function<QString(const char *)> &field);

// A CSV of invitations, UTF-8 or GBK, with a heading line naming its columns in Chinese
// (姓名, 证件类型, 证件号码, 单位, 电话, 车牌号, 人数, 随行人员, 被访人, 被访部门, 事由, 开始日期, 结束日期, 门岗);
// 姓名 is required. Lines that cannot be read are listed as "第N行：why". Throws std::runtime_error
// for a file that is neither UTF-8 nor GBK text.
struct InvitationCsv {
    std::vector<Invitation> invitations;
    QStringList badLines;
};
InvitationCsv readInvitationCsv(const QByteArray &file);

// The SVG of a QR code (error correction M, 4-module quiet zone) for `text`, `mm` millimetres wide.
QByteArray qrSvg(const QByteArray &text, int mm);

} // namespace server::console
