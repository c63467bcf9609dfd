// Invitations in the console by role: the real visit-server with --http on both stores, hosts,
// an officer and a viewer signed in with their own sessions, the pages and JSON read and posted
// with an HTTP client, the audit trail read from the store once the server has ended.
#include "ServerStore.h"
#include "server/store/SqlDb.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <set>

namespace {

// Each test runs once per store engine, with a fresh ServerStore. The fixture adds the four users
// before the server starts, so every Client signs in against accounts that already exist. Tests
// then act as a named user through as(), make invitations with invite(), and compare status codes,
// redirect targets, page text and JSON fields against what that role may see or do. audit() ends
// the server before reading console_audit, so it belongs at the end of a test. kNumber goes into
// every form, which lets the checks recognise an invitation's document number both in full and
// masked.
const QString kDay = QDate::currentDate().toString(Qt::ISODate);
const QString kNumber = QStringLiteral("110105194912310021");
// The masked form that viewers and the audit trail are expected to show: the first six and last
// four characters are kept and the eight between become asterisks (6 + 8 + 4 = 18).
const QString kMasked = QStringLiteral("110105********0021");

// Holds what the tests check of one HTTP answer. A request that got no answer leaves status 0 and
// empty strings, so such a failure shows up as a wrong status rather than a crash.
struct Reply {
    int status = 0;
    std::string body;
    std::string location;
    // An empty or non-JSON body yields an empty object, so value() gives null values and the
    // comparisons fail instead of throwing.
    QJsonObject json() const { return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object(); }
    QString text() const { return QString::fromStdString(body); }
};

// One browser's worth of console: its own session cookie, and the header its pages' forms send.
class Client {
public:
    // Every request made through this client may wait up to 30 seconds for the server's reply.
    explicit Client(int port) : http_("127.0.0.1", port) { http_.set_read_timeout(30); }
    bool signIn(const std::string &name)
    {
        // Signs in with the password the fixture stored for the user, which is the name followed
        // by -pw. The session string is kept whole as the Cookie header value.
        const std::optional<std::string> session = consoleSession(http_, name, name + "-pw");
        if (!session)
            return false;
        cookie_ = *session;
        return true;
    }
    // Every request carries the same headers, so a Client that is not signed in sends an empty
    // Cookie.
    Reply get(const std::string &path) { return reply(http_.Get(path, headers())); }
    // The form is sent form-encoded, the way the console's HTML forms post. An empty form still
    // makes a POST, which is how the cancel endpoints are called.
    Reply post(const std::string &path, const httplib::Params &form = {}) { return reply(http_.Post(path, headers(), form)); }
    Reply postJson(const std::string &path, const QJsonObject &body)
    {
        return reply(http_.Post(path, headers(), QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), "application/json"));
    }
    // Sends the CSV as one multipart part named file, with a fixed file name and the text/csv
    // type.
    Reply upload(const std::string &path, const QByteArray &csv)
    {
        const httplib::MultipartFormDataItems items{{"file", csv.toStdString(), "guests.csv", "text/csv"}};
        return reply(http_.Post(path, headers(), items));
    }

private:
    // Sec-Fetch-Site: same-origin labels each request the way a browser labels one sent from the
    // console's own pages. The cookie ties the request to the signed-in user.
    httplib::Headers headers() const { return {{"Sec-Fetch-Site", "same-origin"}, {"Cookie", cookie_}}; }
    static Reply reply(const httplib::Result &r)
    {
        if (!r)
            return {};
        // Of the headers, only Location is kept; the tests compare it after 303 redirects.
        return {r->status, r->body, r->get_header_value("Location")};
    }
    httplib::Client http_;
    std::string cookie_;
};

// Builds the console's invitation form for one visitor in a party of one, valid from today to
// today unless other days are given. The document number is always kNumber, so masking can be
// checked on every invitation made with it.
httplib::Params form(const char *name, const QString &from = kDay, const QString &to = kDay)
{
    return {{"name", name}, {"docKind", "身份证"}, {"docNumber", kNumber.toStdString()}, {"phone", "13812345678"},
            {"party", "1"},  {"from", from.toStdString()}, {"to", to.toStdString()}};
}

