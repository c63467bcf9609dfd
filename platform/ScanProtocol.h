#pragma once
// What the scanning program (gatedesk-scan) writes to its standard output for the desk: records of
// one tag byte, a 4-byte little-endian payload length and the payload. Plain C++, no Qt, so that
// the scanning program links SANE and nothing of the desk.
//
//   'D' device name      the first device SANE lists; the scan starts
//   'P' 6 x int32 LE     a frame begins: format, last frame, bytes per line, pixels per line,
//                        lines (-1: unknown), depth (SANE's parameters)
//   'B' bytes            picture data of the current frame
//   'E' (empty)          the scan is complete
//   'N' (empty)          SANE lists no device
//   'X' text             SANE failed; the text is its status text
//
// 'E', 'N' and 'X' are the last record; the program then closes the device and exits (0, 0, 1).
#include <cstddef>
#include <cstdint>

namespace scanproto {

inline constexpr char kDevice = 'D';
inline constexpr char kParameters = 'P';
inline constexpr char kBytes = 'B';
inline constexpr char kEnd = 'E';
inline constexpr char kNoDevice = 'N';
inline constexpr char kFailure = 'X';

inline constexpr std::size_t kHeaderSize = 5;
inline constexpr std::size_t kParameterCount = 6;
// Larger than any record the program writes; a longer one means the stream is not ours.
inline constexpr std::uint32_t kMaxPayload = 1u << 20;

// SANE's frame formats (their values are fixed by SANE's interface).
enum Format : std::int32_t { Gray = 0, Rgb = 1, Red = 2, Green = 3, Blue = 4 };

struct Parameters {
    std::int32_t format = Gray;
    std::int32_t lastFrame = 1;
    std::int32_t bytesPerLine = 0;
    std::int32_t pixelsPerLine = 0;
    std::int32_t lines = 0;
    std::int32_t depth = 8;
};

inline void putUint32(unsigned char *out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline std::uint32_t getUint32(const unsigned char *in)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= std::uint32_t(in[i]) << (8 * i);
    return value;
}

inline void encodeParameters(const Parameters &p, unsigned char *out)
{
    const std::int32_t values[kParameterCount] = {p.format, p.lastFrame, p.bytesPerLine, p.pixelsPerLine, p.lines, p.depth};
    for (std::size_t i = 0; i < kParameterCount; ++i)
        putUint32(out + 4 * i, static_cast<std::uint32_t>(values[i]));
}

inline Parameters decodeParameters(const unsigned char *in)
{
    std::int32_t values[kParameterCount];
    for (std::size_t i = 0; i < kParameterCount; ++i)
        values[i] = static_cast<std::int32_t>(getUint32(in + 4 * i));
    return {values[0], values[1], values[2], values[3], values[4], values[5]};
}

} // namespace scanproto
