#include "query/NodeImages.h"

#include "desktop/Assets.h"

#include <array>

namespace nodeimages {
namespace {
// The same picture for a selected node: without its own selected pixmap, the style tints it.
QIcon iconOf(const char *file)
{
    const QPixmap pixmap = assets::icon(QLatin1String(file));
    QIcon icon(pixmap);
    icon.addPixmap(pixmap, QIcon::Selected);
    return icon;
}
} // namespace

const QIcon &icon(Kind kind)
{
    static const std::array<QIcon, 3> icons{iconOf("node-record.png"), iconOf("node-date.png"), iconOf("node-guard.png")};
    return icons[std::size_t(kind)];
}

} // namespace nodeimages
