// Reading ID pictures from files: JPEG through libjpeg, BMP through Qt, and clear failures.
#include "platform/Picture.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Each test gets a new temporary directory and a 40 × 24 picture that is red on the left and blue
// on the right.
class PictureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Left half red, right half blue: a decoder that mixes up channels or rows shows here.
        source = QImage(40, 24, QImage::Format_RGB32);
        source.fill(Qt::red);
        for (int y = 0; y < source.height(); ++y)
            for (int x = 20; x < source.width(); ++x)
                source.setPixel(x, y, qRgb(0, 0, 255));
    }
    QString path(const QString &name) const { return dir.filePath(name); }
    // Returns the path even when opening fails; the failed EXPECT then marks the test.
    QString write(const QString &name, const QByteArray &bytes) const
    {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
    QByteArray read(const QString &file) const
    {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
    // JPEG is lossy, so colours count as equal when the summed channel differences stay under 60.
    static bool near(QRgb a, QRgb b) { return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) < 60; }

    QTemporaryDir dir;
    QImage source;
};

TEST_F(PictureTest, JpegAndBmpDecodeWhateverTheExtension)
{
    ASSERT_TRUE(source.save(path("card.jpg"), "JPG", 95));
    ASSERT_TRUE(source.save(path("card.bmp"), "BMP"));
    // The content decides: a JPEG named .bmp and a bitmap named .jpg still load.
    write("jpeg-named.bmp", read(path("card.jpg")));
    write("bitmap-named.jpg", read(path("card.bmp")));

    for (const char *name : {"card.jpg", "card.bmp", "jpeg-named.bmp", "bitmap-named.jpg"}) {
        SCOPED_TRACE(name);
        const QImage image = loadPicture(path(QString::fromLatin1(name)));
        ASSERT_EQ(image.size(), QSize(40, 24));
        // Pixels at x 5 and x 35 lie far from the colour edge at x 20, where JPEG blurs the two
        // halves together.
        EXPECT_TRUE(near(image.pixel(5, 12), qRgb(255, 0, 0)));
        EXPECT_TRUE(near(image.pixel(35, 12), qRgb(0, 0, 255)));
    }
}

TEST_F(PictureTest, UnreadableFilesThrowWithTheLoadersMessage)
{
    ASSERT_TRUE(source.save(path("whole.jpg"), "JPG", 95));
    const QByteArray jpeg = read(path("whole.jpg"));
    // Half a JPEG and its first four bytes still start like a JPEG, so they fail inside the
    // decoder, not at format detection.
    write("truncated.jpg", jpeg.left(jpeg.size() / 2));
    write("header-only.jpg", jpeg.left(4));
    write("notes.jpg", "visitor list, not a picture\n");
    write("empty.bmp", QByteArray());

    // Only part of each message is checked: decoder failures, content that is not a picture, and a
    // file that does not exist each give different text.
    struct Case {
        const char *file;
        const char *messagePart;
    } cases[] = {
        {"truncated.jpg", "JPEG error"},
        {"header-only.jpg", "JPEG error"},
        {"notes.jpg", "Cannot read picture"},
        {"empty.bmp", "Cannot read picture"},
        {"missing.bmp", "Cannot open picture"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        try {
            loadPicture(path(QString::fromLatin1(c.file)));
            // ADD_FAILURE rather than FAIL, so the loop goes on to the remaining cases.
            ADD_FAILURE() << "no error";
        } catch (const PictureError &e) {
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
        }
    }
}

} // namespace
