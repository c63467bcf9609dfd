/*
 * Shows a pass preview whose designer labels get the pass values appended to their own caption
 * text on the first showing. When a code is given, a QR picture of it is placed below those labels
 * and the fixed window height grows to hold it.
 */
#include "desk/Unit1.h"
#include "ui_Unit1.h"

#include "desktop/Fonts.h"
#include "platform/QrCode.h"

#include <QImage>
#include <QPixmap>

namespace {

constexpr int kScreenDotsPerModule = 4;

// The code as the pass shows it: black modules on white with the quiet zone, whole pixels each.
QPixmap qrPicture(const QString &code)
{
    // The picture is one pixel per module plus the quiet zone on every side: with a quiet zone of
    // q modules, a 21-module code is 21 + 2q pixels square before scaling.
    const QrModules modules = qrEncode(code.toLatin1());
    const int side = modules.size + 2 * kQrQuietZone;
    QImage image(side, side, QImage::Format_Mono);
    // Index 1 is white and index 0 black, so the image starts all white and only dark modules are
    // set to 0.
    image.fill(1);
    image.setColor(0, qRgb(0, 0, 0));
    image.setColor(1, qRgb(255, 255, 255));
    for (int y = 0; y < modules.size; ++y)
        for (int x = 0; x < modules.size; ++x)
            if (modules.at(x, y))
                image.setPixel(x + kQrQuietZone, y + kQrQuietZone, 0);
    // Nearest-neighbour scaling keeps each module an exact 4×4 block with hard edges, with no grey
    // blur between modules.
    return QPixmap::fromImage(image.scaled(side * kScreenDotsPerModule, side * kScreenDotsPerModule, Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

} // namespace

TForm1::TForm1(const PassValues &values, QWidget *parent, const QString &code)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::TForm1>()), values_(values)
{
    ui_->setupUi(this);
    // The height without a picture; with one, the picture's top sits here and the height grows by
    // its height plus an 8-pixel gap, so a 116-pixel picture gives 373.
    int height = 249;
    if (!code.isEmpty()) {
        // Below the written lines, as on paper; the window grows by the picture.
        auto *picture = new QLabel(this);
        picture->setObjectName(QStringLiteral("QrCode"));
        picture->setPixmap(qrPicture(code));
        picture->setGeometry(16, height, picture->pixmap().width(), picture->pixmap().height());
        height += picture->height() + 8;
    }
    setFixedSize(253, height);
    move(456, 60);
    fonts::applyPlainWindowLook(this);
}

TForm1::~TForm1() = default;

void TForm1::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // showEvent runs on every showing; without this flag the values would be appended to the
    // captions once more each time.
    if (!filled_)
        FormShow();
}

void TForm1::FormShow()
{
    // Set first so that a later showing does not append a second time after FormShow has been
    // called directly.
    filled_ = true;
    const std::pair<QLabel *, QString> appended[] = {
        {ui_->Label1, values_.serial}, {ui_->Label2, values_.user},   {ui_->Label4, values_.date},
        {ui_->Label5, values_.name},   {ui_->Label6, values_.sex},    {ui_->Label7, values_.visitedPerson},
        {ui_->Label8, values_.department},
    };
    for (const auto &[label, value] : appended)
        label->setText(label->text() + value);
}
