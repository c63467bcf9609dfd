#pragma once
// The colours the windows set from code, named by what they mean. Colours a style sheet can carry
// live in assets/desk.qss; these are the ones given to a palette, a model role or a label's sheet.
#include <QColor>

namespace colours {

// The face of the plain grey windows (settings, users, query).
inline constexpr QColor kPlainWindow{232, 232, 232};
// A visitor still on site past [ONSITE] OverdueHours, in the visit list.
inline constexpr QColor kOverdue{255, 0, 0};
// A blocklist entry whose last day has passed: still listed, no longer stopping anyone.
inline constexpr QColor kExpiredEntry{150, 150, 150};
// The audit window's verdict on the chain of its rows.
inline constexpr QColor kChainBroken{0xb0, 0x00, 0x00};
inline constexpr QColor kChainIntact{0x00, 0x60, 0x00};

// What the card confirmation draws on the picture: the card found, and each field's region by how it was read.
inline constexpr QColor kCardOutline{30, 110, 220};
inline constexpr QColor kCardRead{0, 160, 60};
inline constexpr QColor kCardUnsure{235, 140, 0};
inline constexpr QColor kCardProblem{220, 0, 0};

} // namespace colours
