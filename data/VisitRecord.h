#pragma once
// The 332-byte upload record shared by the desk (which packs it) and the visit server (which
// unpacks it): fifteen fixed GBK slots, filler '0', a NUL after a value shorter than its slot.
#include <QByteArray>
#include <QString>
#include <array>
#include <optional>

namespace visit {

inline constexpr int kRecordSize = 332;
inline constexpr char kFiller = '0';

enum Slot {
    Serial = 0, Date, Arrival, Leaving, Name, Sex, Organisation, DocKind, DocNumber, Plate,
    Companions, VisitedPerson, Department, Reason, Remark, SlotCount
};

struct SlotSpec {
    int offset;
    int width;
    const char *column; // the field name of the local visits table carrying the same value
};
const std::array<SlotSpec, SlotCount> &slotTable();

// The fifteen values of one visit, in slot order.
struct VisitRecord {
    QString serial, date, arrival, leaving, name, sex, organisation, docKind, docNumber, plate,
        companions, visitedPerson, department, reason, remark;

    QString &operator[](int slot);
    const QString &operator[](int slot) const;
    bool operator==(const VisitRecord &) const = default;
};

// Fits one value's GBK bytes into a slot: as is when it is at most the slot's width, otherwise
// cut at a character boundary to width-1 bytes so that its NUL still fits.
QByteArray fitToSlot(const QByteArray &value, int width);

// Packs GBK values (slot order) into the record.
QByteArray packBytes(const std::array<QByteArray, SlotCount> &values);
// Packs text values; a character GBK cannot hold is sent as '?'.
QByteArray encode(const VisitRecord &record);

struct Decoded {
    VisitRecord values;
    std::array<QByteArray, SlotCount> bytes{}; // each slot up to its first NUL, or all of it
    std::array<bool, SlotCount> terminated{};  // the slot holds a NUL
    std::array<bool, SlotCount> validGbk{};
    bool allValidGbk() const;
};
// Unpacks a record; nothing when it is not exactly 332 bytes.
std::optional<Decoded> decode(const QByteArray &record);

} // namespace visit
