// User administration: the user list in the settings dialog, adding users, deleting them and
// changing passwords, with the rights of each kind of user.
#include "Desk.h"

#include "data/Passwords.h"

#include <QComboBox>
#include <QListWidget>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace {

// The two user kinds, written as they appear in the Userkind column and in the add dialog's kind
// combo box. DialogShapes expects the guard kind at index 0 and the administrator kind at index 1.
const QString kAdmin = QStringLiteral("系统管理员");
const QString kGuard = QStringLiteral("门警值班员");
// The messages are compared verbatim with what the scripted platform records. Any change of
// wording in the dialogs must be repeated here, or the equality checks fail.
const QString kNoRight = QStringLiteral("没有此种操作权限 请用系统管理员用户登录");
const QString kGuardOther = QStringLiteral("值班员无法修改其他用户密码");
const QString kMismatch = QStringLiteral("密码输入错误 请重新输入");
const QString kExists = QStringLiteral("用户已存在 请重新输入");
const QString kChanged = QStringLiteral("密码修改成功");
const QString kWrongOld = QStringLiteral("用户密码错误 请重新输入");
const QString kTooLong = QStringLiteral("用户名过长 最多15字节");
// This sign-in refusal is a different text from kWrongOld, the old-password refusal in the change
// dialog. GuardChangesOwnPasswordKnowingTheOldOne expects each one in its own place.
const QString kWrongSignIn = QStringLiteral("密码错误 请重新输入");

// Each call looks the widget up by object name, so these helpers hold no state and work on
// whichever Desk they are given.
QListWidget *list(Desk &d) { return child<QListWidget>(d.form2.get(), "ListBox1"); }
QAbstractButton *button(QWidget *w, const char *name) { return child<QAbstractButton>(w, name); }
QLineEdit *edit(QWidget *w, const char *name) { return child<QLineEdit>(w, name); }

// Reads the entries in row order. Tests compare the result with whole QStringLists, so the order
// matters as much as the names.
QStringList listed(Desk &d)
{
    QStringList out;
    for (int i = 0; i < list(d)->count(); ++i)
        out << list(d)->item(i)->text();
    return out;
}

