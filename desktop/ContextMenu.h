#pragma once
// Lists whose menu acts on the node selected with the left button: the right button opens the
// menu where it is pressed and never selects anything.
#include <QEvent>
#include <QMenu>
#include <QMouseEvent>

// For a viewport's event filter: true when the event was a right press or double-click, which
// has then been handled (the menu opened on the press) and must go no further.
inline bool openMenuOnRightPress(QEvent *event, QMenu &menu)
{
    const bool press = event->type() == QEvent::MouseButtonPress;
    if (!press && event->type() != QEvent::MouseButtonDblClick)
        return false;
    const auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::RightButton)
        return false;
    if (press)
        menu.popup(mouse->globalPosition().toPoint());
    return true;
}
