#pragma once
// The fields of a visit, once: where each is stored, how the desk labels it in the visit list,
// where it goes in the upload record, how the export and the console name it, and whether its
// value is masked when masking is on. Everything that lists visit fields reads this table; a new
// field is one row here plus its stored column.
#include <QString>
#include <array>
#include <cstddef>

namespace visitfields {

// In the column order of the visits table (gdata/guestmg.db).
enum Field {
    Serial = 0, Date, Name, Sex, Organisation, DocKind, DocNumber, Plate, Companions, VisitedPerson,
    Department, Reason, Remark, Arrival, Leaving, Picture, Guard, FieldCount
};

inline constexpr int kNone = -1;

struct FieldInfo {
    Field field;
    const char *column;             // column of the visits table
    const char16_t *entryLabel;     // label of its line in the visit list (the name labels the entry's node)
    int entryLine;                  // its line under the entry's node (entry::Line); kNone: the node itself or no line
    int uploadSlot;                 // its slot in the upload record (visit::Slot); kNone: not uploaded
    const char16_t *exportHeading;  // heading of its column in the query window's export
    const char16_t *consoleLabel;   // its label on the console's pages
    const char *jsonKey;            // its key in the console's JSON; nullptr: not served
    bool masked;                    // shown masked where the settings mask document numbers
    const char16_t *amendPrompt;    // prompt of the "登记修改" dialog; u"": not amended by text
};

// clang-format off
inline constexpr std::array<FieldInfo, FieldCount> kFields{{
    {Serial,        "Vid",           u"流水号:",     0,     0,     u"流水号",   u"流水号",     "serial",        false, u""},
    {Date,          "Vdate",         u"日期:",       1,     1,     u"日期",     u"日期",       "date",          false, u""},
    {Name,          "Guestname",     u"访客姓名:",   kNone, 4,     u"访客姓名", u"访客姓名",   "name",          false, u""},
    {Sex,           "Guestsex",      u"访客性别:",   2,     5,     u"性别",     u"访客性别",   "sex",           false, u"访客性别    "},
    {Organisation,  "Guestaddr",     u"访客单位:",   3,     6,     u"访客单位", u"访客单位",   "organisation",  false, u"访客单位    "},
    {DocKind,       "Guestcertkind", u"证件类型:",   4,     7,     u"证件类型", u"证件类型",   "docKind",       false, u"证件类型    "},
    {DocNumber,     "Guestcertcode", u"证件号码:",   5,     8,     u"证件号码", u"证件号码",   "docNumber",     true,  u"证件号码    "},
    {Plate,         "Guestcarn",     u"车牌号:",     6,     9,     u"车牌号",   u"车牌号",     "plate",         false, u"车牌号  "},
    {Companions,    "Guestflowing",  u"随访人员:",   7,     10,    u"随访人员", u"随访人员",   "companions",    false, u"随访人员    "},
    {VisitedPerson, "Vistname",      u"被访人姓名:", 8,     11,    u"被访人",   u"被访人姓名", "visitedPerson", false, u"被访人姓名    "},
    {Department,    "Vistaddr",      u"被访单位:",   9,     12,    u"被访部门", u"被访部门",   "department",    false, u"被访单位    "},
    {Reason,        "Vres",          u"访问事由:",   10,    13,    u"访问事由", u"访问事由",   "reason",        false, u"访问事由    "},
    {Remark,        "Vmemo",         u"备注:",       11,    14,    u"备注",     u"备注",       "remark",        false, u"备注  "},
    {Arrival,       "Cometime",      u"来访时间:",   12,    2,     u"来访时间", u"来访时间",   "arrival",       false, u""},
    {Leaving,       "Leavetime",     u"离开时间:",   13,    3,     u"离开时间", u"离开时间",   "leaving",       false, u""},
    {Picture,       "Picfname",      u"证件图片:",   14,    kNone, u"证件图片", u"证件图片",   nullptr,         false, u""},
    {Guard,         "Guardname",     u"",            kNone, kNone, u"值班员",   u"值班员",     nullptr,         false, u""},
}};
// clang-format on

constexpr const FieldInfo &infoOf(Field f) { return kFields[std::size_t(f)]; }

inline QString column(Field f) { return QString::fromLatin1(infoOf(f).column); }
inline QString entryLabel(Field f) { return QString::fromUtf16(infoOf(f).entryLabel); }
inline QString exportHeading(Field f) { return QString::fromUtf16(infoOf(f).exportHeading); }
inline QString consoleLabel(Field f) { return QString::fromUtf16(infoOf(f).consoleLabel); }
inline QString amendPrompt(Field f) { return QString::fromUtf16(infoOf(f).amendPrompt); }

// The fields in the order of the upload record's slots, then those without a slot in column order
// (the order of the export's columns).
const std::array<Field, FieldCount> &inRecordOrder();
// The field on a line of the visit list's entry (entry::Line), and the one in an upload slot.
Field atEntryLine(int line);
Field atUploadSlot(int slot);

} // namespace visitfields
