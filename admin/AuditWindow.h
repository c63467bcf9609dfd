#pragma once
// The audit log for an administrator: the events of a period, read only, the whole of the selected
// event below the list, and whether the log's chain still holds.
#include <QDate>
#include <QDialog>

class Platform;
class QDateEdit;
class QLabel;
class QPlainTextEdit;
class QTableWidget;

class AuditWindow : public QDialog {
    Q_OBJECT
public:
    AuditWindow(Platform &platform, QWidget *parent = nullptr);

    // Lists the events of from..to and checks the whole chain.
    void ShowPeriod(const QDate &from, const QDate &to);
    void QueryButtonClick();

    // The selected event, every field whole: a long detail (a blocklist release with its reason)
    // does not fit its column.
    void ShowSelectedDetail();

    QTableWidget &events() { return *events_; }
    QPlainTextEdit &detail() { return *detail_; }
    QLabel &verdict() { return *verdict_; }

private:
    Platform &platform_;
    QDateEdit *from_;
    QDateEdit *to_;
    QTableWidget *events_;
    QPlainTextEdit *detail_;
    QLabel *verdict_;
};
