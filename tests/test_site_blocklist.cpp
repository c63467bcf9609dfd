// The site blocklist in the console: the real visit-server with --http on both stores, its pages
// and JSON read and posted with an HTTP client, its tables read directly.
#include "ServerStore.h"
#include "data/PersonalData.h"
#include "platform/Gbk.h"
#include "server/store/SiteBlocklist.h"
#include "server/store/SqlDb.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <set>
#include <thread>

namespace {

// Runs the real visit-server on each of two stores, sqlite and postgres, drives the site blocklist
// through its console pages and JSON API with an HTTP client, and reads the site_blocklist,
// site_meta and console_audit tables directly to see what was stored. The fixture adds an officer
// and a viewer account, starts the server and signs in one Client for each, every Client holding
// its own session cookie. Reply carries what came back; rows(), version() and audit() read the
// store, and audit() ends the server, so it must come last.
struct Reply {
    // Stays 0 when the request got no response at all, since reply() then returns a default Reply.
    int status = 0;
    std::string body;
    // The Location header, set on the console pages' 303 redirects and empty otherwise.
    std::string location;
    // A body that is not a JSON object gives an empty object, so every lookup in it reads as null.
    QJsonObject json() const { return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object(); }
    QString text() const { return QString::fromStdString(body); }
};

// One browser's worth of console: its own session cookie, and the headers its pages' forms send.
class Client {
public:
    explicit Client(int port) : http_("127.0.0.1", port) { http_.set_read_timeout(30); }

    // On failure the Client keeps whatever cookie it had and the caller gets false; the fixture
    // asserts on it.
    bool signIn(const char *name, const char *password)
    {
        const std::optional<std::string> session = consoleSession(http_, name, password);
        if (!session)
            return false;
        cookie_ = *session;
        return true;
    }
    Reply get(const std::string &path) { return reply(http_.Get(path, headers())); }
    // Posted by the console's own page unless `sentBy` says what another page's browser sends.
    Reply post(const std::string &path, const httplib::Params &form, const httplib::Headers &sentBy = {})
    {
        // Headers in sentBy replace the defaults rather than join them: the same-origin
        // Sec-Fetch-Site is dropped and only the session cookie is added back, so the request
        // differs from a console page's only by sentBy.
        httplib::Headers h = sentBy.empty() ? headers() : sentBy;
        if (!sentBy.empty() && !cookie_.empty())
            h.emplace("Cookie", cookie_);
        return reply(http_.Post(path, h, form));
    }
    Reply upload(const std::string &path, const QByteArray &csv)
    {
        // A multipart upload in the field named file, always as list.csv, the name the import's
        // audit line reports.
        const httplib::MultipartFormDataItems items{{"file", csv.toStdString(), "list.csv", "text/csv"}};
        return reply(http_.Post(path, headers(), items));
    }

private:
    httplib::Headers headers() const
    {
        // Every request claims the console's own origin; a Client without a session sends no
        // Cookie, which is how anonymous() is tested.
        httplib::Headers h{{"Sec-Fetch-Site", "same-origin"}};
        if (!cookie_.empty())
            h.emplace("Cookie", cookie_);
        return h;
    }
    static Reply reply(const httplib::Result &r)
    {
        if (!r)
            return {};
        return {r->status, r->body, r->get_header_value("Location")};
    }
    httplib::Client http_;
    std::string cookie_;
};

// All five fields are always sent, with validUntil empty unless given, so a blank field is posted
// as an empty value rather than left out.
httplib::Params entryForm(const char *number, const char *name, const char *plate, const char *reason, const char *until = "")
{
    return {{"number", number}, {"name", name}, {"plate", plate}, {"reason", reason}, {"validUntil", until}};
}

class SiteBlocklistTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        // Skips, with the store's reason, when this store cannot be set up.
        if (!store_.ready())
            GTEST_SKIP() << store_.why();
        ASSERT_EQ(store_.addUser(QStringLiteral("boss"), "officer-pw", QStringLiteral("officer")).status, 0);
        ASSERT_EQ(store_.addUser(QStringLiteral("eve"), "viewer-pw", QStringLiteral("viewer")).status, 0);
        server_ = store_.serve();
        // A port of 0 means the server did not come up; its log is printed for the cause.
        ASSERT_NE(server_->consolePort(), 0) << server_->log().toStdString();
        officer_ = std::make_unique<Client>(server_->consolePort());
        viewer_ = std::make_unique<Client>(server_->consolePort());
        ASSERT_TRUE(officer_->signIn("boss", "officer-pw"));
        ASSERT_TRUE(viewer_->signIn("eve", "viewer-pw"));
    }
    Client &officer() { return *officer_; }
    Client &viewer() { return *viewer_; }
    Client anonymous() { return Client(server_->consolePort()); }

    // The site_blocklist rows as "id|Number|Name|Plate|Reason|ValidUntil|Version|Removed", by id.
    QStringList rows()
    {
        QStringList out;
        // Opens the store directly for each read; a null column joins as nothing, so a tombstone
        // with only a name and a reason reads as id||李四||冒充员工||4|1.
        for (const auto &r : server::sql::open(store_.where())->query(QStringLiteral(
                 "SELECT id, Number, Name, Plate, Reason, ValidUntil, Version, Removed FROM site_blocklist ORDER BY id")))
            out << r.join(QLatin1Char('|'));
        return out;
    }
    // The tests expect 0 here before the first change and the latest change's version after.
    long long version() { return server::sql::open(store_.where())->scalar(QStringLiteral("SELECT Value FROM site_meta WHERE Name = 'blocklist_version'")).toLongLong(); }
    // The audit trail's blocklist lines as "name|action|detail", once the server has ended and written it all.
    QStringList audit()
    {
        // Ends the server so every audit line is written; no request can go through officer() or
        // viewer() after this.
        EXPECT_TRUE(server_->terminate()) << server_->log().toStdString();
        QStringList out;
        for (const auto &r : server::sql::open(store_.where())->query(
                 QStringLiteral("SELECT Name, Action, Detail FROM console_audit WHERE Action LIKE 'blocklist%' ORDER BY id")))
            out << r.join(QLatin1Char('|'));
        return out;
    }

    ServerStore store_{GetParam()};
    std::unique_ptr<ServerProcess> server_;
    std::unique_ptr<Client> officer_, viewer_;
};

