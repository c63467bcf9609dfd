// The GBK codec at the edges. The input is used as bytes and as text (UTF-16 when its first byte is
// odd, UTF-8 otherwise). Bytes: decoding never fails, well-formed bytes decode without replacement
// characters and encode back to themselves, a cut at a character boundary is a prefix within the limit
// that keeps well-formed bytes well-formed. Text: the strict encoder either refuses or gives bytes
// that decode to exactly the text (never silent corruption), and agrees with the lossy one and the
// byte length; dropping a label's bytes leaves the decoded rest.
#include "Check.h"
#include "platform/Gbk.h"

#include <cstdint>
#include <cstring>

namespace {

void checkBytes(const QByteArray &bytes, qsizetype limit)
{
    const QString text = gbk::decode(bytes);
    if (gbk::isValid(bytes)) {
        FUZZ_CHECK(!text.contains(QChar::ReplacementCharacter));
        FUZZ_CHECK(gbk::encodeLossy(text) == bytes);
    }
    const QByteArray cut = gbk::cutAtCharBoundary(bytes, limit);
    FUZZ_CHECK(cut.size() <= limit || cut == bytes);
    FUZZ_CHECK(bytes.startsWith(cut));
    if (bytes.size() > limit)
        FUZZ_CHECK(cut.size() >= limit - 1);
    if (gbk::isValid(bytes))
        FUZZ_CHECK(gbk::isValid(cut));
}

void checkText(const QString &text, qsizetype labelBytes)
{
    const QByteArray lossy = gbk::encodeLossy(text);
    FUZZ_CHECK(gbk::byteLength(text) == lossy.size());
    try {
        const QByteArray strict = gbk::encode(text);
        FUZZ_CHECK(strict == lossy);
        FUZZ_CHECK(gbk::decode(strict) == text);
    } catch (const gbk::EncodeError &e) {
        FUZZ_CHECK(e.what()[0] != '\0');
    }
    FUZZ_CHECK(gbk::dropLeadingBytes(text, labelBytes) == gbk::decode(lossy.mid(labelBytes)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype limit = size ? data[0] % 40 : 0;
    checkBytes(bytes, limit);

    QString text;
    if (size && (data[0] & 1)) {
        text.resize(qsizetype((size - 1) / 2));
        std::memcpy(text.data(), data + 1, std::size_t(text.size()) * sizeof(QChar));
    } else
        text = QString::fromUtf8(bytes);
    checkText(text, limit);
    return 0;
}
