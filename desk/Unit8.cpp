#include "desk/Unit8.h"

#include "desktop/Fonts.h"
#include "platform/Platform.h"
#include "ui_Unit8.h"

#include <QLabel>
#include <QPixmap>
#include <QShowEvent>
#include <memory>

namespace {
const QRect kOuterGeometry(152, 81, 511, 378);
}

TForm8::TForm8(Platform &platform, QWidget *parent) : QDialog(parent)
{
    Ui::TForm8 ui;
    ui.setupUi(this);
    image1_ = ui.Image1;
    // A plain resizable window: title, maximise and close, no help button.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    fonts::applyPlainWindowLook(this);
    setGeometry(kOuterGeometry);
    move(kOuterGeometry.topLeft()); // a top-level's position is that of its frame

    picture_ = platform.clipboardImage();
    if (!picture_.isNull())
        image1_->setPixmap(QPixmap::fromImage(picture_));
}

void TForm8::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The written size is the outer one; where the window manager adds a frame, give it room.
    if (outerSizeFitted_)
        return;
    outerSizeFitted_ = true;
    const QSize frame = frameGeometry().size() - size();
    if (frame != QSize(0, 0) && frame.width() >= 0 && frame.height() >= 0)
        resize(kOuterGeometry.size() - frame);
}

void showPictureViewer(Platform &platform, QWidget *parent, const QImage &shown)
{
    platform.setClipboardImage(shown);
    auto viewer = std::make_unique<TForm8>(platform, parent);
    platform.showModal(viewer.get());
}
