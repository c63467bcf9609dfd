#pragma once
// "黑名单管理": the blocklist for administrators, opened from the settings dialog. The list with a
// filter, add, change, remove and import from a CSV file; every change goes to the audit log.
// The site's entries, fetched from the visit server, are listed after the desk's own, marked so in
// a column of their own, and cannot be changed or removed here.
#include "data/SiteBlocklist.h"

#include <QWidget>
#include <memory>
#include <optional>

namespace Ui {
class BlocklistWindow;
}
class BlocklistEntryDialog;
class BlocklistModel;
class DeskSession;
class Platform;

class BlocklistWindow : public QWidget {
    Q_OBJECT
public:
    // owner: the settings dialog, over whose centre it opens.
    BlocklistWindow(Platform &platform, DeskSession &session, QWidget &owner, QWidget *parent = nullptr);
    ~BlocklistWindow() override;

    // Handlers
    void FormShow();
    void FilterEditChange();
    void AddButtonClick();
    void ChangeButtonClick(); // also a double-click on a row
    void RemoveButtonClick();
    void ImportButtonClick();

    // Operations
    // Reads the entries that pass the filter; the entry `select` is selected when it is among them.
    void LoadList(qint64 select = 0);
    // Imports a CSV file: every bad row is listed and nothing is imported unless the administrator
    // then chooses to import the good ones.
    void ImportFile(const QString &path);
    std::optional<BlockEntry> selectedEntry() const;
    bool selectedIsSite() const;
    // The rows as shown, each a list of the column texts.
    std::vector<QStringList> shownRows() const;

    Ui::BlocklistWindow &ui() { return *ui_; }
    BlocklistEntryDialog &entryDialog() { return *editor_; }

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override; // Esc closes

private:

    Platform &platform_;
    DeskSession &session_;
    QWidget &owner_;
    std::unique_ptr<Ui::BlocklistWindow> ui_;
    BlocklistModel *model_ = nullptr;
    std::unique_ptr<BlocklistEntryDialog> editor_;
    BlocklistStore store_;
    SiteBlocklistStore site_;
};