const QString kNumber = QStringLiteral("110105194912310021");
// The masked form keeps the first six and the last four of the 18 digits and shows the eight
// between as stars.
const QString kMasked = QStringLiteral("110105********0021");

INSTANTIATE_TEST_SUITE_P(Stores, SiteBlocklistTest, ::testing::Values("sqlite", "postgres"), [](const auto &info) { return std::string(info.param); });

// Each add, change and removal takes the next version in its own transaction; a removal keeps
// its row as a tombstone; refused changes spend no version and change nothing.
TEST_P(SiteBlocklistTest, ChangesTakeVersionsAndRemovalsLeaveTombstones)
{
    Client &o = officer();
    // Padded and mixed-case input: the returned entry shows the number with spaces removed and x
    // upper-cased, the plate as 京A12345 and the name trimmed.
    const Reply first = o.post("/api/blocklist", entryForm(" 110105 19491231 002x ", " 张三 ", "京a·12345", " 多次闹事 "));
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.json()["version"].toInteger(), 1);
    const QJsonObject e = first.json()["entry"].toObject();
    EXPECT_EQ(e["number"].toString(), QStringLiteral("11010519491231002X")) << "normalised by the desk's rules";
    EXPECT_EQ(e["plate"].toString(), QStringLiteral("京A12345"));
    EXPECT_EQ(e["name"].toString(), QStringLiteral("张三"));
    EXPECT_EQ(e["addedBy"].toString(), QStringLiteral("boss"));
    const qint64 a = e["id"].toInteger();

    // The page's form answers with the list, saying what was done.
    const Reply second = o.post("/blocklist", entryForm("", "李四", "", "冒充员工"));
    ASSERT_EQ(second.status, 303) << second.body;
    // Ids are expected to follow on, so the second entry is a + 1.
    const qint64 b = a + 1;
    EXPECT_EQ(second.location, "/blocklist?added=" + std::to_string(b));
    EXPECT_TRUE(o.get(second.location).text().contains(QStringLiteral("已添加黑名单#%1").arg(b)));

    // Version 3, since the page's add took version 2; the last day 2030/1/5 is stored as
    // 2030-01-05.
    const Reply changed = o.post("/api/blocklist/" + std::to_string(a), entryForm("11010519491231002X", "张三", "京A12345", "闹事", "2030/1/5"));
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(changed.json()["version"].toInteger(), 3);
    // Removal through the page takes version 4 and keeps the row, with Removed set to 1 and its
    // Version set to 4.
    const Reply removed = o.post("/blocklist/" + std::to_string(b) + "/remove", {});
    ASSERT_EQ(removed.status, 303) << removed.body;
    EXPECT_EQ(removed.location, "/blocklist?removed=" + std::to_string(b));

    const QStringList expected{QStringLiteral("%1|11010519491231002X|张三|京A12345|闹事|2030-01-05|3|0").arg(a),
                               QStringLiteral("%1||李四||冒充员工||4|1").arg(b)};
    ASSERT_EQ(rows(), expected);
    EXPECT_EQ(version(), 4);

    struct Refused {
        const char *what;
        std::string path;
        httplib::Params form;
        int status;
        QString error;
    } refused[] = {
        {"an entry with no key", "/api/blocklist", entryForm(" ", "", "·", "无"), 400, QStringLiteral("证件号码、姓名、车牌号至少填写一项")},
        {"a last day that is no date", "/api/blocklist/" + std::to_string(a), entryForm("", "张三", "", "x", "2030-13-01"), 400,
         QStringLiteral("有效期“2030-13-01”不是日期")},
        {"a change of a removed entry", "/api/blocklist/" + std::to_string(b), entryForm("", "李四", "", "x"), 404, QString()},
        {"a second removal", "/api/blocklist/" + std::to_string(b) + "/remove", {}, 404, QString()},
        {"a change of no entry", "/api/blocklist/999", entryForm("", "王五", "", "x"), 404, QString()},
    };
    for (const Refused &r : refused) {
        const Reply reply = o.post(r.path, r.form);
        EXPECT_EQ(reply.status, r.status) << r.what << ": " << reply.body;
        if (!r.error.isEmpty()) {
            EXPECT_EQ(reply.json()["error"].toString(), r.error) << r.what;
        }
    }
    EXPECT_EQ(rows(), expected);
    EXPECT_EQ(version(), 4);

    // The list holds what is not removed, and the version the gates will fetch up to.
    const QJsonObject list = o.get("/api/blocklist").json();
    EXPECT_EQ(list["version"].toInteger(), 4);
    // The tombstone is left out of the list though its version, 4, is the list's version.
    ASSERT_EQ(list["entries"].toArray().size(), 1);
    EXPECT_EQ(list["entries"].toArray()[0].toObject()["id"].toInteger(), a);
    EXPECT_EQ(o.get("/api/blocklist/" + std::to_string(b)).status, 404);
    const QString page = o.get("/blocklist").text();
    EXPECT_TRUE(page.contains(QStringLiteral("<title>黑名单 · ")) && page.contains(QStringLiteral("<a href=\"/blocklist\" class=\"on\">黑名单</a>")));
    EXPECT_TRUE(page.contains(QStringLiteral("2030-01-05")) && !page.contains(QStringLiteral("李四")));
}

