#pragma once
// Reading the visitor's ID card at the registration window: "识别" reads the ID picture shown
// (with [OCR] Auto=1 every picture scanned or chosen is read at once), a panel shows while the
// reader works and can stop it, and the guard checks the result in the confirmation window.
// "填入" fills the form's name, sex, kind and number: empty fields at once, fields the guard
// filled otherwise only after one question naming them. Nothing is registered here.
#include "idcard/CardReader.h"

#include <QImage>
#include <QObject>
#include <QStringList>

class CardRecognition;
class DeskSession;
class Platform;
class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;

class IdCardReading : public QObject {
    Q_OBJECT
public:
    // The controls of the registration window it reads and fills.
    struct Controls {
        QLineEdit &name;
        QComboBox &sex;
        QComboBox &kind;
        QLineEdit &number;
        QLineEdit &serial;
        QAbstractButton &readButton;
        QWidget &busyPanel;
        QLabel &busyText;
        QAbstractButton &stopButton;
    };
    IdCardReading(Platform &platform, DeskSession &session, QWidget &window, Controls controls);

    // The service that reads; until it is handed in, "识别" says reading is not available.
    void setRecognition(CardRecognition &recognition);

    // "识别": the picture shown beside the form.
    void read(const QImage &shown);
    // A picture was scanned or chosen: read at once where [OCR] Auto=1 says so.
    void pictureArrived(const QImage &picture);
    // "停止", a new visitor, the desk closing: the read under way is given up.
    void abandon();
    // A new visitor: the sex and kind shown are no longer the guard's choice.
    void formCleared();
    // Whether a read is under way (the panel shows).
    bool busy() const;

    // The form's fields as a reading would fill them: the names of those filled. Fields the guard
    // filled otherwise are replaced only when the question is answered Yes.
    QStringList fill(const idcard::CardReading &reading);

private:
    void answered(const idcard::CardReading &reading);
    void showBusy(bool shown);
    void showAvailability();

    Platform &platform_;
    DeskSession &session_;
    QWidget &window_;
    Controls c_;
    CardRecognition *recognition_ = nullptr;
    QImage reading_;         // the picture being read
    bool sexChosen_ = false;  // the guard picked the sex for this visitor, or a reading filled it
    bool kindChosen_ = false; // likewise the kind
};
