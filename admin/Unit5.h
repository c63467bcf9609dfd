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

    // settings: the settings dialog, over whose centre this one opens.
    TForm5(Platform &platform, QWidget &settings, QWidget *parent = nullptr);
    ~TForm5() override;

    void SpeedButton5Click(); // 确定: adds the user
    void SpeedButton1Click(); // 取消

    Ui::TForm5 &ui() { return *ui_; }

signals:
    // "确定" looked at the users table: the user list is to be read again.
    void usersChanged();
    // A user was stored under this name.
    void userAdded(const QString &name);

protected:
    void showEvent(QShowEvent *event) override;

private:
    Platform &platform_;
    QWidget &settingsWindow_;
    std::unique_ptr<Ui::TForm5> ui_;
};