// Clicks a list entry with the mouse, as a person selects a user.
void clickUser(Desk &d, const QString &name)
{
    // The match is exact and case-sensitive, so "guard" never matches the "Guard" added in the
    // duplicate test. The assertion stops the helper when the name is missing or appears twice.
    const QList<QListWidgetItem *> found = list(d)->findItems(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    ASSERT_EQ(found.size(), 1) << name.toStdString();
    // The item is scrolled into view first, because an item outside the viewport would give a
    // click point outside it.
    list(d)->scrollToItem(found.front());
    // A real mouse click is used rather than setting the current item.
    // ButtonsStayEnabledAfterARefill shows that only a click in the list enables the delete and
    // change buttons; selecting with the keyboard does not.
    QTest::mouseClick(list(d)->viewport(), Qt::LeftButton, {}, list(d)->visualItemRect(found.front()).center());
    ASSERT_TRUE(found.front()->isSelected());
}

// A user row as stored: name -> (stored password, kind).
std::map<QString, std::pair<QString, QString>> users()
{
    // Reads the stored users table directly rather than the list widget, so tests see what was
    // actually written. If a name appeared twice in the table, the map would keep only the last
    // row's values.
    std::map<QString, std::pair<QString, QString>> out;
    for (const auto &row : Desk::rows(layouts::users()))
        out[row.at(QStringLiteral("Username"))] = {row.at(QStringLiteral("Usersn")), row.at(QStringLiteral("Userkind"))};
    return out;
}

// Signs in and opens the settings dialog (its FormShow fills the list).
void openSettingsAs(Desk &d, const QString &user, const QString &password)
{
    // The main form's visibility is checked right after signing in, so a refused sign-in stops the
    // test here instead of failing later inside the settings dialog.
    d.signIn(user, password);
    ASSERT_TRUE(d.mainform->isVisible());
    // form2 is shown without being modal, so the test keeps control after this call. Only the add
    // and change dialogs are entered through the onModal script.
    d.form2->show();
}

// Runs `script` while a dialog of the given name is shown modally; other modal windows pass.
void onDialog(Desk &d, const char *name, std::function<void(QWidget *)> script)
{
    // Each call replaces any earlier handler, so only one dialog script is active at a time. The
    // script runs during the modal call, so its checks see the dialog while it is still open.
    // Windows with any other object name are passed over by the handler.
    d.platform.onModal = [name, script = std::move(script)](QWidget *w) {
        if (w->objectName() == QLatin1String(name))
            script(w);
    };
}

// Fills the add-user dialog as a person would, choosing the kind by its displayed text. A kind
// that is not in the combo box makes findText return -1, and setCurrentIndex(-1) then leaves
// nothing selected.
void fillAddUser(QWidget *form5, const QString &name, const QString &kind, const QString &password,
                 const QString &confirmation)
{
    retype(edit(form5, "Edit1"), name);
    auto *combo = child<QComboBox>(form5, "ComboBox1");
    combo->setCurrentIndex(combo->findText(kind));
    retype(edit(form5, "Edit2"), password);
    retype(edit(form5, "Edit3"), confirmation);
}

// Edit1 holds the old password, Edit2 the new one and Edit3 the confirmation; the tests'
// expectations depend on this order.
void fillChangePassword(QWidget *form6, const QString &oldPassword, const QString &password, const QString &confirmation)
{
    retype(edit(form6, "Edit1"), oldPassword);
    retype(edit(form6, "Edit2"), password);
    retype(edit(form6, "Edit3"), confirmation);
}

// A desk with an administrator "boss", guards "guard" and "other", besides the first administrator.
struct Staffed {
    Desk d;
    // The users are added through Desk::addUser, not through the dialogs. Every test therefore
    // starts from four rows in a fixed order: the first administrator, then boss, guard and other.
    Staffed()
    {
        d.addUser(QStringLiteral("boss"), QStringLiteral("b0ss"), kAdmin);
        d.addUser(QStringLiteral("guard"), QStringLiteral("g1"), kGuard);
        d.addUser(QStringLiteral("other"), QStringLiteral("o1"), kGuard);
    }
};

// Each case builds a fresh Staffed desk, so a deletion or an opened dialog in one case cannot
// affect the next.
TEST(Users, RightsOfEachKindOfUser)
{
    enum class Op { Add, DeleteOther, ChangeOther, ChangeOwn };
    struct Case {
        const char *who;
        Op op;
        QString message;    // empty: no message
        const char *modal;  // dialog opened, or nullptr
        // This is checked both in the stored table and in the list widget, so a deletion must
        // reach both.
        bool otherDeleted;
    } cases[] = {
        {"guard", Op::Add, kNoRight, nullptr, false},
        {"boss", Op::Add, {}, "Form5", false},
        {"guard", Op::DeleteOther, kNoRight, nullptr, false},
        {"boss", Op::DeleteOther, {}, nullptr, true},
        {"guard", Op::ChangeOther, kGuardOther, nullptr, false},
        {"boss", Op::ChangeOther, {}, "Form6", false},
        {"guard", Op::ChangeOwn, {}, "Form6", false},
        {"boss", Op::ChangeOwn, {}, "Form6", false},
    };
    for (const Case &c : cases) {
        Staffed s;
        Desk &d = s.d;
        const QString who = QString::fromLatin1(c.who);
        // Only boss and guard appear in the cases, so the password is chosen from the name. Any
        // other name would be signed in with g1.
        openSettingsAs(d, who, who == QLatin1String("boss") ? QStringLiteral("b0ss") : QStringLiteral("g1"));
        SCOPED_TRACE(std::string(c.who) + " op " + std::to_string(int(c.op)));
        // Both kinds of user must see all four names, in the order in which the rows were added.
        EXPECT_EQ(listed(d), (QStringList{QStringLiteral("qocmswgp"), QStringLiteral("boss"), QStringLiteral("guard"),
                                          QStringLiteral("other")}))
            << "every user sees the whole list in table order";
        // Clears what signing in and opening the dialog recorded, so the checks below see only
        // what the operation itself showed.
        d.platform.clearShown();
        switch (c.op) {
        case Op::Add:
            click(button(d.form2.get(), "SpeedButton5"));
            break;
        case Op::DeleteOther:
            // The target is the selected user, not the signed-in one. A guard deleting other is
            // refused with kNoRight, while boss deletes other with no dialog and no message.
            clickUser(d, QStringLiteral("other"));
            click(button(d.form2.get(), "SpeedButton6"));
            break;
        case Op::ChangeOther:
            clickUser(d, QStringLiteral("other"));
            click(button(d.form2.get(), "SpeedButton7"));
            break;
        case Op::ChangeOwn:
            clickUser(d, who);
            click(button(d.form2.get(), "SpeedButton7"));
            break;
        }
        // Each case expects at most one message. An empty expected message means that nothing at
        // all was shown.
        EXPECT_EQ(d.platform.texts(), c.message.isEmpty() ? QStringList{} : QStringList{c.message});
        // Only the name of the dialog that opened is checked. No onModal script is installed, so
        // nothing is typed into it.
        EXPECT_EQ(d.platform.modalShown, c.modal ? std::vector<QString>{QString::fromLatin1(c.modal)} : std::vector<QString>{});
        EXPECT_EQ(users().count(QStringLiteral("other")), c.otherDeleted ? 0u : 1u);
        EXPECT_EQ(listed(d).contains(QStringLiteral("other")), !c.otherDeleted);
    }
}

// A mismatch must be reported ahead of every other refusal. The add case also repeats an existing
// name, and the change case also gives a wrong old password, yet only kMismatch is expected.
TEST(Users, MismatchedPasswordsAreRefusedBeforeAnythingElse)
{
    struct Case {
        const char *dialog;
        const char *who;
    } cases[] = {{"Form5", "boss"}, {"Form6", "boss"}, {"Form6", "guard"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.dialog) + " as " + c.who);
        Staffed s;
        Desk &d = s.d;
        const QString who = QString::fromLatin1(c.who);
        openSettingsAs(d, who, who == QLatin1String("boss") ? QStringLiteral("b0ss") : QStringLiteral("g1"));
        const auto before = users();
        bool stayedOpen = false;
        onDialog(d, c.dialog, [&](QWidget *w) {
            // onDialog has already filtered by name, so the script tells the two dialogs apart
            // only to choose which fields to fill.
            if (w == d.form5.get())
                fillAddUser(w, QStringLiteral("guard"), kGuard, QStringLiteral("a"), QStringLiteral("b"));
            else // a wrong old password too: the mismatch is what is reported
                fillChangePassword(w, QStringLiteral("wrong"), QStringLiteral("a"), QStringLiteral("b"));
            // SpeedButton5 is the confirm button in both dialogs, as in every other test in this
            // file.
            click(button(w, "SpeedButton5"));
            // Recorded inside the script, because the test can only check it after the dialog call
            // has returned.
            stayedOpen = w->isVisible();
            // The refused passwords stay in their fields; they are not cleared.
            EXPECT_EQ(edit(w, "Edit2")->text(), QStringLiteral("a"));
            EXPECT_EQ(edit(w, "Edit3")->text(), QStringLiteral("b"));
        });
        // Selecting the signed-in user lets a guard reach the change dialog for their own
        // password. For the add dialog the selection does not matter.
        clickUser(d, who);
        click(button(d.form2.get(), QLatin1String(c.dialog) == QLatin1String("Form5") ? "SpeedButton5" : "SpeedButton7"));
        EXPECT_TRUE(stayedOpen);
        EXPECT_EQ(d.platform.texts(), QStringList{kMismatch});
        // The whole table is compared, so neither a new row nor a changed password can have been
        // written.
        EXPECT_EQ(users(), before);
    }
}