// Sorted so comparisons don't depend on the order in which the server lists invitations. A missing
// or non-array invitations key gives an empty list.
QStringList namesOf(const Reply &r)
{
    QStringList out;
    for (const QJsonValue &v : r.json().value("invitations").toArray())
        out << v.toObject().value("name").toString();
    out.sort();
    return out;
}

// Parameterised by engine name. GetParam() is read in store_'s member initialiser, so each test
// gets a store of its own on that engine.
class InvitationsConsoleTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        // Without a reachable engine the test is skipped rather than failed, and the store's
        // reason is printed.
        if (!store_.ready())
            GTEST_SKIP() << store_.why();
        // Users must exist before the server starts. boss is the officer, eve the viewer, and hana
        // and hiro are hosts; each password is the name plus -pw, which signIn relies on.
        for (const auto &[name, role] : {std::pair{"boss", "officer"}, {"eve", "viewer"}, {"hana", "host"}, {"hiro", "host"}})
            ASSERT_EQ(store_.addUser(QString::fromLatin1(name), QByteArray(name) + "-pw", QString::fromLatin1(role)).status, 0) << name;
        server_ = store_.serve();
        // A port of 0 means the console did not come up, and the server's log is printed to show
        // why.
        ASSERT_NE(server_->consolePort(), 0) << server_->log().toStdString();
        for (const char *name : {"boss", "eve", "hana", "hiro"}) {
            // Each user gets a separate Client with its own cookie, so requests made as different
            // users in one test never share a session.
            auto &c = clients_[name] = std::make_unique<Client>(server_->consolePort());
            ASSERT_TRUE(c->signIn(name)) << name;
        }
    }
    // at() throws for a name that was never signed in, rather than inserting an empty entry.
    Client &as(const char *name) { return *clients_.at(name); }
    // Creates through the API; the new invitation's id and code.
    std::pair<std::string, QString> invite(const char *who, const char *name)
    {
        const Reply r = as(who).post("/api/invitations", form(name));
        EXPECT_EQ(r.status, 200) << r.body;
        // The id is read as an integer and turned into text for building paths. A failed create
        // gives id 0 and an empty code, and the EXPECT above has already reported it.
        return {std::to_string(r.json().value("invitation").toObject().value("id").toInteger()), r.json().value("code").toString()};
    }
    // The audit trail's invitation lines as "name|action|detail", once the server has ended and written it all.
    QStringList audit()
    {
        // The server must end first so that every audit line is written. After this the Clients
        // have no server to reach.
        EXPECT_TRUE(server_->terminate()) << server_->log().toStdString();
        QStringList out;
        // Opens the store directly, without the server. Ordering by id keeps the lines in the
        // order the actions were taken.
        for (const auto &r : server::sql::open(store_.where())->query(
                 QStringLiteral("SELECT Name, Action, Detail FROM console_audit WHERE Action LIKE 'invitation%' ORDER BY id")))
            out << r.join(QLatin1Char('|'));
        return out;
    }

    ServerStore store_{GetParam()};
    std::unique_ptr<ServerProcess> server_;
    std::map<std::string, std::unique_ptr<Client>> clients_;
};

// Names each instance after its engine, so results read as sqlite or postgres.
INSTANTIATE_TEST_SUITE_P(Stores, InvitationsConsoleTest, ::testing::Values("sqlite", "postgres"), [](const auto &info) { return std::string(info.param); });

