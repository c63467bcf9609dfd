#pragma once
// Every event handler runs through guarded(): an exception that escapes it is shown in the
// standard error box with its own message and the handler ends where it was. Qt never sees
// an exception leave a slot.
#include "platform/FailureLatch.h"
#include "platform/Platform.h"

#include <QString>
#include <exception>
#include <utility>

inline QString errorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

template <class F>
void runGuarded(Platform &platform, QWidget *parent, F &&f) noexcept
{
    try {
        std::forward<F>(f)();
    } catch (const std::exception &e) {
        platform.errorBox(parent, errorText(e));
    } catch (...) {
        platform.errorBox(parent, QStringLiteral("未知错误"));
    }
}

// A slot wrapper: connect(button, &QAbstractButton::clicked, this, guarded(platform, this, [this] { ... }));
template <class F>
auto guarded(Platform &platform, QWidget *parent, F f)
{
    return [&platform, parent, f = std::move(f)](auto &&...) { runGuarded(platform, parent, f); };
}

// Runs work through `latch` and shows its first failure in a row as a warning: `prefix` + why.
template <class F>
void runReportedOnce(Platform &platform, QWidget *parent, FailureLatch &latch, const QString &prefix, F &&work) noexcept
{
    if (const std::optional<QString> why = latch.run(std::forward<F>(work)))
        runGuarded(platform, parent, [&] { platform.message(parent, prefix + *why, Platform::Icon::Warning); });
}
