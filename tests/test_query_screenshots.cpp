// Pictures of the query window with a visit shown and of the report's preview, saved into the
// build directory's screenshots/ for a look (grabbed from the widgets, so any platform will do).
#include "Desk.h"

#include "data/Visits.h"
#include "desktop/Printer.h"
#include "data/Table.h"
#include "platform/LineBreaks.h"
#include "report/ReportPreview.h"
#include "settings/IniFile.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDir>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

// Build-tree folder the pictures go into; the GATE_BINARY_DIR macro supplies the path when
// compiling, so the pictures land under the build directory whatever the working directory is.
const QString kShots = QStringLiteral(GATE_BINARY_DIR "/screenshots");

// Appends count visits on 2004-06-08, arriving seven minutes apart from 08:15:00, all with picture
// name "P7". The first visitor has a plain name and later ones a numbered name. Each id is the
// date plus the time with colons turned into dashes, e.g. i = 2 gives 08:29:00 and id
// "2004-06-08-08-29-00".
void addVisits(int count)
{
    const VisitStore visits;
    for (int i = 0; i < count; ++i) {
        // 420 s is seven minutes; at count 45 the last visit, i = 44, arrives at 13:23:00, so
        // every time stays on the same day and sorts in order.
        const QString time = QTime(8, 15).addSecs(i * 420).toString(QStringLiteral("hh:mm:ss"));
        visits.append({"2004-06-08-" + QString(time).replace(':', '-'), "2004-06-08", i ? "李明" + QString::number(i) : "张三", "男",
                       "华北电力公司", "身份证", "110101199001011234", "京A12345", "李四", "王五", "保卫处", "送货",
                       linebreaks::toCrlf("带入:电脑一台\n带出:无"), time, "未离开", "P7", "qocmswgp"});
    }
}

// A stand-in identity card: a light card with a photo box and lines of text.
QImage card()
{
    // RGB32 needs no alpha, so the picture saves as JPG unchanged in shape.
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(QColor(230, 240, 250));
    // Photo box: 90 by 140 pixels near the left edge, a darker blue than the card.
    for (int y = 30; y < 170; ++y)
        for (int x = 20; x < 110; ++x)
            image.setPixel(x, y, qRgb(150, 170, 200));
    // Five dark bars 8 pixels high, one every 25 pixels from y = 40, standing for lines of text.
    for (int line = 0; line < 5; ++line)
        for (int y = 40 + line * 25; y < 48 + line * 25; ++y)
            for (int x = 130; x < 300; ++x)
                image.setPixel(x, y, qRgb(60, 60, 90));
    return image;
}

TEST(QueryScreenshots, QueryWindowWithAVisitAndAReportPage)
{
    Desk d;
    // Printing goes to report.pdf in the working directory, so no real printer is touched while
    // the preview is shown.
    Printer::current().reset();
    Printer::current().setOutputFileName(QDir::current().filePath(QStringLiteral("report.pdf")));
    // The unit name is written before sign-in, so the report footer has a unit to show.
    IniFile(QStringLiteral("sysst.ini")).writeString(QStringLiteral("LOG"), QStringLiteral("Unit"), QStringLiteral("第一分厂"));
    // The card is saved under the same name "P7" that every visit carries, so selecting a visit
    // has a picture to load; shownPicture is checked below.
    ASSERT_TRUE(card().save(QStringLiteral("syspic/P7"), "JPG"));
    addVisits(45);
    d.signIn();
    d.form7->show();
    // A June 2004 period takes in all 45 visits of 2004-06-08.
    child<QDateEdit>(d.form7.get(), "DateTimePicker1")->setDate(QDate(2004, 6, 1));
    child<QDateEdit>(d.form7.get(), "DateTimePicker2")->setDate(QDate(2004, 6, 30));
    click(child<QAbstractButton>(d.form7.get(), "SpeedButton1"));
    auto *tree = child<QTreeView>(d.form7.get(), "TreeView1");
    ASSERT_EQ(tree->model()->rowCount(), 45);
    const QModelIndex first = tree->model()->index(0, 0);
    // Expanding and selecting the first row makes the form load that visit's picture.
    tree->setExpanded(first, true);
    tree->setCurrentIndex(first);
    ASSERT_FALSE(d.form7->shownPicture().isNull());
    QDir().mkpath(kShots);
    EXPECT_TRUE(d.form7->grab().save(kShots + QStringLiteral("/query.png")));

    // At 45 visits the report needs two pages: 33 rows fit on the first and the remaining 12 on
    // the second.
    bool previewed = false;
    d.platform.onModal = [&](QWidget *window) {
        auto *preview = qobject_cast<report::ReportPreview *>(window);
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->pageCount(), 2);
        // After the resize, fitToWidth and processEvents let the layout and page image settle
        // before the grab.
        window->resize(900, 1100);
        preview->fitToWidth();
        QCoreApplication::processEvents();
        previewed = window->grab().save(kShots + QStringLiteral("/report_preview.png"));
    };
    click(child<QAbstractButton>(d.form7.get(), "SpeedButton2"));
    EXPECT_TRUE(previewed);
    // No message boxes may appear; on failure their texts are printed joined by '|'.
    EXPECT_TRUE(d.platform.shown.empty()) << d.platform.texts().join('|').toStdString();
    d.form7->close();
    // Reset again so that later tests in the same process do not print into this file.
    Printer::current().reset();
}

} // namespace
