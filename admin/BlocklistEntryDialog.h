#pragma once
// The editor of one blocklist entry: number, name, plate, reason and last day. It refuses to
// close with an entry that has a problem, saying which.
#include "data/Blocklist.h"

#include <QWidget>
#include <memory>
#include <optional>

namespace Ui {
class BlocklistEntryDialog;
}
class Platform;

class BlocklistEntryDialog : public QWidget {
    Q_OBJECT
public:
    // owner: the window over whose centre it opens.
    BlocklistEntryDialog(Platform &platform, QWidget &owner, QWidget *parent = nullptr);
    ~BlocklistEntryDialog() override;

    // Shows `start` for editing, modally; the edited entry (id and adder kept), or nothing on Cancel.
    std::optional<BlockEntry> edit(const BlockEntry &start);

    void OkButtonClick();
    void CancelButtonClick();

    Ui::BlocklistEntryDialog &ui() { return *ui_; }

protected:
    void showEvent(QShowEvent *event) override;
    // Enter confirms and Esc cancels, as in any dialog.
    void keyPressEvent(QKeyEvent *event) override;

private:
    BlockEntry typed() const;

    Platform &platform_;
    QWidget &owner_;
    std::unique_ptr<Ui::BlocklistEntryDialog> ui_;
    BlockEntry start_;
    std::optional<BlockEntry> result_;
};
