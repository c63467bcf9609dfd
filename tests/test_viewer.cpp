// The picture viewer: enlarging puts the shown picture on the clipboard and shows it stretched.
#include "desk/Unit8.h"

#include "ScriptedPlatform.h"

#include <QDir>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A wide picture, left half red and right half blue, so that stretching is visible.
QImage widePicture()
{
    QImage image(120, 30, QImage::Format_RGB32);
    image.fill(qRgb(255, 0, 0));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 60; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(0, 0, 255));
    return image;
}

// Where a picture is stretched over the whole label, its halves meet at the label's middle.
void expectStretchedOver(QLabel *label)
{
    const QImage shot = label->grab().toImage();
    const int w = shot.width(), h = shot.height();
    ASSERT_GT(w, 0);
    for (QPoint p : {QPoint(2, 2), QPoint(w / 2 - 3, h - 3)})
        EXPECT_EQ(QColor(shot.pixel(p)), QColor(255, 0, 0)) << p.x() << "," << p.y() << " of " << w << "x" << h;
    for (QPoint p : {QPoint(w / 2 + 3, 2), QPoint(w - 3, h - 3)})
        EXPECT_EQ(QColor(shot.pixel(p)), QColor(0, 0, 255)) << p.x() << "," << p.y() << " of " << w << "x" << h;
}

TEST(Viewer, EnlargingShowsTheClipboardPictureStretchedToTheWindow)
{
    ScriptedPlatform platform;
    platform.clipboard = QImage(5, 5, QImage::Format_RGB32); // replaced by the shown picture
    int openings = 0;
    platform.onModal = [&](QWidget *window) {
        ++openings;
        auto *viewer = qobject_cast<TForm8 *>(window);
        ASSERT_NE(viewer, nullptr);
        EXPECT_TRUE(viewer->isVisible());
        EXPECT_EQ(viewer->picture(), widePicture());
        EXPECT_EQ(viewer->Image1()->geometry(), viewer->rect());
        expectStretchedOver(viewer->Image1());

        // Resizing or maximising carries the picture along.
        viewer->resize(300, 500);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(viewer->Image1()->geometry(), QRect(0, 0, 300, 500));
        expectStretchedOver(viewer->Image1());
    };
    showPictureViewer(platform, nullptr, widePicture());
    EXPECT_EQ(openings, 1);
    EXPECT_EQ(platform.clipboard, widePicture());
    EXPECT_EQ(platform.modalShown, std::vector<QString>{"Form8"});
}

TEST(Viewer, NoPictureShownOpensAnEmptyViewer)
{
    ScriptedPlatform platform;
    platform.clipboard = widePicture(); // something copied earlier must not show up
    bool shown = false;
    platform.onModal = [&](QWidget *window) {
        shown = true;
        auto *viewer = qobject_cast<TForm8 *>(window);
        ASSERT_NE(viewer, nullptr);
        EXPECT_TRUE(viewer->picture().isNull());
        EXPECT_TRUE(viewer->Image1()->pixmap().isNull());
    };
    showPictureViewer(platform, nullptr, QImage());
    EXPECT_TRUE(shown);
    EXPECT_TRUE(platform.clipboard.isNull());
}

TEST(Viewer, WindowLooksAsDesigned)
{
    ScriptedPlatform platform;
    platform.clipboard = widePicture();
    QWidget owner;
    // Each opening is a fresh window, released when it closes.
    QPointer<TForm8> released;
    platform.onModal = [&](QWidget *window) {
        released = qobject_cast<TForm8 *>(window);
        TForm8 &v = *released;
        EXPECT_EQ(v.windowTitle(), QStringLiteral("图片显示"));
        EXPECT_EQ(v.frameGeometry(), QRect(152, 81, 511, 378));
        const Qt::WindowFlags flags = v.windowFlags();
        EXPECT_TRUE(flags & Qt::WindowMaximizeButtonHint);
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
        EXPECT_FALSE(flags & Qt::WindowContextHelpButtonHint);
        EXPECT_FALSE(v.minimumSize().width() == v.maximumSize().width() && v.minimumSize().height() == v.maximumSize().height());
        v.showMaximized();
        EXPECT_EQ(v.Image1()->size(), v.size());
        EXPECT_EQ(v.font().family(), QStringLiteral("宋体"));
        EXPECT_EQ(v.font().pixelSize(), 15);
        EXPECT_EQ(v.palette().color(QPalette::Window), QColor(232, 232, 232));
        // The viewer holds only its picture.
        EXPECT_EQ(v.findChildren<QWidget *>().size(), 1);
    };
    showPictureViewer(platform, &owner, widePicture());
    EXPECT_TRUE(released.isNull());
}

// A picture of the viewer as the screen shows it (Xvfb's or the offscreen one), saved into the
// build directory and looked at: the wide picture stretched over the window, or the bare window.
TEST(Viewer, Screenshot)
{
    const QDir out(QStringLiteral(GATE_BINARY_DIR "/screenshots"));
    QDir().mkpath(out.path());
    for (const bool withPicture : {true, false}) {
        SCOPED_TRACE(withPicture ? "with a picture" : "without a picture");
        ScriptedPlatform platform;
        bool ran = false;
        platform.onModal = [&](QWidget *window) {
            ran = true;
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
            const QRect g = window->geometry();
            const QPoint left(g.width() / 4, g.height() / 2), right(g.width() * 3 / 4, g.height() / 2);
            const QColor background = window->palette().color(QPalette::Window);
            const QColor expectLeft = withPicture ? QColor(255, 0, 0) : background;
            const QColor expectRight = withPicture ? QColor(0, 0, 255) : background;
            // The screen shows the window once it has been painted and flushed: taken until then.
            QImage shot;
            (void)QTest::qWaitFor(
                [&] {
                    shot = window->screen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage();
                    return shot.size() == g.size() && QColor(shot.pixel(left)) == expectLeft && QColor(shot.pixel(right)) == expectRight;
                },
                10000);
            ASSERT_EQ(shot.size(), g.size());
            EXPECT_EQ(QColor(shot.pixel(left)), expectLeft);
            EXPECT_EQ(QColor(shot.pixel(right)), expectRight);
            EXPECT_TRUE(shot.save(out.filePath(withPicture ? "viewer.png" : "viewer-empty.png")));
        };
        showPictureViewer(platform, nullptr, withPicture ? widePicture() : QImage());
        EXPECT_TRUE(ran);
    }
}

} // namespace
