#pragma once
// A window's buttons and their handlers in one table: each click runs its handler on the window
// through guarded(), so an escaping exception ends in the standard error box.
#include "platform/Handler.h"

#include <QAbstractButton>
#include <initializer_list>
#include <type_traits>
#include <utility>

template <class Window>
void connectClicks(Platform &platform, Window *window,
                   std::initializer_list<std::pair<QAbstractButton *, void (std::type_identity_t<Window>::*)()>> table)
{
    for (const auto &[button, handler] : table)
        QObject::connect(button, &QAbstractButton::clicked, window, guarded(platform, window, [window, h = handler] { (window->*h)(); }));
}