// A file with a bad line imports nothing and says which lines and why; a good one is one
// transaction with a version for each new entry, leaving out entries already listed.
TEST_P(SiteBlocklistTest, ImportIsWholeOrNothingAndNamesTheBadLines)
{
    Client &o = officer();
    const QByteArray bad = QStringLiteral("证件号码,姓名,车牌号,原因,有效期至\r\n"
                                          "110105194912310021,李四,,盗窃,\r\n"
                                          ",,,,\r\n"
                                          ",,,无人,\r\n"
                                          ",王五,粤B12345,,2031-02-30\r\n")
                               .toUtf8();
    const Reply refused = o.upload("/api/blocklist/import", bad);
    ASSERT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.json()["error"].toString(), QStringLiteral("文件中有2行有误，没有导入任何记录："));
    const QJsonArray lines = refused.json()["lines"].toArray();
    ASSERT_EQ(lines.size(), 2) << refused.body;
    EXPECT_EQ(lines[0].toObject()["line"].toInt(), 4);
    EXPECT_EQ(lines[0].toObject()["why"].toString(), QStringLiteral("证件号码、姓名、车牌号至少填写一项"));
    EXPECT_EQ(lines[1].toObject()["line"].toInt(), 5);
    EXPECT_EQ(lines[1].toObject()["why"].toString(), QStringLiteral("有效期“2031-02-30”不是日期"));
    const Reply page = o.upload("/blocklist/import", bad);
    EXPECT_EQ(page.status, 400);
    EXPECT_TRUE(page.text().contains(QStringLiteral("第4行：证件号码、姓名、车牌号至少填写一项"))) << page.body;
    EXPECT_EQ(o.upload("/api/blocklist/import", QByteArray("\xff\xfe\x00\x01", 4)).status, 400);
    EXPECT_EQ(o.upload("/api/blocklist/import", QByteArray("\r\n,,\r\n")).json()["error"].toString(), QStringLiteral("文件中没有黑名单记录"));
    // Past the console's request size: refused whole, saying why.
    QByteArray large;
    // At least 40 KiB of one repeated line, which the test expects to exceed the console's request
    // limit and get 413 with a hint to split the file.
    while (large.size() < 40 * 1024)
        large += "110105194912310021,张三,京A12345,多次闹事,2030-01-01\r\n";
    const Reply tooLarge = o.upload("/blocklist/import", large);
    EXPECT_EQ(tooLarge.status, 413);
    EXPECT_TRUE(tooLarge.text().contains(QStringLiteral("请把文件分成几个较小的文件"))) << tooLarge.body;
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_EQ(version(), 0);

    // GBK, a header naming the columns in its own order, a row repeated.
    ASSERT_EQ(o.post("/api/blocklist", entryForm("", "赵六", "", "口角")).status, 200);
    // The header orders the columns name, number, reason, and 李四's number still lands in the
    // number column. Traced: 李四 is new (id 2, version 2), 赵 六 normalises to the listed 赵六, 王五 is
    // new (id 3, version 3), and the repeated 李四 is by then listed: added 2, listed 2.
    const QByteArray good = gbk::encode(QStringLiteral("姓名,证件号码,原因\r\n李四,110105194912310021,盗窃\r\n赵 六,,口角\r\n"
                                                       "王五,,冒充\r\n李四,110105194912310021,盗窃\r\n"));
    const Reply done = o.upload("/api/blocklist/import", good);
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(done.json()["added"].toInt(), 2);
    EXPECT_EQ(done.json()["listed"].toInt(), 2);
    EXPECT_EQ(done.json()["version"].toInteger(), 3);
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("1||赵六||口角||1|0"), QStringLiteral("2|110105194912310021|李四||盗窃||2|0"),
                                   QStringLiteral("3||王五||冒充||3|0")}));
    // The same file again through the page adds nothing: all four rows are listed, and an import
    // that adds nothing spends no version.
    const Reply again = o.upload("/blocklist/import", good);
    EXPECT_EQ(again.status, 303);
    EXPECT_EQ(again.location, "/blocklist?imported=0&listed=4");
    EXPECT_EQ(version(), 3);
}

