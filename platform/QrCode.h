#pragma once
// QR codes for what the gate scans: the modules of a code, drawn by whoever shows it (a printed
// pass, an invitation page).
#include <QByteArray>
#include <vector>

struct QrModules {
    int size = 0;                 // modules on each side, without the quiet zone
    std::vector<bool> dark;       // size * size, row by row
    bool at(int x, int y) const { return dark[std::size_t(y) * std::size_t(size) + std::size_t(x)]; }
};

// Error correction M, the smallest version that holds the text (NUL ends it). Throws
// std::runtime_error when it is too long for any version.
QrModules qrEncode(const QByteArray &text);

// The quiet zone a reader needs around the code, in modules.
inline constexpr int kQrQuietZone = 4;
