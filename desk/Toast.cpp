/*
 * Keeps one fading message label per owner window and finds it again by its object name, so no
 * state is held outside Qt's object tree. The first show builds the label with its opacity effect,
 * fade animation and hold timer as the label's children. Each show resets opacity to full and
 * restarts the hold timer; the timeout starts the fade, and the fade's end hides and clears the
 * label, so shown() returns empty only once the fade has finished.
 */
#include "desk/Toast.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QTimer>

namespace toast {

namespace {

const QString kName = QStringLiteral("ScanToast");

struct Parts {
    QLabel *label;
    QGraphicsOpacityEffect *opacity;
    QPropertyAnimation *fade;
    QTimer *hold;
};

Parts partsOf(QWidget &owner)
{
    // Direct children only, so a toast on a child widget is not taken for this owner's; the parts
    // come back from the label's own children, and the build below gives it one animation and one
    // timer.
    if (auto *label = owner.findChild<QLabel *>(kName, Qt::FindDirectChildrenOnly))
        return {label, static_cast<QGraphicsOpacityEffect *>(label->graphicsEffect()), label->findChild<QPropertyAnimation *>(),
                label->findChild<QTimer *>()};
    auto *label = new QLabel(&owner);
    label->setObjectName(kName);
    label->setAlignment(Qt::AlignCenter);
    label->setAttribute(Qt::WA_TransparentForMouseEvents); // the guard clicks through it
    auto *opacity = new QGraphicsOpacityEffect(label);
    label->setGraphicsEffect(opacity);
    auto *fade = new QPropertyAnimation(opacity, "opacity", label);
    fade->setDuration(kFadeMs);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    QObject::connect(fade, &QPropertyAnimation::finished, label, [label] {
        label->hide();
        label->clear();
    });
    auto *hold = new QTimer(label);
    hold->setSingleShot(true);
    hold->setInterval(kShownMs);
    QObject::connect(hold, &QTimer::timeout, fade, [fade] { fade->start(); });
    label->hide();
    return {label, opacity, fade, hold};
}

} // namespace

void show(QWidget &owner, const QString &text)
{
    const Parts p = partsOf(owner);
    // Stopping a fade halfway and restoring full opacity lets a new message replace an old one,
    // instead of vanishing when the old animation would have finished.
    p.fade->stop();
    p.opacity->setOpacity(1.0);
    p.label->setText(text);
    p.label->adjustSize();
    // Padding round the text: a 100×20 text gives a 132×32 label, left edge at (owner width − 132)
    // / 2.
    const QSize size = p.label->size() + QSize(32, 12);
    // Centred near the top, where the registration window has room and covers no control.
    p.label->setGeometry((owner.width() - size.width()) / 2, 22, size.width(), size.height());
    p.label->raise();
    p.label->show();
    p.hold->start();
}

QString shown(const QWidget &owner)
{
    const auto *label = owner.findChild<QLabel *>(kName, Qt::FindDirectChildrenOnly);
    return label && !label->isHidden() ? label->text() : QString();
}

} // namespace toast
