// A desk without a person: runs a fixed, seeded sequence of real operations through the
// registration window's handlers in an installation directory and acknowledges each one on
// stdout once it has returned. test_crash kills it with SIGKILL at arbitrary moments and checks
// what the acknowledgements promised.
//
//   crash_driver run DIR     the whole sequence from an empty visit list
//   crash_driver resume DIR  a restart: restores the visit list, prints it, saves every entry
//
// Output lines (each written whole, so a line without its newline was cut by the kill):
//   ready
//   ack <k> <op> <detail>\t<visit list as JSON>
//   restored\t<visit list as JSON>
//   done
// Ops: picture <file> <sha1>, register <vid> <name>, gone <vid>, amend <vid> <text>,
//      save <vid> <name>, remove <vid> <name>, dutylog <memo>.
#include "ScriptedPlatform.h"

#include "data/Layouts.h"
#include "data/PictureStore.h"
#include "data/Table.h"
#include "desk/Main.h"
#include "session/DeskSession.h"
#include "model/VisitEntry.h"
#include "desktop/Fonts.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <unistd.h>

extern "C" const char *__asan_default_options() { return "detect_leaks=0"; }

namespace {

void emitLine(const QByteArray &line)
{
    QByteArray out = line + '\n';
    const char *p = out.constData();
    qsizetype left = out.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, size_t(left));
        if (n <= 0)
            std::_Exit(3);
        p += n;
        left -= n;
    }
}