TEST_P(InvitationsConsoleTest, AHostSeesAndChangesOnlyTheirOwnAnOfficerAll)
{
    // One invitation from each host and one from the officer, so the test can check who sees
    // which.
    const auto [mine, myCode] = invite("hana", "花的客人");
    const auto [theirs, theirCode] = invite("hiro", "弘的客人");
    const auto [boss, bossCode] = invite("boss", "主管的客人");

    EXPECT_EQ(namesOf(as("hana").get("/api/invitations")), QStringList{QStringLiteral("花的客人")});
    EXPECT_EQ(namesOf(as("boss").get("/api/invitations")),
              (QStringList{QStringLiteral("主管的客人"), QStringLiteral("弘的客人"), QStringLiteral("花的客人")}));
    const QJsonObject own = as("hana").get("/api/invitations/" + mine).json();
    EXPECT_EQ(own.value("createdBy").toString(), QStringLiteral("hana"));
    EXPECT_EQ(own.value("host").toString(), QStringLiteral("hana")) << "a host's visitor comes to see the host";

    // Another's invitation is none to a host, whatever they try with it.
    const struct {
        std::string path;
        bool post;
    } others[] = {{"/api/invitations/" + theirs, false}, {"/invitations/" + theirs, false},        {"/invitations/" + theirs + "/pass", false},
                  {"/api/invitations/" + theirs, true},  {"/api/invitations/" + theirs + "/cancel", true}, {"/invitations/" + boss + "/cancel", true}};
    // Each attempt must answer 404 rather than 403 and must never echo the other invitation's
    // name, so a host cannot learn that it exists.
    for (const auto &o : others) {
        const Reply r = o.post ? as("hana").post(o.path, form("改")) : as("hana").get(o.path);
        EXPECT_EQ(r.status, 404) << o.path;
        EXPECT_FALSE(r.text().contains(QStringLiteral("弘的客人"))) << o.path;
    }

    // A host changes its own invitation through the HTML form, moving the last day two days on.
    // The server answers with a redirect back to the invitation carrying changed=1.
    Reply r = as("hana").post("/invitations/" + mine, form("花的客人", kDay, QDate::currentDate().addDays(2).toString(Qt::ISODate)));
    ASSERT_EQ(r.status, 303) << r.body;
    EXPECT_EQ(r.location, "/invitations/" + mine + "?changed=1");
    EXPECT_EQ(as("hana").get("/invitations/" + mine + "/pass").status, 200);
    // The officer changes another host's invitation through JSON, adding a party of two with one
    // member. The code must survive the change.
    r = as("boss").postJson("/api/invitations/" + theirs, QJsonObject{{"name", "弘的客人"}, {"party", 2}, {"members", QJsonArray{"随行甲"}}, {"from", kDay}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json().value("invitation").toObject().value("members").toArray(), QJsonArray{"随行甲"});
    EXPECT_EQ(r.json().value("invitation").toObject().value("code").toString(), theirCode) << "a change keeps the code";
    // A change through the API names what it changes; the rest stays as it was.
    r = as("boss").postJson("/api/invitations/" + theirs, QJsonObject{{"purpose", "面试"}});
    ASSERT_EQ(r.status, 200) << r.body;
    const QJsonObject kept = r.json().value("invitation").toObject();
    EXPECT_EQ(kept.value("purpose").toString(), QStringLiteral("面试"));
    EXPECT_EQ(kept.value("name").toString(), QStringLiteral("弘的客人"));
    EXPECT_EQ(kept.value("docNumber").toString(), kNumber);
    EXPECT_EQ(kept.value("members").toArray(), QJsonArray{"随行甲"});
    // After the officer cancels, even the creating host gets 409 for both change and cancel, and
    // the state reads as cancelled.
    ASSERT_EQ(as("boss").post("/api/invitations/" + theirs + "/cancel").status, 200);
    r = as("hiro").post("/api/invitations/" + theirs, form("弘的客人"));
    EXPECT_EQ(r.status, 409) << "a cancelled invitation is not changed";
    EXPECT_EQ(as("hiro").post("/api/invitations/" + theirs + "/cancel").status, 409);
    EXPECT_EQ(as("hiro").get("/api/invitations/" + theirs).json().value("state").toString(), QStringLiteral("已取消"));

    const QStringList trail = audit();
    // Seven lines: three creates, hana's form change, the officer's two JSON changes and the
    // cancel. The refused 404 and 409 attempts leave none.
    ASSERT_EQ(trail.size(), 7) << trail.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(trail[0].startsWith(QStringLiteral("hana|invitation create|预约#%1，").arg(QString::fromStdString(mine)))) << trail[0].toStdString();
    EXPECT_TRUE(trail[3].startsWith(QStringLiteral("hana|invitation change|"))) << trail[3].toStdString();
    // The change line names the dates before and after. For today D it reads “D”→“D至D+2”.
    EXPECT_TRUE(trail[3].contains(QStringLiteral("日期 “%1”→“%1至%2”").arg(kDay, QDate::currentDate().addDays(2).toString(Qt::ISODate))))
        << trail[3].toStdString();
    EXPECT_TRUE(trail[6].startsWith(QStringLiteral("boss|invitation cancel|预约#%1").arg(QString::fromStdString(theirs)))) << trail[6].toStdString();
    // No line may hold the full document number or any of the three codes. The create line carries
    // the masked number instead.
    for (const QString &line : trail) {
        EXPECT_FALSE(line.contains(kNumber)) << "numbers masked: " << line.toStdString();
        for (const QString &code : {myCode, theirCode, bossCode})
            EXPECT_FALSE(line.contains(code)) << "codes masked: " << line.toStdString();
    }
    EXPECT_TRUE(trail[0].contains(kMasked)) << trail[0].toStdString();
}

TEST_P(InvitationsConsoleTest, AViewerSeesAllMaskedAndChangesNothing)
{
    const auto [id, code] = invite("hana", "花的客人");
    Reply r = as("eve").get("/api/invitations");
    ASSERT_EQ(r.status, 200);
    // The viewer sees the host's invitation in the list, but with the number masked, the phone
    // altered and a code that differs from the real one.
    const QJsonObject seen = r.json().value("invitations").toArray().at(0).toObject();
    EXPECT_EQ(seen.value("docNumber").toString(), kMasked);
    EXPECT_NE(seen.value("phone").toString(), QStringLiteral("13812345678"));
    EXPECT_FALSE(as("eve").get("/invitations/" + id).text().contains(QStringLiteral("13812345678")));
    EXPECT_NE(seen.value("code").toString(), code) << "the code lets its bearer in";
    EXPECT_FALSE(as("eve").get("/invitations").text().contains(kNumber));
    EXPECT_FALSE(as("eve").get("/invitations/" + id).text().contains(code));
    EXPECT_EQ(as("boss").get("/api/invitations/" + id).json().value("docNumber").toString(), kNumber);
    // Found by part of its code, the masked code would be told a digit at a time.
    const std::string part = "/api/invitations?q=" + code.left(6).toStdString();
    EXPECT_EQ(as("eve").get(part).json().value("invitations").toArray().size(), 0);
    // The officer's search with the same six digits finds one invitation. This shows that the
    // viewer's empty result comes from masking, not from a bad query.
    EXPECT_EQ(as("boss").get(part).json().value("invitations").toArray().size(), 1);

    const struct {
        std::string path;
        bool post;
    } refused[] = {{"/api/invitations", true},          {"/invitations", true},      {"/api/invitations/" + id, true},
                   {"/api/invitations/" + id + "/cancel", true}, {"/invitations/" + id + "/pass", false}, {"/invitations/new", false}};
    // Every write, and every page that would show the pass or the new-invitation form, answers 403
    // to the viewer.
    for (const auto &c : refused) {
        r = c.post ? as("eve").post(c.path, form("冒名")) : as("eve").get(c.path);
        EXPECT_EQ(r.status, 403) << c.path;
    }
    // The import is refused as well, even for a file of a single line.
    EXPECT_EQ(as("eve").upload("/api/invitations/import", "姓名,开始日期\n甲," + kDay.toUtf8() + "\n").status, 403);
    EXPECT_EQ(namesOf(as("boss").get("/api/invitations")), QStringList{QStringLiteral("花的客人")}) << "nothing made or changed";
    // Still version 1: the only invitation in the store was neither changed nor cancelled by the
    // refused requests.
    EXPECT_EQ(as("boss").get("/api/invitations/" + id).json().value("version").toInt(), 1);
}

TEST_P(InvitationsConsoleTest, BadInputIsRefusedWithWhy)
{
    // Copies the form and replaces one field. The erase comes first because Params is a multimap,
    // where emplace alone would add a second value under the same key.
    auto with = [](httplib::Params p, const char *key, const char *value) {
        p.erase(key);
        p.emplace(key, value);
        return p;
    };
    const httplib::Params good = form("张三");
    const struct {
        const char *what;
        httplib::Params form;
        const char *why;
    } cases[] = {
        {"no name", with(good, "name", " "), "请填写访客姓名"},
        {"a party of none", with(good, "party", "0"), "人数应为1到99"},
        {"a party that is no number", with(good, "party", "三"), "人数应为1到99"},
        {"no such day", with(good, "from", "2026-02-30"), "开始日期无效"},
        {"ends before it starts", with(with(good, "from", "2030-01-02"), "to", "2030-01-01"), "结束日期早于开始日期"},
        {"no such gate", with(good, "gates", "北门"), "没有名为“北门”的门岗"},
    };
    // Each bad form is posted twice. The JSON API answers 400 with the reason in error, and the
    // HTML form answers 400 by showing the form again with the reason.
    for (const auto &c : cases) {
        Reply r = as("hana").post("/api/invitations", c.form);
        EXPECT_EQ(r.status, 400) << c.what;
        EXPECT_TRUE(r.json().value("error").toString().contains(QString::fromUtf8(c.why))) << c.what << ": " << r.body;
        r = as("hana").post("/invitations", c.form);
        EXPECT_EQ(r.status, 400) << c.what;
        EXPECT_TRUE(r.text().contains(QString::fromUtf8(c.why))) << c.what << ": the form again with why";
    }
    // A list day that cannot be a date is refused both by the API and by the page.
    Reply r = as("boss").get("/api/invitations?day=2026-13-01");
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(r.json().value("error").toString().contains(QStringLiteral("日期无效")));
    EXPECT_EQ(as("boss").get("/invitations?day=yesterday").status, 400);
    // None of the bad forms made an invitation.
    EXPECT_TRUE(namesOf(as("boss").get("/api/invitations")).isEmpty());

    // A file with a bad line imports nothing and says which.
    r = as("hana").upload("/api/invitations/import", QStringLiteral("姓名,人数,开始日期\n甲,1,%1\n乙,x,%1\n").arg(kDay).toUtf8());
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_TRUE(r.json().value("lines").toArray().at(0).toString().startsWith(QStringLiteral("第3行"))) << r.body;
    EXPECT_TRUE(namesOf(as("boss").get("/api/invitations")).isEmpty());
}

TEST_P(InvitationsConsoleTest, EachInvitationHasAUniqueCodeOfSixteenDigits)
{
    std::set<QString> codes;
    // Twelve invitations alternate between hana (even n) and boss (odd n), six each.
    for (int n = 0; n < 12; ++n) {
        const auto [id, code] = invite(n % 2 ? "boss" : "hana", "客人");
        // Sixteen digits with no leading zero.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[1-9][0-9]{15}$")).match(code).hasMatch()) << code.toStdString();
        EXPECT_EQ(as("boss").get("/api/invitations/" + id).json().value("code").toString(), code);
        codes.insert(code);
    }
    // The HTML import answers with a redirect that carries the number of lines imported. 甲 comes
    // with two members and 丁 with none.
    const Reply r = as("hana").upload("/invitations/import", QStringLiteral("姓名,随行人员,开始日期,结束日期\n甲,乙 丙,%1,%1\n丁,,%1,%1\n").arg(kDay).toUtf8());
    ASSERT_EQ(r.status, 303) << r.body;
    EXPECT_EQ(r.location, "/invitations?imported=2");
    for (const QJsonValue &v : as("boss").get("/api/invitations").json().value("invitations").toArray())
        codes.insert(v.toObject().value("code").toString());
    // Twelve made one by one plus two imported make 14. Fewer in the set would mean two
    // invitations shared a code.
    EXPECT_EQ(codes.size(), 14u);
    // All fourteen were made for today. Filtering by today as hana leaves out boss's six, because
    // a host's list holds only their own.
    const Reply imported = as("hana").get("/api/invitations?day=" + kDay.toStdString());
    EXPECT_EQ(imported.json().value("invitations").toArray().size(), 8) << "hana's six and the two she imported";
}

} // namespace
