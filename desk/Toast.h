#pragma once
// A short message over a window that fades by itself, for what the guard need not answer: a
// scanned pass, while the next visitor's is already under the scanner. No box to click away.
#include <QString>

class QWidget;

namespace toast {

inline constexpr int kShownMs = 2500; // fully shown, then
inline constexpr int kFadeMs = 800;   // fading out

// Shows `text` over the top of `owner`, replacing what is shown there.
void show(QWidget &owner, const QString &text);
// The text shown over `owner` now; empty once it has faded.
QString shown(const QWidget &owner);

} // namespace toast
