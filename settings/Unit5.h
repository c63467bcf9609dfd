#pragma once
// The add-user dialog: name, kind and password (twice) of a new row of the users table.
#include <QSize>
#include <QValidator>
#include <QWidget>
#include <memory>

namespace Ui {
class TForm5;
}
class Platform;
class TForm2;

// Accepts a text only while its GBK form fits the byte limit of a user name.
class GbkLengthValidator : public QValidator {
public:
    GbkLengthValidator(qsizetype maxBytes, QObject *parent) : QValidator(parent), maxBytes_(maxBytes) {}
    State validate(QString &input, int &pos) const override;

private:
    qsizetype maxBytes_;
};

class TForm5 : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kOuterSize{382, 219};
    static constexpr qsizetype kMaxNameBytes = 15;

    TForm5(Platform &platform, TForm2 &settings, QWidget *parent = nullptr);
    ~TForm5() override;

    void SpeedButton5Click(); // 确定: adds the user
    void SpeedButton1Click(); // 取消

    Ui::TForm5 &ui() { return *ui_; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    Platform &platform_;
    TForm2 &form2_;
    std::unique_ptr<Ui::TForm5> ui_;
};
