// Pictures of the query window with its "导出" button and of the export's progress window over it,
// saved into the build directory's screenshots/ for a look (grabbed from the widgets).
#include "Desk.h"

#include "platform/LineBreaks.h"
#include "desktop/QtPlatform.h"

#include <QDateEdit>
#include <QDir>
#include <QPainter>
#include <QProgressDialog>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

// Both pictures land in this folder under the build directory, which is created with mkpath only
// just before the first picture is saved.
const QString kShots = QStringLiteral(GATE_BINARY_DIR "/screenshots");

TEST(ExportScreenshots, QueryWindowWithTheExportButtonAndTheProgressWindow)
{
    Desk d;
    std::vector<std::map<QString, QString>> visits;
    // Twelve visits ten minutes apart starting at 08:15:00 give arrival times from 08:15:00 to
    // 10:05:00; each Vid is the date joined to the time with its colons turned into dashes, so the
    // first is 2004-06-08-08-15-00.
    for (int i = 0; i < 12; ++i) {
        const QString time = QTime(8, 15).addSecs(i * 600).toString(QStringLiteral("hh:mm:ss"));
        visits.push_back({{"Vid", "2004-06-08-" + QString(time).replace(':', '-')}, {"Vdate", "2004-06-08"},
                          {"Cometime", time}, {"Guestname", "访客" + QString::number(i)}, {"Guardname", "qocmswgp"},
                          {"Guestcertcode", "110101199001011234"}, {"Vmemo", linebreaks::toCrlf("带入:电脑一台\n带出:无")}});
    }
    Desk::append(layouts::visits(), visits);
    d.signIn();
    d.form7->show();
    // The range from 1 to 30 June 2004 covers the visits dated 2004-06-08, so the query has to
    // list all twelve before the window is grabbed.
    child<QDateEdit>(d.form7.get(), "DateTimePicker1")->setDate(QDate(2004, 6, 1));
    child<QDateEdit>(d.form7.get(), "DateTimePicker2")->setDate(QDate(2004, 6, 30));
    click(child<QAbstractButton>(d.form7.get(), "SpeedButton1"));
    ASSERT_EQ(child<QTreeView>(d.form7.get(), "TreeView1")->model()->rowCount(), 12);
    QDir().mkpath(kShots);
    const QImage window = d.form7->grab().toImage();
    EXPECT_TRUE(window.save(kShots + QStringLiteral("/query_export.png")));

    // The desktop's own progress window, half way through a 56,000-row export.
    QtPlatform desktop;
    const std::unique_ptr<ProgressWindow> progress = desktop.showProgress(d.form7.get(), QStringLiteral("正在导出56120条记录…"), 56120);
    auto *dialog = d.form7->findChild<QProgressDialog *>();
    ASSERT_NE(dialog, nullptr);
    dialog->show();
    // 28160 of 56120 is about half, so the bar is drawn part-filled; the advance has to report
    // true for the picture to count.
    EXPECT_TRUE(progress->advance(28160));
    QImage composed = window;
    QPainter painter(&composed);
    const QImage box = dialog->grab().toImage();
    // The grabbed dialog is centred on a copy of the window picture: an 800×600 window and a
    // 300×100 box would put the box at (250, 250).
    painter.drawImage((composed.width() - box.width()) / 2, (composed.height() - box.height()) / 2, box);
    painter.end();
    EXPECT_TRUE(composed.save(kShots + QStringLiteral("/export_progress.png")));
    d.form7->close();
}

} // namespace
