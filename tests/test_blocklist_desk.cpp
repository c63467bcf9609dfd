// The blocklist at the gate, through the real windows: a guard is stopped, an administrator may
// let a visitor in with a reason, a name alone warns, an amended number is checked, and the
// administration window opened from the settings dialog keeps the list the gate reads.
#include "Desk.h"
#include "PdfText.h"

#include "data/AuditLog.h"
#include "data/Blocklist.h"
#include "model/VisitEntry.h"
#include "desktop/Printer.h"
#include "admin/BlocklistEntryDialog.h"
#include "settings/IniFile.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Screenshots are saved under the build directory that GATE_BINARY_DIR names; the Screenshots test
// creates the folder with mkpath before any grab is saved.
const QString kShots = QStringLiteral(GATE_BINARY_DIR "/screenshots");
// The 18-digit number stored on the person entry in SetUp; the unlisted numbers used in these
// tests differ from it only in their last characters, so a stop must come from the whole number.
const QString kListedNumber = QStringLiteral("110101199003070038");
// The 15-digit form of kListedNumber: dropping the century digits 19 and the final check character
// 8 from 110101199003070038 leaves 110101900307003, which the gate is expected to match against
// the 18-digit entry.
const QString kListedFifteen = QStringLiteral("110101900307003");
// The car entry's plate as stored; tests type it in lower case, with hyphens or spaces, and still
// expect a match.
const QString kListedPlate = QStringLiteral("京A12345");
// The closing question of the gate's confirm boxes, compared character for character, newline and
// leading spaces included, so any change to that wording must be made here too.
const QString kRegisterAnyway = QStringLiteral("仍要登记吗？\n    Yes确定 Cancle取消");

class BlocklistDesk : public ::testing::Test {
protected:
    // The printer is reset and pointed at pdf() before each test so the file's absence proves no
    // pass was printed; the guard account serves tests where the signed-in user gets no way to
    // register a listed visitor, and two entries are listed, a person with number, name and plate
    // and a car with a plate only, their ids kept for the audit checks.
    void SetUp() override
    {
        Printer::current().reset();
        Printer::current().setOutputFileName(pdf());
        d.addUser(QStringLiteral("guard"), QStringLiteral("g1"), QStringLiteral("门警值班员"));
        // The person's plate is stored here with a space, while the stop box in the first test
        // shows it without one.
        listedPerson = BlocklistStore().add({0, kListedNumber, QStringLiteral("张三"), QStringLiteral("京B 54321"),
                                             QStringLiteral("冒用他人证件"), QStringLiteral("qocmswgp"), QStringLiteral("2026-12-01"), QString()});
        listedCar = BlocklistStore().add({0, {}, {}, kListedPlate, QStringLiteral("无证运输"), QStringLiteral("qocmswgp"),
                                          QStringLiteral("2026-12-01"), QString()});
    }
    // Reset again so the output file set up here does not carry into the next test.
    void TearDown() override { Printer::current().reset(); }

    QString pdf() const { return d.installation.file(QStringLiteral("pass.pdf")); }
    // Choosing 是 in ComboBox2 makes registration print a pass to pdf(); tests that assert the file
    // is absent call this first, otherwise a missing file would prove nothing.
    void printPasses() { child<QComboBox>(d.mainform.get(), "ComboBox2")->setCurrentText(QStringLiteral("是")); }
    QString text(const char *edit) { return child<QLineEdit>(d.mainform.get(), edit)->text(); }
    // Both bounds are the platform clock's date, so only entries logged on the test's day come
    // back; the tests read back() as the most recent one.
    std::vector<AuditEntry> audit() { return AuditLog().between(d.platform.clock.date(), d.platform.clock.date()); }
    std::vector<ShownMessage> boxes() const { return d.platform.shown; }

    Desk d;
    // Zero until SetUp stores the ids that BlocklistStore().add returned.
    qint64 listedPerson = 0, listedCar = 0;
};