// A viewer sees the list with numbers masked (and cannot find an entry by its number's hidden
// digits) and can change nothing, by page or by API.
TEST_P(SiteBlocklistTest, ViewersSeeMaskedNumbersAndCannotChange)
{
    // One entry with the full 18-digit number, version 1.
    const Reply added = officer().post("/api/blocklist", entryForm(kNumber.toUtf8().constData(), "张三", "", "闹事"));
    ASSERT_EQ(added.status, 200);
    const std::string id = std::to_string(added.json()["entry"].toObject()["id"].toInteger());
    Client &v = viewer();
    const QJsonArray seen = v.get("/api/blocklist").json()["entries"].toArray();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].toObject()["number"].toString(), kMasked);
    EXPECT_EQ(v.get("/api/blocklist/" + id).json()["number"].toString(), kMasked);
    for (const std::string &path : std::vector<std::string>{"/blocklist", "/blocklist/" + id}) {
        const QString page = v.get(path).text();
        EXPECT_TRUE(page.contains(kMasked) && !page.contains(kNumber)) << path;
        EXPECT_FALSE(page.contains(QStringLiteral("method=\"post\" action=\"/blocklist"))) << path << ": no forms for a viewer";
    }
    // 19491231 sits in the masked part of the number: the viewer's filter finds nothing while the
    // officer's finds the entry.
    EXPECT_EQ(v.get("/api/blocklist?filter=19491231").json()["total"].toInt(), 0);
    EXPECT_EQ(v.get("/api/blocklist?filter=%E5%BC%A0%E4%B8%89").json()["total"].toInt(), 1);
    EXPECT_EQ(officer().get("/api/blocklist?filter=19491231").json()["total"].toInt(), 1);

    const QStringList before = rows();
    // Each change path, by page and by API, answers 403 to a viewer; rows and the version stay as
    // they were.
    for (const std::string &path : std::vector<std::string>{"/api/blocklist", "/blocklist", "/api/blocklist/" + id, "/blocklist/" + id,
                                                          "/api/blocklist/" + id + "/remove", "/blocklist/" + id + "/remove"})
        EXPECT_EQ(v.post(path, entryForm("", "李四", "", "x")).status, 403) << path;
    for (const char *path : {"/api/blocklist/import", "/blocklist/import"})
        EXPECT_EQ(v.upload(path, QByteArray("110105194912310021,李四\r\n")).status, 403) << path;
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(version(), 1);
}