TEST(Users, AddingRefusesAnExactDuplicateButNotADifferentCase)
{
    Staffed s;
    Desk &d = s.d;
    openSettingsAs(d, QStringLiteral("boss"), QStringLiteral("b0ss"));
    onDialog(d, "Form5", [&](QWidget *w) {
        // The name guard already exists, so this first attempt must be refused even though the
        // kind and both passwords are valid.
        fillAddUser(w, QStringLiteral("guard"), kAdmin, QStringLiteral("x"), QStringLiteral("x"));
        click(button(w, "SpeedButton5"));
        EXPECT_EQ(d.platform.texts(), QStringList{kExists});
        EXPECT_TRUE(w->isVisible()) << "the dialog stays open";
        EXPECT_EQ(edit(w, "Edit1")->text(), QStringLiteral("guard")) << "fields as they are";
        EXPECT_EQ(edit(w, "Edit2")->text(), QStringLiteral("x"));

        // This name differs from guard only in case. The duplicate check is exact, so this one is
        // added.
        retype(edit(w, "Edit1"), QStringLiteral("Guard"));
        click(button(w, "SpeedButton5"));
        EXPECT_FALSE(w->isVisible()) << "added and closed";
        // After a successful add, the three text fields are emptied but the combo box keeps its
        // choice. The next opening therefore starts with kAdmin selected.
        EXPECT_EQ(edit(w, "Edit1")->text(), QString());
        EXPECT_EQ(edit(w, "Edit2")->text(), QString());
        EXPECT_EQ(edit(w, "Edit3")->text(), QString());
        EXPECT_EQ(child<QComboBox>(w, "ComboBox1")->currentText(), kAdmin) << "the kind keeps its choice";
    });
    click(button(d.form2.get(), "SpeedButton5"));
    // Only the first attempt showed a message; the successful add shows none.
    EXPECT_EQ(d.platform.texts(), QStringList{kExists});
    const auto stored = users();
    ASSERT_EQ(stored.count(QStringLiteral("Guard")), 1u);
    EXPECT_EQ(stored.at(QStringLiteral("Guard")).second, kAdmin);
    // The stored value is not the plain text, yet passwords::verify accepts "x" against it.
    EXPECT_NE(stored.at(QStringLiteral("Guard")).first, QStringLiteral("x")) << "the password is stored hashed";
    EXPECT_TRUE(passwords::verify(QStringLiteral("x"), stored.at(QStringLiteral("Guard")).first));
    EXPECT_EQ(stored.at(QStringLiteral("guard")).second, kGuard) << "the existing user is untouched";
    // The new row comes last, because the list follows table order.
    EXPECT_EQ(listed(d).last(), QStringLiteral("Guard")) << "the list is refilled at once";

    // The new administrator has the rights at the next sign-in.
    d.form4->show();
    // A fresh sign-in gives a session whose user carries the kind chosen in the dialog.
    d.signIn(QStringLiteral("Guard"), QStringLiteral("x"));
    EXPECT_TRUE(d.session.user().isAdministrator());
}

