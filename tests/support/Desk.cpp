/*
 * Builds the desk for tests and drives it as a person would: text goes in as input-method commits,
 * clicks and keys go through QTest, and controls are looked up by object name with child(), which
 * throws when a name is missing. The constructor installs font substitutes before the windows
 * exist, gives recognition a reader that always reports an error, and shows the sign-in window
 * that signIn then fills and submits. append and rows skip the windows and work on the table files
 * directly.
 */
#include "Desk.h"

#include "data/CipherDb.h"
#include "data/Users.h"
#include "data/Table.h"
#include "desktop/Fonts.h"

#include <QApplication>
#include <QDir>
#include <QInputMethodEvent>
#include <QComboBox>
#include <QPlainTextEdit>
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
    // A commit string is inserted at the cursor rather than replacing the text, so the box is
    // cleared first.
    edit->clear();
    typeInto(edit, text);
}

void click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

void pressEnter(QWidget *widget) { QTest::keyClick(widget, Qt::Key_Return); }

// The comma expression installs the Song substitutes before DeskWindows is built and then passes
// platform to it.
Desk::Desk() : windows((fonts::installSongSubstitutes(), platform), session)
{
    // Signing in loads the card reader; desk tests that do not read cards need not wait for its
    // models. Tests of reading hand in their own reader.
    windows.recognition->setReader(
        [] {
            // This reader ignores the picture and the cancel flag and returns a reading whose only
            // content is its error.
            return CardRecognition::Read([](const QImage &, const std::atomic_bool *) {
                idcard::CardReading none;
                none.error = QStringLiteral("no card reader in this test");
                return none;
            });
        },
        [] { return QString(); });
    form4->show();
}

void Desk::signIn(const QString &user, const QString &password)
{
    retype(child<QLineEdit>(form4.get(), "Edit1"), user);
    retype(child<QLineEdit>(form4.get(), "Edit2"), password);
    click(child<QAbstractButton>(form4.get(), "SpeedButton1"));
}

void Desk::addUser(const QString &user, const QString &password, const QString &kind)
{
    // Note the argument order of add: user, kind, password.
    UserStore().add(user, kind, password);
}

QTreeWidget *Desk::tree() { return child<QTreeWidget>(mainform.get(), "TreeView1"); }

QTreeWidgetItem *Desk::entryAt(int index) { return tree()->topLevelItem(index); }

QStringList Desk::entryTexts(int index)
{
    QTreeWidgetItem *e = entryAt(index);
    // The top-level text comes first, then each child's text in child order.
    QStringList out{e->text(0)};
    for (int i = 0; i < e->childCount(); ++i)
        out << e->child(i)->text(0);
    return out;
}

void Desk::select(QTreeWidgetItem *node)
{
    // Clearing first leaves only this node selected.
    tree()->clearSelection();
    tree()->setCurrentItem(node);
    node->setSelected(true);
}

void Desk::selectEntry(int index, int line)
{
    QTreeWidgetItem *e = entryAt(index);
    select(line < 0 ? e : e->child(line));
}

void Desk::registerVisitor(const std::vector<std::pair<const char *, QString>> &fields)
{
    for (const auto &[name, text] : fields) {
        // Controls that are not a line edit, combo box or plain text edit are passed over without
        // effect.
        QWidget *w = child<QWidget>(mainform.get(), name);
        if (auto *edit = qobject_cast<QLineEdit *>(w))
            retype(edit, text);
        else if (auto *combo = qobject_cast<QComboBox *>(w)) {
            // An exact item text selects that item; otherwise the text is set as edit text, which
            // only an editable combo box shows.
            const int i = combo->findText(text);
            if (i >= 0)
                combo->setCurrentIndex(i);
            else
                combo->setEditText(text);
        } else if (auto *memo = qobject_cast<QPlainTextEdit *>(w)) {
            memo->clear();
            typeInto(memo, text);
        }
    }
    click(child<QAbstractButton>(mainform.get(), "SpeedButton2"));
}

void Desk::append(const TableLayout &layout, const std::vector<std::map<QString, QString>> &rows)
{
    const QString path = QDir(kDataDir).filePath(layout.fileName);
    sqlite3 *db = cipher::openExisting(path, kTablePassword);
    try {
        Transaction transaction(db, path);
        QStringList names, marks;
        for (const QString &c : layout.columns) {
            // Quoting every name keeps column names that are SQL keywords usable.
            names << QLatin1Char('"') + c + QLatin1Char('"'); // "As" is a keyword
            marks << QStringLiteral("?");
        }
        Statement insert(db, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(layout.sqlName(), names.join(','), marks.join(',')),
                         path);
        for (const auto &row : rows) {
            // The prepared statement is reset and reused for every row; a column missing from a
            // row's map is bound as an empty QString.
            insert.reset();
            for (qsizetype i = 0; i < layout.columns.size(); ++i) {
                const auto value = row.find(layout.columns[i]);
                insert.bind(int(i) + 1, value == row.end() ? QString() : value->second);
            }
            insert.step();
        }
        transaction.commit();
    } catch (...) {
        // On any failure the database is closed before the exception goes on; on success it is
        // closed after the commit.
        cipher::close(db);
        throw;
    }
    cipher::close(db);
}

std::vector<std::map<QString, QString>> Desk::rows(const TableLayout &layout)
{
    Table t(layout);
    t.Open();
    std::vector<std::map<QString, QString>> out;
    // Rows are read through the Table cursor, so each map holds every layout column as text.
    for (t.First(); !t.Eof(); t.Next()) {
        std::map<QString, QString> row;
        for (const QString &c : layout.columns)
            row[c] = t.FieldByName(c).AsString();
        out.push_back(row);
    }
    return out;
}
