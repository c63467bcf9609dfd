#pragma once
// The desk as a test drives it: a fresh installation, the windows built with the scripted
// platform layer in start-up order, and helpers to type, press and sign in.
#include "Installation.h"
#include "ScriptedPlatform.h"

#include "app/DeskWindows.h"
#include "data/Layouts.h"
#include "session/DeskSession.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTreeWidget>
#include <map>
#include <vector>

#include <memory>

class QWidget;

// Types text as a person would, Chinese included (keyClicks cannot send Chinese).
void typeInto(QWidget *widget, const QString &text);
// Replaces the whole text of an edit box by typing.
void retype(QLineEdit *edit, const QString &text);
void click(QAbstractButton *button);
void pressEnter(QWidget *widget);

template <class T>
T *child(QWidget *window, const char *name)
{
    T *w = window->findChild<T *>(QString::fromLatin1(name));
    if (!w)
        throw std::runtime_error(std::string("no control ") + name);
    return w;
}

class Desk {
public:
    Desk();

    // Types the name and password into the sign-in window and presses "确定".
    void signIn(const QString &user = QStringLiteral("qocmswgp"), const QString &password = QStringLiteral("9722"));
    // The visit list and its entries.
    QTreeWidget *tree();
    QTreeWidgetItem *entryAt(int index);
    // The top-level text followed by the fifteen line texts.
    QStringList entryTexts(int index);
    // Selects a node (an entry, or line `line` of it) as a left click would.
    void select(QTreeWidgetItem *node);
    void selectEntry(int index, int line = -1);
    // Types into the entry form (control name -> text) and presses "登记".
    void registerVisitor(const std::vector<std::pair<const char *, QString>> &fields = {});
    // Rows of a table as maps of field -> text, in table order.
    static std::vector<std::map<QString, QString>> rows(const TableLayout &layout);
    // Appends rows (field -> text; fields left out stay empty) in one transaction, as fast as a
    // few thousand rows need.
    static void append(const TableLayout &layout, const std::vector<std::map<QString, QString>> &rows);

    // Adds a user row directly, with a hashed password.
    void addUser(const QString &user, const QString &password, const QString &kind);

    Installation installation;
    ScriptedPlatform platform;
    DeskSession session{platform};
    DeskWindows windows;
    std::unique_ptr<TForm4> &form4 = windows.form4;
    std::unique_ptr<Tmainform> &mainform = windows.mainform;
    std::unique_ptr<TForm7> &form7 = windows.form7;
    std::unique_ptr<TForm6> &form6 = windows.form6;
    std::unique_ptr<TForm2> &form2 = windows.form2;
    std::unique_ptr<TForm5> &form5 = windows.form5;
};