TEST(Users, UserWithEmptyPasswordSignsIn)
{
    Desk d;
    // The first administrator is present on a fresh Desk, so no Staffed users are needed to be
    // able to add a user.
    openSettingsAs(d, QStringLiteral("qocmswgp"), QStringLiteral("9722"));
    onDialog(d, "Form5", [&](QWidget *w) {
        // An empty password and an empty confirmation match each other, so the add goes through
        // with no message. The name is non-ASCII, and it still fits the limit at four GBK bytes.
        fillAddUser(w, QStringLiteral("张三"), kGuard, QString(), QString());
        click(button(w, "SpeedButton5"));
    });
    click(button(d.form2.get(), "SpeedButton5"));
    EXPECT_TRUE(d.platform.texts().isEmpty());

    d.form4->show();
    d.signIn(QStringLiteral("张三"), QStringLiteral("x"));
    // A non-empty password is refused for a user stored with an empty one; only the empty string
    // signs in.
    EXPECT_EQ(d.platform.lastText(), kWrongSignIn);
    d.signIn(QStringLiteral("张三"), QString());
    EXPECT_EQ(d.session.user().Username, QStringLiteral("张三"));
    EXPECT_EQ(d.session.user().Userkind, kGuard);
}

// The limit counts GBK bytes, not characters. A Chinese character takes two bytes and an ASCII
// letter one, so fifteen letters fit, seven characters plus one letter make fifteen bytes, and
// eight characters make sixteen.
TEST(Users, NameFieldTakesAtMostFifteenGbkBytes)
{
    struct Case {
        QString typed;
        bool accepted;
    } cases[] = {
        {QStringLiteral("abcdefghijklmno"), true},   // 15 bytes
        {QStringLiteral("abcdefghijklmnop"), false}, // 16
        {QStringLiteral("张三李四王五赵a"), true},     // 7 x 2 + 1
        {QStringLiteral("张三李四王五赵钱"), false},    // 16
    };
    Desk d;
    // No sign-in is needed, because the limit belongs to the field itself, even while Form5 is
    // hidden.
    QLineEdit *name = edit(d.form5.get(), "Edit1");
    for (const Case &c : cases) {
        retype(name, c.typed);
        // A refused text leaves the field empty rather than cut down to fifteen bytes.
        EXPECT_EQ(name->text(), c.accepted ? c.typed : QString()) << c.typed.toStdString();
    }
    // Typing on at the limit adds nothing.
    retype(name, QStringLiteral("张三李四王五赵"));
    // At fourteen bytes, one more two-byte character would make sixteen, so the typed character is
    // refused and the text stays as it was.
    typeInto(name, QStringLiteral("钱"));
    EXPECT_EQ(name->text(), QStringLiteral("张三李四王五赵"));
}