// Signed in as the guard, who gets a stop box with no question to register anyway, as the single
// box and the untouched form below show.
TEST_F(BlocklistDesk, AGuardIsStoppedAndTheFormKeepsItsValues)
{
    d.signIn(QStringLiteral("guard"), QStringLiteral("g1"));
    printPasses();
    const struct {
        const char *why;
        QString number, plate;
        QStringList box; // the stop box's lines
        // Points at the fixture's id so the audit check can look for that entry's number in
        // Detail.
        qint64 *entry;
    } cases[] = {
        {"the 15-digit form of a listed number", kListedFifteen, QString(),
         {QStringLiteral("黑名单人员：张三"), QStringLiteral("车牌号：京B54321"), QStringLiteral("原因：冒用他人证件")}, &listedPerson},
        {"a listed plate typed loosely", QString(), QStringLiteral("京a-123 45"),
         {QStringLiteral("黑名单车辆：京A12345"), QStringLiteral("原因：无证运输")}, &listedCar},
    };
    for (const auto &c : cases) {
        // Cleared first so the single-box assertion counts only this case's box.
        d.platform.clearShown();
        // Read before registering: a stopped registration must leave the serial in Edit8 unused,
        // so the same value is expected afterwards.
        const QString serial = text("Edit8");
        // The typed name differs from the listed one, so the stop can only come from the number or
        // the plate.
        d.registerVisitor({{"Edit2", QStringLiteral("张小三")}, {"Edit6", c.number}, {"Ebus", c.plate}});
        ASSERT_EQ(boxes().size(), 1u) << c.why;
        EXPECT_EQ(boxes()[0].kind, ShownMessage::Message) << c.why;
        EXPECT_EQ(boxes()[0].icon, Platform::Icon::Error) << c.why;
        // The box lines are joined with newlines; for the person the plate line reads 京B54321
        // although SetUp stored it with a space.
        EXPECT_EQ(boxes()[0].text, c.box.join(QLatin1Char('\n'))) << c.why;
        EXPECT_EQ(d.tree()->topLevelItemCount(), 0) << c.why;
        EXPECT_FALSE(QFile::exists(pdf())) << "no pass: " << c.why;
        EXPECT_EQ(text("Edit8"), serial) << c.why;
        EXPECT_EQ(text("Edit2"), QStringLiteral("张小三")) << c.why;
        EXPECT_EQ(text("Edit6"), c.number) << c.why;
        EXPECT_EQ(text("Ebus"), c.plate) << c.why;

        // The latest audit entry names the serial and the entry id; 张 appears in both the typed
        // and the listed name and 110101 is the prefix of both number forms, so neither may show
        // up in Detail.
        const AuditEntry last = audit().back();
        EXPECT_EQ(last.Action, QStringLiteral("黑名单拦截"));
        EXPECT_EQ(last.User, QStringLiteral("guard"));
        EXPECT_TRUE(last.Detail.contains(serial)) << last.Detail.toStdString();
        EXPECT_TRUE(last.Detail.contains(QStringLiteral("黑名单#%1").arg(*c.entry))) << last.Detail.toStdString();
        EXPECT_FALSE(last.Detail.contains(QStringLiteral("张"))) << "no visitor's data in the log";
        EXPECT_FALSE(last.Detail.contains(kListedFifteen.left(6)));
    }
    // The same visitor with nothing listed goes in as always.
    d.platform.clearShown();
    // Differs from kListedNumber only in its last two characters, so neither number nor plate
    // matches and the visitor registers with no box.
    d.registerVisitor({{"Edit2", QStringLiteral("张小三")}, {"Edit6", QStringLiteral("110101199003070011")}, {"Ebus", QString()}});
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(d.tree()->topLevelItemCount(), 1);
}

