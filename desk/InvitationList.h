#pragma once
// 今日预约: the visitors expected at this gate today, found by name or plate, or opened by a code
// typed by hand. Choosing one fills the registration form with the party's members as the guard
// has corrected them; the window closes once the form is filled.
#include "data/Invitations.h"

#include <QDialog>
#include <functional>
#include <memory>
#include <vector>

namespace Ui {
class InvitationList;
}
class Platform;

class InvitationList : public QDialog {
    Q_OBJECT
public:
    // `open` fills the form from a code and the members' names (empty: the invitation's), or tells
    // the guard why not; true when the form is filled.
    using Open = std::function<bool(const QString &code, const QStringList &members)>;
    InvitationList(Platform &platform, Open open, QWidget *parent = nullptr);
    ~InvitationList() override;

    // Reads today's list again, keeping the search.
    void refresh();
    // The invitations the list shows, in its order.
    const std::vector<ExpectedVisitor> &shown() const { return shown_; }

    // Handlers
    void SearchEditChanged();
    void SelectionChanged();
    void ChooseButtonClick();
    void CodeButtonClick();

    static const QStringList &headings();

private:
    Platform &platform_;
    Open open_;
    std::unique_ptr<Ui::InvitationList> ui_;
    std::vector<ExpectedVisitor> shown_;
};
