#pragma once
// The result tree's three 20 x 20 node images, drawn here rather than shipped as files: a record
// card (image 0), a calendar leaf (image 1) and a guard's head and shoulders (image 2).
#include <QIcon>

namespace nodeimages {
inline constexpr int kSize = 20;
enum Kind { Record = 0, Date = 1, Guard = 2 };
// The same QIcon object each time, so that thousands of nodes share one pixmap.
const QIcon &icon(Kind kind);
} // namespace nodeimages
