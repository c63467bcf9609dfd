#pragma once
// The pass preview: an on-screen approximation of the visitor pass, built fresh for each opening;
// with a pass code, its QR code below the lines as printed.
#include "desk/Pass.h"

#include <QDialog>
#include <memory>

namespace Ui {
class TForm1;
}

class TForm1 : public QDialog {
    Q_OBJECT
public:
    TForm1(const PassValues &values, QWidget *parent = nullptr, const QString &code = {});
    ~TForm1() override;

    void FormShow();
    Ui::TForm1 &ui() { return *ui_; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    std::unique_ptr<Ui::TForm1> ui_;
    PassValues values_;
    bool filled_ = false;
};