QByteArray listJson(const Tmainform &desk)
{
    QJsonArray list;
    for (const QStringList &e : desk.visitListTexts())
        list.append(QJsonArray::fromStringList(e));
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

// A picture of noise, large enough that copying it takes a while, different for every seed.
QByteArray pictureBytes(int seed)
{
    QImage img(480, 360, QImage::Format_RGB32);
    std::mt19937 gen(static_cast<unsigned>(seed));
    for (int y = 0; y < img.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            line[x] = gen();
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "JPG", 90);
    return bytes;
}

// The picture reaches pictmp whole or not at all, as a scanner's file would.
void writePictureDurably(const QString &path, const QByteArray &bytes)
{
    const QString part = path + QStringLiteral(".new");
    QFile f(part);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        std::_Exit(4);
    f.flush();
    ::fsync(f.handle());
    f.close();
    if (!QFile::rename(part, path))
        std::_Exit(4);
}

class Driver {
public:
    Driver()
    {
        session_.signIn(SignedInUser::fromRow(QStringLiteral("qocmswgp"), kAdministratorKind));
        desk_.FormShow();
        // No pass is printed at registration.
        desk_.findChild<QComboBox *>(QStringLiteral("ComboBox2"))->setCurrentIndex(0);
    }

    void run()
    {
        std::mt19937 gen(20261212u);
        int registered = 0;
        int dutyLogs = 0;
        for (int step = 0; step < kOps; ++step) {
            tick();
            const int count = tree()->topLevelItemCount();
            const unsigned roll = gen() % 100;
            if (count < 2 || (count < 6 && roll < 35)) {
                registerVisitor(++registered);
            } else if (roll < 50) {
                const int i = int(gen() % unsigned(count));
                select(i);
                desk_.N2Click();
                ack("gone", vidOf(i));
            } else if (roll < 62) {
                const int i = int(gen() % unsigned(count));
                const QString text = QStringLiteral("单位%1").arg(step);
                platform_.promptAnswers = {text};
                select(i, entry::Organisation);
                desk_.TreeView1DblClick();
                ack("amend", vidOf(i) + ' ' + text.toUtf8());
            } else if (roll < 88) {
                save(int(gen() % unsigned(count)));
            } else if (roll < 95) {
                desk_.findChild<QPlainTextEdit *>(QStringLiteral("Memo2"))->setPlainText(QStringLiteral("值班记录 %1").arg(++dutyLogs));
                desk_.WriteDutyLog();
                ack("dutylog", QStringLiteral("值班记录 %1").arg(dutyLogs).toUtf8());
            } else {
                const int i = int(gen() % unsigned(count));
                const QByteArray what = vidOf(i) + ' ' + nameOf(i);
                select(i);
                desk_.N5Click();
                ack("remove", what);
            }
        }
    }

    void resume()
    {
        desk_.RestoreVisitList();
        emitLine("restored\t" + listJson(desk_));
        tick();
        while (tree()->topLevelItemCount() > 0) {
            tick();
            save(0);
        }
    }

private:
    static constexpr int kOps = 50;

    QTreeWidget *tree() { return desk_.findChild<QTreeWidget *>(QStringLiteral("TreeView1")); }
    QLineEdit *edit(const char *name) { return desk_.findChild<QLineEdit *>(QLatin1String(name)); }

    // Every operation happens at its own second, so serial numbers and stored picture names differ.
    void tick() { platform_.clock = platform_.clock.addSecs(7); }

    void select(int index, int line = -1)
    {
        QTreeWidgetItem *e = tree()->topLevelItem(index);
        tree()->clearSelection();
        QTreeWidgetItem *node = line < 0 ? e : e->child(line);
        tree()->setCurrentItem(node);
        node->setSelected(true);
    }

    QByteArray vidOf(int index) { return desk_.lineValue(tree()->topLevelItem(index), entry::Serial).toUtf8(); }
    QByteArray nameOf(int index) { return entry::nameValue(tree()->topLevelItem(index)->text(0)).toUtf8(); }

    void ack(const char *op, const QByteArray &detail)
    {
        emitLine("ack " + QByteArray::number(ack_++) + ' ' + op + ' ' + detail + '\t' + listJson(desk_));
    }

    void registerVisitor(int n)
    {
        if (n % 2 == 1) {
            const QString name = QStringLiteral("id%1.jpg").arg(n);
            const QByteArray bytes = pictureBytes(n);
            writePictureDurably(QDir(pictures::kWaitingDir).filePath(name), bytes);
            ack("picture", name.toUtf8() + ' ' + QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
            platform_.pictureAnswers = {QDir::current().filePath(QDir(pictures::kWaitingDir).filePath(name))};
            desk_.SpeedButton12Click();
        }
        const QString vid = edit("Edit8")->text();
        const QString name = QStringLiteral("访客%1").arg(n);
        edit("Edit2")->setText(name);
        edit("Edit3")->setText(QStringLiteral("公司%1").arg(n));
        edit("Edit6")->setText(QStringLiteral("1101%1").arg(n, 6, 10, QLatin1Char('0')));
        edit("Edit1")->setText(n % 3 == 0 ? QStringLiteral("随从%1").arg(n) : QString());
        edit("Edit7")->setText(QStringLiteral("被访%1").arg(n));
        desk_.findChild<QPlainTextEdit *>(QStringLiteral("Memo1"))->setPlainText(QStringLiteral("带入:电脑%1\n带出:无").arg(n));
        desk_.SpeedButton2Click();
        ack("register", vid.toUtf8() + ' ' + name.toUtf8());
    }

    void save(int index)
    {
        const QByteArray what = vidOf(index) + ' ' + nameOf(index);
        select(index);
        desk_.SaveVisitLocal();
        ack("save", what);
    }

    ScriptedPlatform platform_;
    DeskSession session_{platform_};
    Tmainform desk_{platform_, session_};
    int ack_ = 0;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || (qstrcmp(argv[1], "run") != 0 && qstrcmp(argv[1], "resume") != 0)) {
        std::fprintf(stderr, "usage: crash_driver run|resume DIR\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    fonts::installSongSubstitutes();
    Table::AddPassword(kTablePassword);
    if (!QDir::setCurrent(QString::fromLocal8Bit(argv[2]))) {
        std::fprintf(stderr, "no directory %s\n", argv[2]);
        return 2;
    }
    try {
        Driver driver;
        emitLine("ready");
        if (qstrcmp(argv[1], "run") == 0)
            driver.run();
        else
            driver.resume();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "crash_driver: %s\n", e.what());
        return 1;
    }
    emitLine("done");
    return 0;
}