TEST(Users, SixteenByteNameIsRefusedAndNothingWritten)
{
    Desk d;
    openSettingsAs(d, QStringLiteral("qocmswgp"), QStringLiteral("9722"));
    const auto before = users();
    bool stayedOpen = false;
    onDialog(d, "Form5", [&](QWidget *w) {
        fillAddUser(w, QString(), kGuard, QStringLiteral("p"), QStringLiteral("p"));
        // setText goes around the typing limit, so the confirm click reaches the dialog's own
        // length check.
        edit(w, "Edit1")->setText(QStringLiteral("张三李四王五赵钱")); // past the field's own limit
        click(button(w, "SpeedButton5"));
        stayedOpen = w->isVisible();
    });
    click(button(d.form2.get(), "SpeedButton5"));
    // Only the length message appears; nothing else is reported and no row is written.
    EXPECT_EQ(d.platform.texts(), QStringList{kTooLong});
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(users(), before);
}

TEST(Users, CancelInEitherDialogWritesNothingAndKeepsTheFields)
{
    Staffed s;
    Desk &d = s.d;
    openSettingsAs(d, QStringLiteral("boss"), QStringLiteral("b0ss"));
    const auto before = users();
    // One handler serves both dialogs. It tells them apart by widget and cancels each one with
    // SpeedButton1.
    d.platform.onModal = [&](QWidget *w) {
        if (w == d.form5.get())
            fillAddUser(w, QStringLiteral("new"), kGuard, QStringLiteral("p"), QStringLiteral("p"));
        else
            fillChangePassword(w, QString(), QStringLiteral("n"), QStringLiteral("n"));
        click(button(w, "SpeedButton1"));
        EXPECT_FALSE(w->isVisible());
    };
    click(button(d.form2.get(), "SpeedButton5"));
    clickUser(d, QStringLiteral("guard"));
    click(button(d.form2.get(), "SpeedButton7"));
    EXPECT_EQ(users(), before);
    EXPECT_TRUE(d.platform.texts().isEmpty());
    // Cancel hides the dialogs without clearing their fields. Form5 and Form6 are kept by the
    // Desk, so the typed texts can still be read after both calls.
    EXPECT_EQ(edit(d.form5.get(), "Edit1")->text(), QStringLiteral("new"));
    EXPECT_EQ(edit(d.form6.get(), "Edit2")->text(), QStringLiteral("n"));
}

TEST(Users, GuardChangesOwnPasswordKnowingTheOldOne)
{
    Staffed s;
    Desk &d = s.d;
    openSettingsAs(d, QStringLiteral("guard"), QStringLiteral("g1"));
    clickUser(d, QStringLiteral("guard"));
    onDialog(d, "Form6", [&](QWidget *w) {
        // Focus starts in the new-password field, even though the old password is the first field
        // on the form.
        EXPECT_EQ(w->focusWidget(), edit(w, "Edit2")) << "the cursor starts in the new-password field";
        // G1 differs from the stored g1 only in case, and the old-password check refuses it.
        fillChangePassword(w, QStringLiteral("G1"), QStringLiteral("new"), QStringLiteral("new"));
        click(button(w, "SpeedButton5"));
        EXPECT_EQ(d.platform.texts(), QStringList{kWrongOld});
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(edit(w, "Edit1")->text(), QStringLiteral("G1"));

        retype(edit(w, "Edit1"), QStringLiteral("g1"));
        click(button(w, "SpeedButton5"));
        // lastText is used because the earlier refusal is still among the recorded texts.
        EXPECT_EQ(d.platform.lastText(), kChanged);
        EXPECT_FALSE(w->isVisible());
        for (const char *f : {"Edit1", "Edit2", "Edit3"})
            EXPECT_EQ(edit(w, f)->text(), QString()) << f;
    });
    click(button(d.form2.get(), "SpeedButton7"));
    // Form6 opened only once; the retry happened inside the same opening.
    EXPECT_EQ(d.platform.modalShown, std::vector<QString>{QStringLiteral("Form6")});

    d.form4->show();
    d.platform.clearShown();
    d.signIn(QStringLiteral("guard"), QStringLiteral("g1"));
    // The old password no longer signs in, which shows that the stored row was changed and not
    // only the session.
    EXPECT_EQ(d.platform.texts(), QStringList{kWrongSignIn});
    d.signIn(QStringLiteral("guard"), QStringLiteral("new"));
    EXPECT_FALSE(d.form4->isVisible());
    EXPECT_EQ(d.session.user().Username, QStringLiteral("guard"));
}

