#pragma once
// Work beside the guard's operation that must never stop it (the visit-list journal, the audit
// log, the retention purge): its failure is told once, and again only after it has worked in
// between, so a broken file does not bring up a box at every step.
#include <QString>
#include <exception>
#include <optional>
#include <utility>

class FailureLatch {
public:
    // Runs `work`; an exception is kept from the caller. Its text is returned when it is the first
    // failure in a row, nothing otherwise.
    template <class F>
    std::optional<QString> run(F &&work) noexcept
    {
        try {
            std::forward<F>(work)();
            failing_ = false;
            return std::nullopt;
        } catch (const std::exception &e) {
            return fail(QString::fromUtf8(e.what()));
        } catch (...) {
            return fail(QStringLiteral("未知错误"));
        }
    }
    bool failing() const { return failing_; }

private:
    std::optional<QString> fail(const QString &why) noexcept
    {
        const bool first = !failing_;
        failing_ = true;
        return first ? std::optional<QString>(why) : std::nullopt;
    }

    bool failing_ = false;
};