TEST_F(BlocklistDesk, AnAdministratorLetsAVisitorInWithAReason)
{
    // The default sign-in, whose user the audit records as qocmswgp, is answered with a question
    // and a reason prompt instead of a bare stop.
    d.signIn();
    printPasses();
    // One Yes for the register-anyway question and one reason for the prompt, padded with spaces
    // that the audit Detail below expects trimmed.
    d.platform.confirmAnswers = {true};
    d.platform.promptAnswers = {QStringLiteral("  公安机关书面同意  ")};
    const QString serial = text("Edit8");
    d.registerVisitor({{"Edit2", QStringLiteral("张三")}, {"Edit6", kListedNumber}, {"Edit7", QStringLiteral("王五")}});

    // Three boxes in order: the stop, the register-anyway question and the reason prompt.
    ASSERT_EQ(boxes().size(), 3u);
    EXPECT_EQ(boxes()[0].icon, Platform::Icon::Error);
    EXPECT_TRUE(boxes()[0].text.startsWith(QStringLiteral("黑名单人员：张三\n")));
    EXPECT_EQ(boxes()[1].kind, ShownMessage::Confirm);
    EXPECT_EQ(boxes()[1].text, kRegisterAnyway);
    EXPECT_EQ(boxes()[2].kind, ShownMessage::Prompt);
    ASSERT_EQ(d.tree()->topLevelItemCount(), 1);
    // The registered entry carries the serial read before registering, so the override uses the
    // serial the form showed.
    EXPECT_EQ(d.entryTexts(0).at(1 + entry::Serial), QStringLiteral("流水号:") + serial);
    EXPECT_EQ(readPdfText(pdf()).texts().at(0), QStringLiteral("流水号:") + serial) << "the pass is printed as usual";
    EXPECT_TRUE(text("Edit2").isEmpty()) << "a new visitor is started";

    const AuditEntry last = audit().back();
    EXPECT_EQ(last.Action, QStringLiteral("黑名单放行"));
    EXPECT_EQ(last.User, QStringLiteral("qocmswgp"));
    // Detail is compared whole: serial, entry id, which field matched and the trimmed reason.
    EXPECT_EQ(last.Detail, QStringLiteral("流水号 %1，黑名单#%2，证件号码相符，理由：公安机关书面同意").arg(serial).arg(listedPerson));
}

TEST_F(BlocklistDesk, CancelOrNoReasonRegistersNothing)
{
    d.signIn();
    printPasses();
    const struct {
        const char *why;
        bool yes;
        // std::nullopt stands for a cancelled prompt, and a reason of spaces alone is treated as
        // none.
        std::optional<QString> reason;
    } answers[] = {
        {"Cancel at the question", false, std::nullopt},
        {"the reason prompt cancelled", true, std::nullopt},
        {"an empty reason", true, QStringLiteral("   ")},
    };
    for (const auto &a : answers) {
        // Counted before each attempt so exactly one new audit entry, the stop, is expected
        // whatever the answers.
        const std::size_t logged = audit().size();
        d.platform.confirmAnswers = {a.yes};
        d.platform.promptAnswers = {a.reason};
        const QString serial = text("Edit8");
        // The plate is the listed one exactly, so each attempt hits the car entry.
        d.registerVisitor({{"Edit2", QStringLiteral("访客")}, {"Ebus", kListedPlate}});
        EXPECT_EQ(d.tree()->topLevelItemCount(), 0) << a.why;
        EXPECT_FALSE(QFile::exists(pdf())) << a.why;
        EXPECT_EQ(text("Edit8"), serial) << a.why;
        EXPECT_EQ(text("Ebus"), kListedPlate) << a.why;
        ASSERT_EQ(audit().size(), logged + 1) << a.why;
        EXPECT_EQ(audit().back().Action, QStringLiteral("黑名单拦截")) << a.why;
        // After Yes, the prompt does not just vanish: the administrator is told nothing was registered.
        EXPECT_EQ(boxes().back().text == QStringLiteral("没有填写放行理由，未登记。"), a.yes) << a.why;
        // Cleared so the next case's last box is its own.
        d.platform.clearShown();
    }
}

