#include "desk/ScanBurst.h"

#include <QApplication>
#include <QWidget>

namespace {

bool isDigit(const QKeyEvent &e)
{
    const Qt::KeyboardModifiers extra = e.modifiers() & ~Qt::KeypadModifier; // scanners may type on the keypad
    return e.key() >= Qt::Key_0 && e.key() <= Qt::Key_9 && extra == Qt::NoModifier && e.text().size() == 1
           && e.text()[0] == QLatin1Char('0' + (e.key() - Qt::Key_0)) && !e.isAutoRepeat();
}

bool isEnter(const QKeyEvent &e) { return e.key() == Qt::Key_Return || e.key() == Qt::Key_Enter; }

} // namespace

ScanBurst::ScanBurst(QWidget &window, QObject *parent) : QObject(parent), window_(window)
{
    quiet_.setSingleShot(true);
    quiet_.setInterval(kGapMs);
    connect(&quiet_, &QTimer::timeout, this, &ScanBurst::release);
}

ScanBurst::~ScanBurst() = default;

bool ScanBurst::active(QObject *watched) const
{
    if (!watched->isWidgetType())
        return false;
    const auto *widget = static_cast<QWidget *>(watched);
    return widget->window() == &window_ && window_.isActiveWindow();
}

void ScanBurst::setEnabled(bool enabled)
{
    if (!enabled && !held_.empty())
        release();
    enabled_ = enabled;
}

bool ScanBurst::eventFilter(QObject *watched, QEvent *event)
{
    if (releasing_ || !enabled_)
        return false;
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::FocusAboutToChange) {
        // A click may read the field the held digits belong in: they are typed before it.
        if (!held_.empty())
            release();
        return false;
    }
    if (event->type() != QEvent::KeyPress || !active(watched))
        return false;
    const auto &key = static_cast<const QKeyEvent &>(*event);
    if (isDigit(key)) {
        // A digit after a pause may begin a scan: what was held before it was typed.
        if (!held_.empty() && key.timestamp() - last_ > quint64(kGapMs))
            release();
        held_.push_back({watched, std::unique_ptr<QKeyEvent>(key.clone())});
        digits_ += key.text();
        last_ = key.timestamp();
        quiet_.start();
        return true;
    }
    if (isEnter(key) && digits_.size() >= kMinimumDigits && key.timestamp() - last_ <= quint64(kGapMs)
        && (!accepts_ || accepts_(digits_))) {
        quiet_.stop();
        const QString code = digits_;
        held_.clear();
        digits_.clear();
        emit scanned(code);
        return true;
    }
    // Any other key comes after the held ones, as it was typed.
    release();
    return false;
}

void ScanBurst::release()
{
    quiet_.stop();
    std::vector<Held> held = std::move(held_);
    held_.clear();
    digits_.clear();
    releasing_ = true;
    for (Held &h : held)
        if (h.target)
            QApplication::sendEvent(h.target, h.event.get());
    releasing_ = false;
}