// Changes are posted only by the console's own pages and only in a session.
TEST_P(SiteBlocklistTest, FormsFromAnotherSiteOrWithoutASessionAreRefused)
{
    const struct {
        const char *what;
        httplib::Headers sentBy;
    } foreign[] = {
        {"another site's origin", {{"Origin", "http://evil.example"}}},
        {"cross-site fetch", {{"Sec-Fetch-Site", "cross-site"}}},
        {"same-site but another origin", {{"Sec-Fetch-Site", "same-site"}}},
    };
    for (const auto &f : foreign)
        for (const char *path : {"/blocklist", "/api/blocklist"})
            EXPECT_EQ(officer().post(path, entryForm("", "李四", "", "x"), f.sentBy).status, 403) << f.what << " " << path;
    // A Client that never signed in: the API answers 401 and the page redirects to /login.
    Client nobody = anonymous();
    EXPECT_EQ(nobody.post("/api/blocklist", entryForm("", "李四", "", "x")).status, 401);
    const Reply page = nobody.post("/blocklist", entryForm("", "李四", "", "x"));
    EXPECT_EQ(page.status, 303);
    EXPECT_EQ(page.location, "/login");
    EXPECT_EQ(nobody.get("/api/blocklist").status, 401);
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_EQ(version(), 0);
}