TEST_F(BlocklistDesk, ANameAloneWarnsAndYesRegisters)
{
    // A name-only entry with an expiry date, which the warning box repeats.
    BlocklistStore().add({0, {}, QStringLiteral("李四"), {}, QStringLiteral("曾在厂区滋事"), QStringLiteral("qocmswgp"),
                          QStringLiteral("2026-12-01"), QStringLiteral("2027-06-30")});
    d.signIn(QStringLiteral("guard"), QStringLiteral("g1"));
    // First answer Cancel for the registration below, second Yes for the retry through
    // SpeedButton2.
    d.platform.confirmAnswers = {false, true};
    // The space inside the typed name does not keep it from matching the listed name.
    d.registerVisitor({{"Edit2", QStringLiteral("李 四")}, {"Edit6", QStringLiteral("110101199003070011")}});
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].kind, ShownMessage::Confirm);
    // A warning with a question rather than an error stop: even the guard may register on a name
    // match alone.
    EXPECT_EQ(boxes()[0].icon, Platform::Icon::Warning);
    EXPECT_EQ(boxes()[0].text, QStringLiteral("访客姓名与黑名单相同：李四\n请核对证件，确认是否同一人。\n原因：曾在厂区滋事\n有效期至：2027-06-30\n")
                                   + kRegisterAnyway);
    EXPECT_EQ(d.tree()->topLevelItemCount(), 0) << "Cancel";
    // The form kept its values after Cancel, so clicking SpeedButton2 registers the same visitor
    // again and takes the queued Yes.
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton2"));
    EXPECT_EQ(d.tree()->topLevelItemCount(), 1) << "Yes";
    const std::vector<AuditEntry> log = audit();
    ASSERT_GE(log.size(), 2u);
    // Both answers are logged: the Cancel as the second-to-last entry, the Yes as the last.
    EXPECT_EQ(log[log.size() - 2].Action, QStringLiteral("黑名单姓名提示"));
    EXPECT_TRUE(log[log.size() - 2].Detail.endsWith(QStringLiteral("姓名相符，未登记")));
    EXPECT_TRUE(log.back().Detail.endsWith(QStringLiteral("姓名相符，已登记")));
}

TEST_F(BlocklistDesk, TheDocumentCheckAsksFirstThenTheBlocklist)
{
    // Written before sign-in because the settings are read there; with CertCode at 2 the document
    // check shows its own box in this test.
    IniFile(QStringLiteral("sysst.ini")).writeInteger(QStringLiteral("CHECK"), QStringLiteral("CertCode"), 2);
    d.signIn(QStringLiteral("guard"), QStringLiteral("g1"));
    d.platform.confirmAnswers = {true};
    // A listed number with a wrong check character fails the document check and still matches.
    BlocklistStore().add({.Number = QStringLiteral("110101199003070012"), .Reason = QStringLiteral("假证")});
    d.registerVisitor({{"Edit6", QStringLiteral("110101199003070012")}});
    // Two boxes in that order show the document check comes first and that getting past it still
    // leaves the blocklist stop.
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_TRUE(boxes()[0].text.startsWith(QStringLiteral("证件号码校验未通过"))) << boxes()[0].text.toStdString();
    EXPECT_EQ(boxes()[1].icon, Platform::Icon::Error);
    EXPECT_EQ(d.tree()->topLevelItemCount(), 0);
}

TEST_F(BlocklistDesk, ANumberTypedInGroupsIsStoppedWhateverTheCheckSetting)
{
    // Each typed form of the listed number, split by spaces, by an ideographic space, in
    // full-width digits or in its 15-digit form, is paired with a different CertCode to show the
    // match does not depend on that setting.
    const struct {
        int certCode;
        const char16_t *typed;
    } cases[] = {
        {1, u"110101 199003070038"},
        {0, u"110101 19900307 0038"}, // stored as typed, matched all the same
        {2, u"110101\u3000199003070038"},
        {1, u"１１０１０１ １９９００３０７００３８"},
        {0, u"110101 900307003"},     // the 15-digit form, in groups
    };
    for (const auto &c : cases) {
        const QString typed = QString::fromUtf16(c.typed);
        IniFile(QStringLiteral("sysst.ini")).writeInteger(QStringLiteral("CHECK"), QStringLiteral("CertCode"), c.certCode);
        d.signIn(QStringLiteral("guard"), QStringLiteral("g1")); // the settings are read at sign-in
        d.platform.clearShown();
        d.registerVisitor({{"Edit2", QStringLiteral("张小三")}, {"Edit6", typed}});
        ASSERT_EQ(boxes().size(), 1u) << typed.toStdString();
        EXPECT_EQ(boxes()[0].icon, Platform::Icon::Error) << typed.toStdString();
        EXPECT_TRUE(boxes()[0].text.startsWith(QStringLiteral("黑名单人员：张三"))) << typed.toStdString();
        EXPECT_EQ(d.tree()->topLevelItemCount(), 0) << typed.toStdString();
        EXPECT_EQ(text("Edit6"), typed) << "the form keeps what was typed";
        d.mainform->SpeedButton3Click();
    }
}

