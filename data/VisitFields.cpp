/*
 * Compile-time checks on the visit field table, plus the lookups built on it. infoOf indexes the
 * table by Field, so its rows must be in enum order, and the entry lines and upload slots 0 to 14
 * must each belong to exactly one field. At run time the fields are sorted by upload slot, and a
 * line or slot is found by scanning the table.
 */
#include "data/VisitFields.h"

#include <algorithm>
#include <stdexcept>

namespace visitfields {

namespace {

constexpr bool inColumnOrder()
{
    for (std::size_t i = 0; i < kFields.size(); ++i)
        if (kFields[i].field != Field(i))
            return false;
    return true;
}
static_assert(inColumnOrder(), "the field table lists the fields in column order");

// Lines and slots are each taken by one field, without gaps.
constexpr bool eachOnce(int FieldInfo::*member, int count)
{
    for (int n = 0; n < count; ++n)
        if (std::count_if(kFields.begin(), kFields.end(), [&](const FieldInfo &s) { return s.*member == n; }) != 1)
            return false;
    // Every number is kNone or below count, so with the loop above there are no gaps, repeats or
    // strays.
    return std::all_of(kFields.begin(), kFields.end(), [&](const FieldInfo &s) { return s.*member == kNone || s.*member < count; });
}
static_assert(eachOnce(&FieldInfo::entryLine, 15), "each line of a visit entry carries one field");
static_assert(eachOnce(&FieldInfo::uploadSlot, 15), "each slot of the upload record carries one field");

} // namespace

const std::array<Field, FieldCount> &inRecordOrder()
{
    static const std::array<Field, FieldCount> order = [] {
        std::array<Field, FieldCount> o{};
        for (std::size_t i = 0; i < o.size(); ++i)
            o[i] = Field(i);
        // Slot numbers stay below 15 while FieldCount + f is at least 17, so Picture (32) and
        // Guard (33) follow the slotted fields in column order.
        const auto rank = [](Field f) { return infoOf(f).uploadSlot == kNone ? FieldCount + int(f) : infoOf(f).uploadSlot; };
        std::sort(o.begin(), o.end(), [&](Field a, Field b) { return rank(a) < rank(b); });
        return o;
    }();
    return order;
}

Field atEntryLine(int line)
{
    for (const FieldInfo &s : kFields)
        if (s.entryLine == line)
            return s.field;
    throw std::out_of_range("no visit field on this entry line");
}

Field atUploadSlot(int slot)
{
    for (const FieldInfo &s : kFields)
        if (s.uploadSlot == slot)
            return s.field;
    throw std::out_of_range("no visit field in this upload slot");
}

} // namespace visitfields