TEST(Users, AdministratorSetsAnyPasswordWithoutTheOldOne)
{
    Staffed s;
    Desk &d = s.d;
    openSettingsAs(d, QStringLiteral("boss"), QStringLiteral("b0ss"));
    clickUser(d, QStringLiteral("other"));
    onDialog(d, "Form6", [&](QWidget *w) {
        // The administrator leaves the old-password field empty, and the change still goes
        // through.
        fillChangePassword(w, QString(), QStringLiteral("fresh"), QStringLiteral("fresh"));
        click(button(w, "SpeedButton5"));
        EXPECT_FALSE(w->isVisible());
    });
    click(button(d.form2.get(), "SpeedButton7"));
    EXPECT_EQ(d.platform.texts(), QStringList{kChanged});
    const auto stored = users();
    EXPECT_TRUE(passwords::verify(QStringLiteral("fresh"), stored.at(QStringLiteral("other")).first));
    // The guard's password still verifies, so only the selected row was rewritten.
    EXPECT_TRUE(passwords::verify(QStringLiteral("g1"), stored.at(QStringLiteral("guard")).first)) << "only the selected user";
}

TEST(Users, ButtonsStayEnabledAfterARefill)
{
    Staffed s;
    Desk &d = s.d;
    openSettingsAs(d, QStringLiteral("boss"), QStringLiteral("b0ss"));
    QAbstractButton *del = button(d.form2.get(), "SpeedButton6");
    QAbstractButton *change = button(d.form2.get(), "SpeedButton7");
    // Before any click in the list, both buttons are disabled.
    EXPECT_FALSE(del->isEnabled());
    EXPECT_FALSE(change->isEnabled());

    // Selecting with the keyboard alone does not enable them; a click in the list does.
    list(d)->setFocus();
    // The Down key selects a row, which the assertion confirms, yet the delete button stays
    // disabled.
    QTest::keyClick(list(d), Qt::Key_Down);
    ASSERT_FALSE(list(d)->selectedItems().isEmpty());
    EXPECT_FALSE(del->isEnabled());
    clickUser(d, QStringLiteral("other"));
    EXPECT_TRUE(del->isEnabled());
    EXPECT_TRUE(change->isEnabled());

    // Deleting refills the list: nothing is selected, the buttons stay enabled.
    click(del);
    EXPECT_TRUE(list(d)->selectedItems().isEmpty());
    EXPECT_TRUE(del->isEnabled());
    EXPECT_TRUE(change->isEnabled());
    // A click on empty space below the entries selects nothing and disables nothing.
    QTest::mouseClick(list(d)->viewport(), Qt::LeftButton, {}, QPoint(5, list(d)->viewport()->height() - 3));
    EXPECT_TRUE(del->isEnabled());

    // With nothing selected "删除" deletes nothing, and the administrator's change changes nothing silently.
    const auto before = users();
    // With no row selected, the delete button writes nothing.
    click(del);
    EXPECT_EQ(users(), before);
    bool stayedOpen = false;
    // With no row selected, the administrator's confirmed change keeps Form6 open, writes nothing
    // and shows no message.
    onDialog(d, "Form6", [&](QWidget *w) {
        fillChangePassword(w, QString(), QStringLiteral("z"), QStringLiteral("z"));
        click(button(w, "SpeedButton5"));
        stayedOpen = w->isVisible();
    });
    click(change);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(users(), before);
    EXPECT_TRUE(d.platform.texts().isEmpty());

    // Closed and opened again by a guard: still enabled, and nothing selected is not their own name.
    d.form2->close();
    d.form4->show();
    // Signing in again as a guard and reopening form2 does not disable the buttons. With no
    // selection, the guard's change attempt counts as changing another user, so kGuardOther is
    // shown.
    d.signIn(QStringLiteral("guard"), QStringLiteral("g1"));
    d.form2->show();
    EXPECT_TRUE(del->isEnabled());
    click(change);
    EXPECT_EQ(d.platform.texts(), QStringList{kGuardOther});
}