TEST_F(BlocklistDesk, AnAmendmentToAListedNumberIsKeptShownAndLogged)
{
    d.signIn(QStringLiteral("guard"), QStringLiteral("g1"));
    // An unlisted visitor is registered first so the amendments below start from an entry that
    // passed.
    d.registerVisitor({{"Edit2", QStringLiteral("访客")}, {"Edit6", QStringLiteral("110101199003070011")}});
    // The serial is read from the entry's own line so the audit Detail can be matched against it.
    const QString serial = entry::lineValue(d.entryTexts(0).at(1 + entry::Serial), entry::Serial);
    const struct {
        int line;
        QString typed, stored, firstLine;
    } amendments[] = {
        {entry::DocNumber, kListedFifteen, kListedFifteen, QStringLiteral("黑名单人员：张三")},
        {entry::Plate, QStringLiteral("京a12345"), QStringLiteral("京a12345"), QStringLiteral("黑名单车辆：京A12345")},
    };
    for (const auto &a : amendments) {
        d.platform.clearShown();
        d.selectEntry(0, a.line);
        // The prompt answer becomes the new value of the selected line.
        d.platform.promptAnswers = {a.typed};
        d.mainform->TreeView1DblClick();
        // The amendment is stored as typed, lower-case plate included, even though it hits the
        // list; only the box shows the normal form 京A12345.
        EXPECT_EQ(d.entryTexts(0).at(1 + a.line), entry::lineText(a.line, a.stored)) << "the amendment stays";
        ASSERT_EQ(d.platform.texts().size(), 1u) << a.line;
        EXPECT_EQ(d.platform.shown.back().icon, Platform::Icon::Error);
        // Only the first line of the stop box is checked, up to its newline.
        EXPECT_TRUE(d.platform.lastText().startsWith(a.firstLine + QLatin1Char('\n'))) << d.platform.lastText().toStdString();
        EXPECT_EQ(audit().back().Action, QStringLiteral("登记修改命中黑名单"));
        EXPECT_TRUE(audit().back().Detail.startsWith(QStringLiteral("流水号 ") + serial));
    }
    // Cancel rewrites the line unchanged: nothing to check again.
    d.platform.clearShown();
    // Counted so the Cancel below is shown to add no audit entry.
    const std::size_t logged = audit().size();
    d.selectEntry(0, entry::DocNumber);
    d.mainform->TreeView1DblClick();
    EXPECT_TRUE(d.platform.texts().isEmpty());
    EXPECT_EQ(audit().size(), logged);
}

TEST_F(BlocklistDesk, ABrokenListAsksInsteadOfClosingTheGate)
{
    d.signIn(QStringLiteral("guard"), QStringLiteral("g1"));
    // Deleting the list's file makes the check itself fail rather than find no match.
    ASSERT_TRUE(QFile::remove(QStringLiteral("gdata/black.db")));
    // Cancel for the first attempt, Yes for the retry through SpeedButton2.
    d.platform.confirmAnswers = {false, true};
    d.registerVisitor({{"Edit6", kListedNumber}});
    // With the list unreadable the gate asks instead of stopping, and Cancel registers nothing.
    EXPECT_EQ(d.tree()->topLevelItemCount(), 0);
    ASSERT_EQ(d.platform.texts().size(), 1u);
    EXPECT_TRUE(d.platform.lastText().startsWith(QStringLiteral("黑名单无法检查："))) << d.platform.lastText().toStdString();
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton2"));
    EXPECT_EQ(d.tree()->topLevelItemCount(), 1);
    // The Yes is logged under the check failure, with the outcome at the end of Detail.
    EXPECT_EQ(audit().back().Action, QStringLiteral("黑名单无法检查"));
    EXPECT_TRUE(audit().back().Detail.endsWith(QStringLiteral("已登记")));
}

// ---- the administration window ----

