#include "Desk.h"

#include "data/Passwords.h"
#include "data/Table.h"
#include "platform/Fonts.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QTest>

void typeInto(QWidget *widget, const QString &text)
{
    widget->setFocus();
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(widget, &event);
}

void retype(QLineEdit *edit, const QString &text)
{
    edit->clear();
    typeInto(edit, text);
}

void click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

void pressEnter(QWidget *widget) { QTest::keyClick(widget, Qt::Key_Return); }

Desk::Desk()
{
    fonts::installSongSubstitutes();
    form4 = std::make_unique<TForm4>(platform);
    mainform = std::make_unique<Tmainform>(platform);
    form4->setMainForm(mainform.get());
    form4->show();
}

Desk::~Desk()
{
    mainform.reset();
    form4.reset();
}

void Desk::signIn(const QString &user, const QString &password)
{
    retype(child<QLineEdit>(form4.get(), "Edit1"), user);
    retype(child<QLineEdit>(form4.get(), "Edit2"), password);
    click(child<QAbstractButton>(form4.get(), "SpeedButton1"));
}

void Desk::addUser(const QString &user, const QString &password, const QString &kind)
{
    Table users(layouts::users());
    users.Open();
    users.Append();
    users.FieldByName(QStringLiteral("Username")).setAsString(user);
    users.FieldByName(QStringLiteral("Usersn")).setAsString(passwords::hash(password));
    users.FieldByName(QStringLiteral("Userkind")).setAsString(kind);
    users.Post();
}
