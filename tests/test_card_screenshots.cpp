// Pictures of reading an ID card at the registration window, saved into the build directory's
// screenshots/: the confirmation for a clean generated card and for a hard one (a photo held over
// a desk), the form filled from the clean one, and the registration window while a card is read.
#include "CardPictures.h"
#include "Desk.h"

#include "desk/CardConfirm.h"
#include "desk/CardRecognition.h"
#include "settings/IniFile.h"

#include <QDir>
#include <QPainter>
#include <QTest>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

namespace {

const QString kShots = QStringLiteral(GATE_BINARY_DIR "/screenshots");

// A generated card front (an invented person) as a scanner or a camera gives it.
QImage generatedCard(cards::Degradation how, quint32 seed)
{
    return cards::degrade(cards::front(cards::person(seed), cards::ourStyle(seed), seed), how, seed);
}

// The real reader on generated cards, through the desk: "识别", the confirmation, "填入" or "取消".
TEST(CardScreenshots, TheConfirmationForACleanAndAHardCard)
{
    if (const QString missing = idcard::CardReader::missingPackage(); !missing.isEmpty())
        GTEST_SKIP() << "recognition data missing: install " << missing.toStdString();
    Desk d;
    d.windows.recognition->setReader(CardRecognition::installedReader(), &idcard::CardReader::missingPackage);
    d.signIn();
    QDir().mkpath(kShots);
    const struct {
        const char *file;
        cards::Degradation how;
        quint32 seed;
        bool fill;
    } shots[] = {
        {"card-confirm.png", cards::Degradation::ScanClean, 21, true},
        {"card-confirm-hard.png", cards::Degradation::Photo, 22, false},
    };
    for (const auto &shot : shots) {
        SCOPED_TRACE(shot.file);
        const QString path = QDir::current().absoluteFilePath(QStringLiteral("pictmp/%1.jpg").arg(shot.seed));
        ASSERT_TRUE(generatedCard(shot.how, shot.seed).save(path, "JPG", 92));
        d.platform.pictureAnswers.push_back(path);
        click(child<QAbstractButton>(d.mainform.get(), "SpeedButton12"));
        bool shown = false;
        d.platform.onModal = [&](QWidget *w) {
            shown = true;
            EXPECT_TRUE(w->grab().save(kShots + QLatin1Char('/') + QLatin1String(shot.file)));
            click(child<QAbstractButton>(w, shot.fill ? "FillButton" : "CancelButton"));
        };
        click(child<QAbstractButton>(d.mainform.get(), "ReadCardButton"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown || !d.platform.shown.empty(); }, 60000));
        ASSERT_TRUE(shown) << d.platform.lastText().toStdString();
        if (shot.fill) {
            EXPECT_EQ(child<QLineEdit>(d.mainform.get(), "Edit2")->text(), cards::person(shot.seed).name);
            d.mainform->Timer1Timer();
            EXPECT_TRUE(d.mainform->grab().save(kShots + QStringLiteral("/desk-card-filled.png")));
            click(child<QAbstractButton>(d.mainform.get(), "SpeedButton1"));
        }
        d.platform.onModal = nullptr;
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
    ASSERT_TRUE(generatedCard(cards::Degradation::ScanClean, 21).save(path, "JPG", 92));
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