class BlocklistAdministration : public BlocklistDesk {
protected:
    // Opens the window from the settings dialog and runs `inside` while it is shown.
    void openWindow(const std::function<void(BlocklistWindow &)> &inside)
    {
        // The platform calls this hook for each modal window: the blocklist window runs `inside`,
        // and the entry dialog opened from it runs fillEntry when one is set.
        d.platform.onModal = [&](QWidget *w) {
            if (w == d.windows.blocklist.get())
                inside(*d.windows.blocklist);
            else if (w == &d.windows.blocklist->entryDialog() && fillEntry)
                fillEntry(d.windows.blocklist->entryDialog());
        };
        d.form2->show();
        click(child<QAbstractButton>(d.form2.get(), "BlocklistButton"));
        // Cleared once the window is done because the hook captures `inside` by reference, and
        // that reference does not outlive this call.
        d.platform.onModal = nullptr;
    }
    static void typeEntry(BlocklistEntryDialog &dialog, const std::vector<std::pair<const char *, QString>> &fields, bool ok = true)
    {
        // Only the named fields are retyped; the others keep what the dialog already holds, so a
        // second call after a rejected one builds on the first.
        for (const auto &[name, value] : fields)
            retype(child<QLineEdit>(&dialog, name), value);
        click(child<QAbstractButton>(&dialog, ok ? "OkButton" : "CancelButton"));
    }
    static void selectRow(BlocklistWindow &w, int row) { child<QTableView>(&w, "EntryTable")->selectRow(row); }

    // Set by a test inside its `inside` callback before it clicks Add or Change; left null, the
    // entry dialog is not touched.
    std::function<void(BlocklistEntryDialog &)> fillEntry;
};

TEST_F(BlocklistAdministration, OnlyAnAdministratorOpensIt)
{
    QAbstractButton *button = child<QAbstractButton>(d.form2.get(), "BlocklistButton");
    EXPECT_EQ(button->text(), QStringLiteral("黑名单管理"));
    EXPECT_EQ(button->geometry(), QRect(400, 280, 105, 24)) << "in free space right of the audit button, above the OK button";
    for (QWidget *other : d.form2->findChildren<QWidget *>()) {
        // Only visible direct children of the dialog share the button's coordinate system, so only
        // they are compared for overlap.
        if (other != button && other->parentWidget() == d.form2.get() && other->isVisibleTo(d.form2.get())) {
            EXPECT_FALSE(other->geometry().intersects(button->geometry())) << other->objectName().toStdString();
        }
    }

    d.signIn(QStringLiteral("guard"), QStringLiteral("g1"));
    d.form2->show();
    // The guard's click gets the no-right message and no modal window.
    click(button);
    EXPECT_EQ(d.platform.lastText(), kNoRightMessage);
    EXPECT_TRUE(d.platform.modalShown.empty());

    d.platform.clearShown();
    d.signIn();
    bool shown = false;
    openWindow([&](BlocklistWindow &w) {
        shown = true;
        EXPECT_EQ(w.windowTitle(), QStringLiteral("黑名单管理"));
        // The two entries from SetUp.
        EXPECT_EQ(w.shownRows().size(), 2u);
        EXPECT_EQ(child<QLabel>(&w, "CountLabel")->text(), QStringLiteral("共2条"));
    });
    EXPECT_TRUE(shown);
}

