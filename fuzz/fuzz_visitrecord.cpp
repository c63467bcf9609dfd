// The 332-byte upload record. The input is unpacked as a record (as is, and cut or padded to 332
// bytes): every slot's bytes stay within the slot and stop at its first NUL, its text is their GBK
// decoding, and packing the unpacked bytes again gives back the same slots. The input is also read as
// fifteen lines of UTF-8 text that are packed and unpacked: each slot carries its value's GBK bytes,
// cut at a character boundary when too long, and text that fits and GBK holds comes back unchanged.
#include "Check.h"
#include "data/VisitRecord.h"
#include "platform/Gbk.h"

#include <QList>

#include <cstdint>

namespace {

void checkDecoded(const QByteArray &record, const visit::Decoded &d)
{
    for (int i = 0; i < visit::SlotCount; ++i) {
        const auto k = std::size_t(i);
        const visit::SlotSpec &s = visit::slotTable()[k];
        const QByteArray slot = record.mid(s.offset, s.width);
        const qsizetype nul = slot.indexOf('\0');
        FUZZ_CHECK(d.terminated[k] == (nul >= 0));
        FUZZ_CHECK(d.bytes[k] == (nul >= 0 ? slot.left(nul) : slot));
        FUZZ_CHECK(d.values[i] == gbk::decode(d.bytes[k]));
        if (d.validGbk[k]) {
            FUZZ_CHECK(gbk::isValid(d.bytes[k]));
            FUZZ_CHECK(!d.values[i].contains(QChar::ReplacementCharacter));
        }
    }

    // Packing what was unpacked gives the same slots back.
    const QByteArray again = visit::packBytes(d.bytes);
    FUZZ_CHECK(again.size() == visit::kRecordSize);
    const auto d2 = visit::decode(again);
    FUZZ_CHECK(d2.has_value());
    FUZZ_CHECK(d2->bytes == d.bytes);
    FUZZ_CHECK(d2->validGbk == d.validGbk);
    FUZZ_CHECK(d2->values == d.values);
}

void checkPacked(const QByteArray &input)
{
    const QList<QByteArray> lines = input.split('\n');
    visit::VisitRecord v;
    for (int i = 0; i < visit::SlotCount && i < lines.size(); ++i)
        v[i] = QString::fromUtf8(lines[i]);
    const QByteArray record = visit::encode(v);
    FUZZ_CHECK(record.size() == visit::kRecordSize);
    const auto d = visit::decode(record);
    FUZZ_CHECK(d.has_value());
    for (int i = 0; i < visit::SlotCount; ++i) {
        const auto k = std::size_t(i);
        const int width = visit::slotTable()[k].width;
        const QByteArray lossy = gbk::encodeLossy(v[i]);
        const QByteArray fitted = visit::fitToSlot(lossy, width);
        FUZZ_CHECK(fitted.size() <= width);
        FUZZ_CHECK(lossy.startsWith(fitted));
        if (lossy.size() > width)
            FUZZ_CHECK(fitted.size() == width - 1 || fitted.size() == width - 2);
        const qsizetype nul = fitted.indexOf('\0');
        FUZZ_CHECK(d->bytes[k] == (nul >= 0 ? fitted.left(nul) : fitted));
        // A cut never leaves half a character behind.
        if (gbk::isValid(lossy))
            FUZZ_CHECK(gbk::isValid(fitted));
        if (lossy.size() <= width && nul < 0) {
            FUZZ_CHECK(d->values[i] == gbk::decode(lossy));
            try {
                FUZZ_CHECK(gbk::encode(v[i]) == lossy);
                FUZZ_CHECK(d->values[i] == v[i]);
            } catch (const gbk::EncodeError &) {
                // text GBK cannot hold goes as '?', which is what the record carries
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto asIs = visit::decode(input);
    FUZZ_CHECK(asIs.has_value() == (input.size() == visit::kRecordSize));

    QByteArray record = input.left(visit::kRecordSize);
    record.append(visit::kRecordSize - record.size(), visit::kFiller);
    const auto d = visit::decode(record);
    FUZZ_CHECK(d.has_value());
    checkDecoded(record, *d);

    checkPacked(input);
    return 0;
}
