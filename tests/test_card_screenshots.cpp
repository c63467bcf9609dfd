// Pictures of reading an ID card at the registration window, saved into the build directory's
// screenshots/: the confirmation for a clean card and for a hard one (low confidence, a number
// that fails its check), and the registration window while a card is read.
#include "Desk.h"

#include "desk/CardConfirm.h"
#include "desk/CardRecognition.h"
#include "settings/IniFile.h"

#include <QDir>
#include <QPainter>
#include <QTest>
#include <QThread>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>

namespace {

using idcard::Field;

const QString kShots = QStringLiteral(GATE_BINARY_DIR "/screenshots");

// A card front drawn roughly as printed, lying a little askew on a scanner's grey.
QImage drawnCard(bool hard)
{
    QImage scan(760, 520, QImage::Format_RGB32);
    scan.fill(hard ? QColor(120, 118, 110) : QColor(210, 210, 206));
    QPainter p(&scan);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(60, 50);
    p.rotate(hard ? 3.5 : 0.8);
    p.setPen(Qt::NoPen);
    p.setBrush(hard ? QColor(196, 190, 168) : QColor(232, 236, 226));
    p.drawRoundedRect(QRectF(0, 0, 642, 405), 24, 24);
    p.setBrush(QColor(170, 180, 196));
    p.drawRect(QRectF(440, 60, 160, 200));
    QFont f(QStringLiteral("AR PL UMing CN"));
    f.setPixelSize(22);
    p.setFont(f);
    const auto line = [&](QPointF at, const QString &caption, const QString &text) {
        p.setPen(QColor(60, 110, 170));
        p.drawText(at, caption);
        p.setPen(QColor(20, 20, 20));
        p.drawText(at + QPointF(72, 0), text);
    };
    line({40, 70}, QStringLiteral("姓名"), QStringLiteral("王小红"));
    line({40, 120}, QStringLiteral("性别"), QStringLiteral("女"));
    line({200, 120}, QStringLiteral("民族"), QStringLiteral("汉"));
    line({40, 170}, QStringLiteral("出生"), QStringLiteral("1990 年 3 月 7 日"));
    line({40, 220}, QStringLiteral("住址"), QStringLiteral("北京市朝阳区建国路"));
    p.drawText(QPointF(112, 250), QStringLiteral("88号院3号楼1单元502"));
    p.setPen(QColor(60, 110, 170));
    p.drawText(QPointF(40, 350), QStringLiteral("公民身份号码"));
    p.setPen(QColor(20, 20, 20));
    f.setPixelSize(26);
    p.setFont(f);
    p.drawText(QPointF(200, 352), QStringLiteral("11010519900307002X"));
    if (hard) {
        p.resetTransform();
        p.fillRect(scan.rect(), QColor(0, 0, 0, 70)); // a dim scan
        p.setBrush(QColor(255, 255, 255, 90));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(300, 330), 120, 40); // glare over the number
    }
    return scan;
}

idcard::CardReading readingOf(bool hard)
{
    idcard::CardReading r;
    const double a = (hard ? 3.5 : 0.8) * 3.14159265 / 180;
    const auto corner = [a](double x, double y) { return QPointF(60 + x * std::cos(a) - y * std::sin(a), 50 + x * std::sin(a) + y * std::cos(a)); };
    r.card = QPolygonF({corner(0, 0), corner(642, 0), corner(642, 405), corner(0, 405)});
    const struct {
        Field field;
        QString text;
        double clean, hardSure;
        QRectF region;
        QString problem;
    } fields[] = {
        {Field::Name, QStringLiteral("王小红"), 0.97, 0.88, {110, 46, 90, 32}, {}},
        {Field::Sex, QStringLiteral("女"), 0.99, 0.93, {110, 96, 30, 32}, {}},
        {Field::Nation, QStringLiteral("汉"), 0.98, 0.90, {270, 96, 30, 32}, {}},
        {Field::Birth, QStringLiteral("1990-03-07"), 0.95, 0.71, {110, 146, 190, 32}, {}},
        {Field::Address, QStringLiteral("北京市朝阳区建国路88号院3号楼1单元502"), 0.91, 0.58, {110, 196, 260, 62}, {}},
        {Field::Number, QStringLiteral("11010519900307002X"), 0.96, 0.49, {198, 326, 270, 34}, {}},
    };
    for (const auto &f : fields) {
        const QPointF at = corner(f.region.x(), f.region.y());
        r[f.field] = {f.text, hard ? f.hardSure : f.clean, QRectF(at, f.region.size()), f.problem};
    }
    if (hard) {
        r[Field::Number].text = QStringLiteral("11010519900307O02X");
        r[Field::Number].problem = QStringLiteral("号码含非数字字符，校验未通过");
        r[Field::Sex].problem = QStringLiteral("与号码中的性别(男)不符");
    }
    return r;
}

TEST(CardScreenshots, TheConfirmationForACleanAndAHardCard)
{
    Desk d;
    d.signIn();
    QDir().mkpath(kShots);
    for (const bool hard : {false, true}) {
        const QImage picture = drawnCard(hard);
        CardConfirm confirm(picture, readingOf(hard), d.mainform.get());
        confirm.show();
        EXPECT_TRUE(confirm.grab().save(kShots + (hard ? QStringLiteral("/card-confirm-hard.png") : QStringLiteral("/card-confirm.png"))));
    }
}

TEST(CardScreenshots, TheRegistrationWindowWhileACardIsRead)
{
    std::atomic_bool release{false}; // outlives the desk, whose reader reads it
    Desk d;
    d.windows.recognition->setReader(
        [&release] {
            return CardRecognition::Read([&release](const QImage &, const std::atomic_bool *abandon) {
                while (!release && !*abandon)
                    QThread::msleep(1);
                return idcard::CardReading{};
            });
        },
        [] { return QString(); });
    d.signIn();
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("pictmp/card.jpg"));
    ASSERT_TRUE(drawnCard(false).save(path, "JPG"));
    d.platform.pictureAnswers.push_back(path);
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton12"));
    retype(child<QLineEdit>(d.mainform.get(), "Edit3"), QStringLiteral("华北电力公司"));
    d.mainform->Timer1Timer();
    QDir().mkpath(kShots);
    EXPECT_TRUE(d.mainform->grab().save(kShots + QStringLiteral("/desk-card-button.png")));
    click(child<QAbstractButton>(d.mainform.get(), "ReadCardButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.windows.recognition->ready(); }, 20000));
    QTest::qWait(20);
    EXPECT_TRUE(d.mainform->grab().save(kShots + QStringLiteral("/desk-card-reading.png")));
    release = true;
}

} // namespace
