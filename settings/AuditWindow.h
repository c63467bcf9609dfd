#pragma once
// The audit log for an administrator: the events of a period, read only, and whether the log's
// chain still holds.
#include <QDate>
#include <QDialog>

class Platform;
class QDateEdit;
class QLabel;
class QTableWidget;

class AuditWindow : public QDialog {
    Q_OBJECT
public:
    AuditWindow(Platform &platform, QWidget *parent = nullptr);

    // Lists the events of from..to and checks the whole chain.
    void ShowPeriod(const QDate &from, const QDate &to);
    void QueryButtonClick();

    QTableWidget &events() { return *events_; }
    QLabel &verdict() { return *verdict_; }

private:
    Platform &platform_;
    QDateEdit *from_;
    QDateEdit *to_;
    QTableWidget *events_;
    QLabel *verdict_;
};
