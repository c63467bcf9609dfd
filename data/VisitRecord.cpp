/*
 * Packs and unpacks the fixed 332-byte upload record. slotTable pairs each slot's offset and width
 * with the visits column of the field it carries. encode turns each text value into GBK bytes, and
 * packBytes trims each one to its slot and lays it over a record filled with '0'. decode reverses
 * this slot by slot: it cuts at the first NUL, checks the GBK structure and decodes.
 */
#include "data/VisitRecord.h"

#include "data/VisitFields.h"
#include "platform/Gbk.h"

#include <utility>

#include <cstring>

namespace visit {

const std::array<SlotSpec, SlotCount> &slotTable()
{
    // Offsets and widths are the record's; the column of each slot is its field's.
    static constexpr std::array<std::pair<int, int>, SlotCount> places{{
        {0, 24}, {24, 16}, {40, 8}, {48, 8}, {56, 16}, {72, 4}, {76, 32}, {108, 12},
        {120, 20}, {140, 16}, {156, 32}, {188, 16}, {204, 32}, {236, 32}, {268, 64},
    }};
    // Built once on first use; the last slot ends at 268+64 = 332, the record size. Slot 4
    // resolves through atUploadSlot to Name, and so to the column "Guestname".
    static const std::array<SlotSpec, SlotCount> table = [] {
        std::array<SlotSpec, SlotCount> t{};
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = {places[i].first, places[i].second, visitfields::kFields[std::size_t(visitfields::atUploadSlot(int(i)))].column};
        return t;
    }();
    return table;
}

QString &VisitRecord::operator[](int slot)
{
    return const_cast<QString &>(static_cast<const VisitRecord &>(*this)[slot]);
}

const QString &VisitRecord::operator[](int slot) const
{
    const QString *fields[SlotCount] = {&serial, &date, &arrival, &leaving, &name, &sex, &organisation, &docKind,
                                        &docNumber, &plate, &companions, &visitedPerson, &department, &reason, &remark};
    return *fields[slot];
}

QByteArray fitToSlot(const QByteArray &value, int width)
{
    if (value.size() <= width)
        return value;
    // Example: an 18-byte value for a 16-byte slot is cut to at most 15 bytes, never inside a
    // two-byte character, which leaves room for the NUL.
    return gbk::cutAtCharBoundary(value, width - 1);
}

QByteArray packBytes(const std::array<QByteArray, SlotCount> &values)
{
    QByteArray record(kRecordSize, kFiller);
    for (int i = 0; i < SlotCount; ++i) {
        const SlotSpec &s = slotTable()[std::size_t(i)];
        const QByteArray v = fitToSlot(values[std::size_t(i)], s.width);
        // A value as wide as its slot gets no NUL. A 4-byte name in the 16-byte slot at 56 ends
        // with a NUL at 60, and filler stays from 61 to 71.
        std::memcpy(record.data() + s.offset, v.constData(), std::size_t(v.size()));
        if (v.size() < s.width)
            record[s.offset + v.size()] = '\0';
    }
    return record;
}

QByteArray encode(const VisitRecord &record)
{
    std::array<QByteArray, SlotCount> values;
    for (int i = 0; i < SlotCount; ++i)
        values[std::size_t(i)] = gbk::encodeLossy(record[i]);
    return packBytes(values);
}

namespace {

// The byte structure of GBK: ASCII, or a lead byte 0x81-0xFE with a trail byte 0x40-0xFE other
// than 0x7F. The codec alone lets single bytes such as 0xFF through as private-use characters.
bool wellFormedGbk(const QByteArray &bytes)
{
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80)
            continue;
        // A lead byte needs a trail byte after it, so one at the very end fails.
        if (c == 0x80 || c == 0xFF || i + 1 == bytes.size())
            return false;
        const auto t = static_cast<unsigned char>(bytes[++i]);
        if (t < 0x40 || t == 0x7F || t == 0xFF)
            return false;
    }
    return gbk::isValid(bytes);
}

} // namespace

bool Decoded::allValidGbk() const
{
    for (bool v : validGbk)
        if (!v)
            return false;
    return true;
}

std::optional<Decoded> decode(const QByteArray &record)
{
    if (record.size() != kRecordSize)
        return std::nullopt;
    Decoded d;
    for (int i = 0; i < SlotCount; ++i) {
        const SlotSpec &s = slotTable()[std::size_t(i)];
        const QByteArray slot = record.mid(s.offset, s.width);
        const qsizetype nul = slot.indexOf('\0');
        const auto k = std::size_t(i);
        d.terminated[k] = nul >= 0;
        // A value as wide as its slot was packed without a NUL, so the whole slot is the value;
        // terminated tells the two cases apart.
        d.bytes[k] = nul >= 0 ? slot.left(nul) : slot;
        d.validGbk[k] = wellFormedGbk(d.bytes[k]);
        // Decoded even when the check fails, so values always hold text and validGbk records the
        // result.
        d.values[i] = gbk::decode(d.bytes[k]);
    }
    return d;
}

} // namespace visit
