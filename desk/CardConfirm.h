#pragma once
// 证件识别确认: the card's picture with the regions read drawn on it, and beside it each field as
// read, how sure the reader is, and why a field needs a second look. "填入" puts the name, sex,
// kind and number into the registration form (the desk decides how); "取消" puts nothing.
#include "idcard/CardReader.h"

#include <QDialog>
#include <QImage>
#include <array>

class QLabel;
class QProgressBar;

class CardConfirm : public QDialog {
    Q_OBJECT
public:
    // Below this the reader's confidence is shown highlighted.
    static constexpr double kLowConfidence = 0.75;

    CardConfirm(const QImage &picture, const idcard::CardReading &reading, QWidget *parent = nullptr);

    // Whether the guard pressed "填入".
    bool fillChosen() const { return fillChosen_; }

    // Handlers
    void FillButtonClick();
    void CancelButtonClick();

    // "姓名", "性别", … as the card prints them.
    static QString caption(idcard::Field field);
    // The picture as shown: scaled, the card's outline and each field's region drawn on it.
    static QImage marked(const QImage &picture, const idcard::CardReading &reading, QSize within);

private:
    bool fillChosen_ = false;
};
