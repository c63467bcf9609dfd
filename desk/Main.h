#pragma once
// The registration window: entry form, visit list, duty memo; owns the signed-in user.
#include "desk/SignedInUser.h"

#include <QWidget>
#include <memory>

namespace Ui {
class Tmainform;
}
class Platform;

class Tmainform : public QWidget {
    Q_OBJECT
public:
    explicit Tmainform(Platform &platform, QWidget *parent = nullptr);
    ~Tmainform() override;

    const SignedInUser &signedInUser() const { return user_; }
    void setSignedInUser(const SignedInUser &user) { user_ = user; }
    void clearDutyMemo();

    void FormShow();
    void ShowUserLabels();

    Ui::Tmainform &ui() { return *ui_; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    Platform &platform_;
    std::unique_ptr<Ui::Tmainform> ui_;
    SignedInUser user_;
};