TEST_F(BlocklistAdministration, AddChangeRemoveAreReadByTheNextCheckAndAudited)
{
    d.signIn();
    openWindow([&](BlocklistWindow &w) {
        // Add: a problem keeps the editor open; a good entry lands in the list in normal form.
        fillEntry = [&](BlocklistEntryDialog &e) {
            // A number of one space with empty name and plate is rejected with a message and the
            // editor stays open.
            typeEntry(e, {{"NumberEdit", QStringLiteral(" ")}, {"NameEdit", QString()}, {"PlateEdit", QString()}});
            EXPECT_EQ(d.platform.lastText(), QStringLiteral("证件号码、姓名、车牌号至少填写一项"));
            // NumberEdit still holds the space from the first try; the plate alone is enough for
            // the entry to be accepted.
            typeEntry(e, {{"PlateEdit", QStringLiteral("沪c·66666")}, {"ReasonEdit", QStringLiteral("撞坏道闸")},
                          {"ValidUntilEdit", QStringLiteral("2027/1/5")}});
        };
        click(child<QAbstractButton>(&w, "AddButton"));
        ASSERT_EQ(w.shownRows().size(), 3u);
        const BlockEntry added = *w.selectedEntry();
        // Lower case is raised and the middle dot dropped; the date typed as 2027/1/5 is stored as
        // 2027-01-05.
        EXPECT_EQ(added.Plate, QStringLiteral("沪C66666"));
        EXPECT_EQ(added.ValidUntil, QStringLiteral("2027-01-05"));
        EXPECT_EQ(added.AddedBy, QStringLiteral("qocmswgp"));
        // AddedOn is the platform clock's date and AddedBy the signed-in user.
        EXPECT_EQ(added.AddedOn, QStringLiteral("2026-12-12"));
        EXPECT_EQ(audit().back().Action, QStringLiteral("黑名单新增"));
        EXPECT_EQ(audit().back().Detail, QStringLiteral("黑名单#%1").arg(added.id));

        // The filter finds it as the gate would type it.
        retype(child<QLineEdit>(&w, "FilterEdit"), QStringLiteral("沪c 666"));
        ASSERT_EQ(w.shownRows().size(), 1u);
        EXPECT_EQ(child<QLabel>(&w, "CountLabel")->text(), QStringLiteral("找到1条"));
        retype(child<QLineEdit>(&w, "FilterEdit"), QString());

        // Change: the person's entry ends yesterday.
        selectRow(w, 0);
        fillEntry = [&](BlocklistEntryDialog &e) {
            EXPECT_EQ(child<QLineEdit>(&e, "NumberEdit")->text(), kListedNumber);
            // The day before AddedOn above, so by the clock's date the entry has expired.
            typeEntry(e, {{"ValidUntilEdit", QStringLiteral("2026-12-11")}});
        };
        click(child<QAbstractButton>(&w, "ChangeButton"));
        EXPECT_EQ(audit().back().Action, QStringLiteral("黑名单修改"));
        // Column 4 shows the expiry with a marker once it has passed.
        EXPECT_EQ(w.shownRows().at(0).at(4), QStringLiteral("2026-12-11(已过期)"));

        // Remove asks first: Cancel keeps the car, Yes removes it.
        selectRow(w, 1);
        // Cancel for the first Remove, Yes for the second.
        d.platform.confirmAnswers = {false, true};
        click(child<QAbstractButton>(&w, "RemoveButton"));
        EXPECT_EQ(w.shownRows().size(), 3u);
        EXPECT_TRUE(d.platform.lastText().startsWith(QStringLiteral("确定要删除这条黑名单记录吗？")));
        selectRow(w, 1);
        click(child<QAbstractButton>(&w, "RemoveButton"));
        EXPECT_EQ(w.shownRows().size(), 2u);
        EXPECT_EQ(audit().back().Action, QStringLiteral("黑名单删除"));
        EXPECT_EQ(audit().back().Detail, QStringLiteral("黑名单#%1").arg(listedCar));

        // Nothing selected: told so.
        child<QTableView>(&w, "EntryTable")->clearSelection();
        click(child<QAbstractButton>(&w, "ChangeButton"));
        EXPECT_EQ(d.platform.lastText(), QStringLiteral("请先在列表中选择一条黑名单记录"));
    });

    // The gate reads the list as the administrator left it, in the same run.
    d.platform.clearShown();
    // Both the expired person and the removed car now let the visitor in without a box.
    d.registerVisitor({{"Edit6", kListedNumber}, {"Ebus", kListedPlate}});
    EXPECT_TRUE(d.platform.texts().isEmpty()) << "the person expired and the car was removed";
    EXPECT_EQ(d.tree()->topLevelItemCount(), 1);
    // The plate of the entry added above, typed with a hyphen, is stopped.
    d.registerVisitor({{"Ebus", QStringLiteral("沪C-66666")}});
    EXPECT_TRUE(d.platform.texts().join(QString()).contains(QStringLiteral("黑名单车辆：沪C66666")));
}