// Every change is in the audit trail with what changed, numbers masked whoever made it.
TEST_P(SiteBlocklistTest, ChangesAreAuditedWithNumbersMasked)
{
    Client &o = officer();
    const Reply added = o.post("/api/blocklist", entryForm(kNumber.toUtf8().constData(), "张三", "京A12345", "闹事"));
    ASSERT_EQ(added.status, 200);
    const std::string id = std::to_string(added.json()["entry"].toObject()["id"].toInteger());
    // Changes number, reason and last day; name and plate stay, so the audit line names only the
    // three changed fields.
    ASSERT_EQ(o.post("/api/blocklist/" + id, entryForm("440524188001010014", "张三", "京A12345", "多次闹事", "2030-01-01")).status, 200);
    // The first line is data too: the audit line counts two imported, taking versions 3 and 4,
    // before the removal's 5.
    ASSERT_EQ(o.upload("/api/blocklist/import", QByteArray("320102198512120023,王五\r\n,赵六\r\n")).status, 200);
    ASSERT_EQ(o.post("/api/blocklist/" + id + "/remove", {}).status, 200);
    // A refused add writes no audit line, so there are four.
    ASSERT_EQ(o.post("/api/blocklist", entryForm("", "", "", "x")).status, 400);
    const QStringList lines = audit();
    ASSERT_EQ(lines.size(), 4) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("boss|blocklist add|黑名单#1，证件号码 %1，姓名 张三，车牌号 京A12345，原因 闹事，版本 1").arg(kMasked));
    EXPECT_EQ(lines[1], QStringLiteral("boss|blocklist change|黑名单#1，证件号码 “%1”→“440524********0014”，原因 “闹事”→“多次闹事”，"
                                       "有效期至 “”→“2030-01-01”，版本 2")
                            .arg(kMasked));
    EXPECT_EQ(lines[2], QStringLiteral("boss|blocklist import|文件 list.csv，导入2条，0条已在名单中，版本 4"));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("boss|blocklist remove|黑名单#1，证件号码 440524********0014，"))) << lines[3].toStdString();
    // No full number appears anywhere in the trail, old, new or imported.
    for (const char *number : {"110105194912310021", "440524188001010014", "320102198512120023"})
        EXPECT_FALSE(lines.join(QLatin1Char('\n')).contains(QLatin1String(number))) << number;
}

// Two servers writing to one store at once: every change has a version of its own, and the list's
// version is the last of them, so a gate fetching since any version misses none.
TEST_P(SiteBlocklistTest, WritersAtOnceTakeDistinctVersions)
{
    // The HTTP server is stopped so only the threads below write to the store.
    server_->terminate();
    constexpr int kWriters = 3, kEach = 15;
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            try {
                server::SiteBlocklist store(store_.where());
                for (int n = 0; n < kEach; ++n) {
                    const server::SiteEntry e = store.add({0, QString(), QStringLiteral("甲%1-%2").arg(w).arg(n), QString(), QStringLiteral("x")});
                    // Removes every fifth entry, n = 4, 9 and 14, three per writer.
                    if (n % 5 == 4)
                        store.remove(e.entry.id);
                }
                store.import({{0, QString(), QStringLiteral("乙%1-1").arg(w)}, {0, QString(), QStringLiteral("乙%1-2").arg(w)}});
            } catch (const std::exception &e) {
                ++failures;
                ADD_FAILURE() << e.what();
            }
        });
    for (auto &t : writers)
        t.join();
    ASSERT_EQ(failures, 0);
    // Each writer spends 15 versions on adds, 3 on removals and 2 on its import: 3 × 20 = 60.
    const long long expected = kWriters * (kEach + kEach / 5 + 2);
    EXPECT_EQ(version(), expected);
    std::set<long long> versions;
    for (const QString &row : rows())
        versions.insert(row.section(QLatin1Char('|'), 6, 6).toLongLong());
    // Rows: 3 × (15 + 2) = 51. A removed row carries the removal's version, so its add's version
    // no longer appears; 51 distinct values show no two rows share one.
    EXPECT_EQ(versions.size(), std::size_t(kWriters * (kEach + 2))) << "one row for each entry, each with a version of its own";
    EXPECT_EQ(*versions.rbegin(), expected);
}

} // namespace