TEST(Users, AdministratorDeletesOwnRow)
{
    Staffed s;
    Desk &d = s.d;
    openSettingsAs(d, QStringLiteral("boss"), QStringLiteral("b0ss"));
    clickUser(d, QStringLiteral("boss"));
    // An administrator may delete their own row; this happens with no confirmation question and no
    // message.
    click(button(d.form2.get(), "SpeedButton6"));
    EXPECT_TRUE(d.platform.texts().isEmpty()) << "no question, no message";
    EXPECT_FALSE(listed(d).contains(QStringLiteral("boss")));
    EXPECT_EQ(users().count(QStringLiteral("boss")), 0u);

    // Still signed in with full rights.
    EXPECT_TRUE(d.session.user().isAdministrator());
    click(button(d.form2.get(), "SpeedButton5"));
    // No dialog opened after openSettingsAs, so Form5 is the only one recorded.
    EXPECT_EQ(d.platform.modalShown, std::vector<QString>{QStringLiteral("Form5")});

    d.form4->show();
    d.signIn(QStringLiteral("boss"), QStringLiteral("b0ss"));
    // The row is gone from the table, so the next sign-in as boss is refused.
    EXPECT_EQ(d.platform.texts(), QStringList{kWrongSignIn});
}

TEST(Users, DialogShapes)
{
    Desk d;
    struct Field {
        QWidget *window;
        const char *name;
        bool masked;
    } fields[] = {
        {d.form5.get(), "Edit1", false}, {d.form5.get(), "Edit2", true}, {d.form5.get(), "Edit3", true},
        {d.form6.get(), "Edit1", true},  {d.form6.get(), "Edit2", true}, {d.form6.get(), "Edit3", true},
    };
    // On Form5 only the name field shows its text; every password field on both dialogs is masked.
    for (const Field &f : fields)
        EXPECT_EQ(edit(f.window, f.name)->echoMode() == QLineEdit::Password, f.masked) << f.name;

    EXPECT_EQ(d.form5->windowTitle(), QStringLiteral("增加新用户"));
    EXPECT_EQ(d.form6->windowTitle(), QStringLiteral("更改用户密码"));
    auto *kind = child<QComboBox>(d.form5.get(), "ComboBox1");
    EXPECT_FALSE(kind->isEditable());
    ASSERT_EQ(kind->count(), 2);
    EXPECT_EQ(kind->itemText(0), kGuard);
    EXPECT_EQ(kind->itemText(1), kAdmin);
    // A fresh add dialog starts on the guard kind.
    EXPECT_EQ(kind->currentIndex(), 0);

    // Focus order: name, password, confirmation, kind; new, confirmation, old.
    auto chain = [](QWidget *window, QWidget *from, int n) {
        QStringList out;
        QWidget *w = from;
        for (int i = 0; i < n; ++i) {
            out << w->objectName();
            do
                w = w->nextInFocusChain();
            while (w != from && !(w->focusPolicy() & Qt::TabFocus && w->window() == window));
        }
        return out;
    };
    EXPECT_EQ(chain(d.form5.get(), edit(d.form5.get(), "Edit1"), 5),
              (QStringList{"Edit1", "Edit2", "Edit3", "ComboBox1", "Edit1"}));
    // The Form6 chain starts at Edit2, where focus begins, and reaches the old-password field
    // last.
    EXPECT_EQ(chain(d.form6.get(), edit(d.form6.get(), "Edit2"), 4), (QStringList{"Edit2", "Edit3", "Edit1", "Edit2"}));
    // Outer sizes on a standard frame.
    EXPECT_EQ(d.form5->size() + userdialogs::kFrame, QSize(382, 219));
    EXPECT_EQ(d.form6->size() + userdialogs::kFrame, QSize(363, 203));
    EXPECT_EQ(d.form5->palette().color(QPalette::Window), QColor(232, 232, 232));
}

} // namespace