TEST_F(BlocklistAdministration, EnterConfirmsEscCancelsAndClosesAndLongNamesShowWhole)
{
    const QString longName = QStringLiteral("欧阳司马上官慕容雪");
    // A name-only entry with no expiry; it becomes the third row.
    BlocklistStore().add({0, {}, longName, {}, QStringLiteral("曾在厂区滋事"), QStringLiteral("qocmswgp"), QStringLiteral("2026-03-02"), {}});
    d.signIn();
    bool closedByEsc = false;
    openWindow([&](BlocklistWindow &w) {
        auto *table = child<QTableView>(&w, "EntryTable");
        const QModelIndex name = table->model()->index(2, 1);
        ASSERT_EQ(name.data().toString(), longName);
        EXPECT_EQ(name.data(Qt::ToolTipRole).toString(), longName);
        // The column is wide enough for the whole name, and the tooltip repeats it.
        EXPECT_GE(table->columnWidth(1), table->fontMetrics().horizontalAdvance(longName)) << "the name column fits the name";

        const struct {
            const char *why;
            QString plate;
            Qt::Key key;
            std::size_t rows; // listed afterwards
            bool staysOpen;
        } keys[] = {
            {"Esc cancels", QStringLiteral("沪C11111"), Qt::Key_Escape, 3, false},
            {"Enter on a faulty entry keeps the editor open", QString(), Qt::Key_Return, 3, true},
            {"Enter confirms", QStringLiteral("沪C22222"), Qt::Key_Return, 4, false},
            {"keypad Enter confirms", QStringLiteral("沪C33333"), Qt::Key_Enter, 5, false},
        };
        // Starting from 3 rows, Esc and the faulty Enter add nothing and each confirmed Enter adds
        // one: 3, 3, 4, 5.
        for (const auto &k : keys) {
            d.platform.clearShown();
            bool open = false;
            fillEntry = [&](BlocklistEntryDialog &e) {
                retype(child<QLineEdit>(&e, "PlateEdit"), k.plate);
                QTest::keyClick(child<QLineEdit>(&e, "ReasonEdit"), k.key);
                // Read right after the key while the hook still runs, so it tells whether the key
                // closed the dialog.
                open = e.isVisible();
            };
            click(child<QAbstractButton>(&w, "AddButton"));
            EXPECT_EQ(w.shownRows().size(), k.rows) << k.why;
            EXPECT_EQ(open, k.staysOpen) << k.why;
            // The faulty entry shows one message; the other keys show none.
            EXPECT_EQ(d.platform.texts().size(), k.staysOpen ? 1u : 0u) << k.why;
        }
        // Cleared so no further entry dialog is filled.
        fillEntry = nullptr;
        // Esc in the filter box closes the whole window, checked before the hook returns.
        QTest::keyClick(child<QLineEdit>(&w, "FilterEdit"), Qt::Key_Escape);
        closedByEsc = !w.isVisible();
    });
    EXPECT_TRUE(closedByEsc);
}

TEST_F(BlocklistAdministration, Screenshots)
{
    // Two more entries, one with a number and one with a name only, so the shots show several
    // rows.
    BlocklistStore store;
    store.add({0, QStringLiteral("310104198506151237"), QStringLiteral("李明"), {}, QStringLiteral("多次强行闯入"),
               QStringLiteral("qocmswgp"), QStringLiteral("2026-11-20"), QStringLiteral("2027-11-20")});
    store.add({0, {}, QStringLiteral("王强"), {}, QStringLiteral("曾在厂区滋事"), QStringLiteral("qocmswgp"), QStringLiteral("2026-03-02"),
               QStringLiteral("2026-09-30")});
    d.signIn();
    QDir().mkpath(kShots);
    openWindow([&](BlocklistWindow &w) {
        selectRow(w, 0);
        EXPECT_TRUE(w.grab().save(kShots + QStringLiteral("/blocklist-window.png")));
        fillEntry = [&](BlocklistEntryDialog &e) {
            EXPECT_TRUE(e.grab().save(kShots + QStringLiteral("/blocklist-entry.png")));
            // Cancelled after the grab so the entry is left unchanged.
            click(child<QAbstractButton>(&e, "CancelButton"));
        };
        click(child<QAbstractButton>(&w, "ChangeButton"));
    });
    // A new hook grabs the settings dialog itself to show the button in place.
    d.platform.onModal = [](QWidget *w) { EXPECT_TRUE(w->grab().save(kShots + QStringLiteral("/settings-blocklist-button.png"))); };
    d.platform.showModal(d.form2.get());
}

} // namespace
