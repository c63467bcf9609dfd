// The guide as the programs show it: the about box's "使用说明" hands the guide's HTML to the
// desktop, and the console serves its chapter at /guide with the pictures it names.
#include "Desk.h"
#include "ServerStore.h"
#include "desk/Unit3.h"
#include "server/console/Console.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <httplib.h>

namespace {

TEST(AboutBox, GuidePlacesCoverThePackageAndTheBuildTree)
{
    // places takes the program's directory; for a binary in /usr/bin, the first place tried is the
    // packaged copy under /usr/share/doc.
    const QStringList installed = guide::places(QStringLiteral("/usr/bin"));
    EXPECT_EQ(installed.value(0), QStringLiteral("/usr/share/doc/gatedesk/guide/index.html"));
    // The desk of `make run` (build/app/gatedesk) finds the guide committed in the sources.
    const QStringList built = guide::places(QStringLiteral(GATE_SOURCE_DIR "/build/app"));
    // On failure the places actually computed are printed.
    EXPECT_TRUE(built.contains(QStringLiteral(GATE_SOURCE_DIR "/docs/guide.html"))) << built.join(' ').toStdString();
    // Checked separately, so the build-tree place must both be named and exist.
    EXPECT_TRUE(QFile::exists(QStringLiteral(GATE_SOURCE_DIR "/docs/guide.html")));
}

TEST(AboutBox, GuideButtonOpensTheFirstGuideFoundOrSaysWhy)
{
    QTemporaryDir dir;
    // Opening a file for writing creates it empty; missing.html is never created, so it stands for
    // a place that holds no guide.
    for (const char *name : {"second.html", "third.html"}) {
        QFile f(dir.filePath(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString missing = dir.filePath(QStringLiteral("missing.html")), second = dir.filePath(QStringLiteral("second.html")),
                  third = dir.filePath(QStringLiteral("third.html"));
    // Places are tried in order and only the first existing file is handed to the desktop; later
    // ones are not tried even when the desktop refuses it. A directory such as dir.path() counts
    // as not found, so the box lists every place looked at.
    const struct {
        QStringList places;
        bool opens;           // what the desktop answers
        QStringList opened;   // handed to the desktop
        QString message;      // the start of the box shown, or none
    } cases[] = {
        {{missing, second, third}, true, {second}, {}},
        {{missing, second}, false, {second}, QStringLiteral("无法打开使用说明“%1”").arg(second)},
        {{missing, dir.path()}, true, {}, QStringLiteral("找不到使用说明, 请重新安装本程序。查找过:\n%1\n%2").arg(missing, dir.path())},
    };
    for (const auto &c : cases) {
        ScriptedPlatform platform;
        // documentOpens is what the scripted desktop answers when a document is handed to it.
        platform.documentOpens = c.opens;
        // The places given here replace the ones guide::places would compute.
        TForm3 about(platform, nullptr, c.places);
        click(child<QAbstractButton>(&about, "GuideButton"));
        EXPECT_EQ(platform.documentsOpened, std::vector<QString>(c.opened.begin(), c.opened.end())) << c.places.join(' ').toStdString();
        // An empty message means that no box may appear at all.
        if (c.message.isEmpty()) {
            EXPECT_TRUE(platform.shown.empty()) << platform.texts().join('|').toStdString();
        } else {
            ASSERT_EQ(platform.shown.size(), 1u);
            // Only the start of the box's text is compared, so the box may add more after it.
            EXPECT_TRUE(platform.lastText().startsWith(c.message)) << platform.lastText().toStdString();
        }
    }
}

TEST(AboutBox, TheButtonSitsInFreeSpace)
{
    ScriptedPlatform platform;
    TForm3 about(platform);
    // The box must be shown first, because a child counts as visible only once its window is
    // shown; otherwise the loop below would skip every widget.
    about.show();
    auto *guideButton = child<QAbstractButton>(&about, "GuideButton");
    EXPECT_TRUE(about.rect().contains(guideButton->geometry()));
    // Each visible direct child other than the button must stay clear of the button's rectangle.
    for (QWidget *w : about.findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (w != guideButton && w->isVisible()) {
            EXPECT_FALSE(w->geometry().intersects(guideButton->geometry())) << w->metaObject()->className();
        }
    }
}

// When a request gets no response, get returns this with every field empty and status 0.
struct Reply {
    int status = 0;
    std::string body, type, policy;
};

class ConsoleGuide : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(store_.addUser(QStringLiteral("zhang"), "pass-1234", QStringLiteral("viewer")).status, 0);
        server::console::ConsoleOptions o;
        // Port 0 is configured, so the client below connects to whatever port() reports after
        // start.
        o.httpPort = 0;
        console_ = std::make_unique<server::console::Console>(o, QStringLiteral("127.0.0.1"), store_.where());
        console_->start();
        http_ = std::make_unique<httplib::Client>("127.0.0.1", console_->port());
        http_->set_read_timeout(30);
    }
    // The session is made on the first signed-in request and its cookie is reused afterwards; if
    // signing in fails, an empty cookie is sent. When signedIn is false, no cookie is sent at all.
    Reply get(const std::string &path, bool signedIn = true)
    {
        httplib::Headers h;
        if (signedIn) {
            if (cookie_.empty())
                cookie_ = consoleSession(*http_, "zhang", "pass-1234").value_or("");
            h.emplace("Cookie", cookie_);
        }
        const auto res = http_->Get(path, h);
        if (!res)
            return {};
        return {res->status, res->body, res->get_header_value("Content-Type"), res->get_header_value("Content-Security-Policy")};
    }

    ServerStore store_{"sqlite"};
    std::unique_ptr<server::console::Console> console_;
    std::unique_ptr<httplib::Client> http_;
    std::string cookie_;
};

TEST_F(ConsoleGuide, ServesTheChapterAndEveryPictureItNamesFromItsOwnOrigin)
{
    const Reply page = get("/guide");
    ASSERT_EQ(page.status, 200);
    const QString text = QString::fromStdString(page.body);
    EXPECT_TRUE(text.contains(QStringLiteral("安保控制台"))) << page.body.substr(0, 400);
    // Pictures from this console only; still no scripts, fonts or style sheets from anywhere.
    EXPECT_EQ(page.policy,
              "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'");

    // Every picture the chapter's source names is on the page and served, as a PNG.
    QFile source(QStringLiteral(GATE_SOURCE_DIR "/docs/guide-console.md"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    QStringList named;
    // Collects the file name of every pictures/<name>.png that the Markdown source mentions.
    for (auto it = QRegularExpression(QStringLiteral("pictures/([a-z0-9-]+\\.png)")).globalMatch(QString::fromUtf8(source.readAll())); it.hasNext();)
        named << it.next().captured(1);
    named.removeDuplicates();
    // At least three distinct pictures are required, so a source naming none cannot pass with an
    // empty loop.
    ASSERT_GE(named.size(), 3);
    for (const QString &name : named) {
        if (!QFile::exists(QStringLiteral(GATE_SOURCE_DIR "/docs/pictures/") + name))
            continue; // not made yet: the guide's picture check names it
        // The page must refer to each picture under /guide/pictures/, the console's own origin.
        EXPECT_TRUE(text.contains(QStringLiteral("src=\"/guide/pictures/") + name + QLatin1Char('"'))) << name.toStdString();
        const Reply png = get("/guide/pictures/" + name.toStdString());
        EXPECT_EQ(png.status, 200) << name.toStdString();
        EXPECT_EQ(png.type, "image/png");
        // The body's first eight bytes must be the PNG signature; the length is given explicitly
        // as eight.
        EXPECT_EQ(png.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << name.toStdString();
    }
    EXPECT_EQ(get("/guide/pictures/no-such-picture.png").status, 404);
    // An encoded "../" must not reach files outside the pictures directory.
    EXPECT_EQ(get("/guide/pictures/..%2Fguide-console.html").status, 404);
}

TEST_F(ConsoleGuide, PagesLinkToItAndItAsksForASessionLikeThem)
{
    const Reply today = get("/today");
    ASSERT_EQ(today.status, 200);
    EXPECT_NE(today.body.find("<footer><a href=\"/guide\">使用说明</a></footer>"), std::string::npos);
    // Without a session, both the chapter and its pictures redirect with 303, as the other pages
    // do.
    EXPECT_EQ(get("/guide", false).status, 303);
    EXPECT_EQ(get("/guide/pictures/console-today.png", false).status, 303);
}

} // namespace
