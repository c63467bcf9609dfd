#pragma once
// A keyboard-mode scanner types its code as a burst of digits and Enter, faster than any hand.
// Installed on the application, this filter holds back digit key presses aimed at one window
// while it is active: a burst of at least kMinimumDigits digits, each within kGapMs of the last,
// then Enter, is a scan (scanned()) and reaches no field. Anything else — a slower key, another
// key, kGapMs of quiet — hands the held keys, in order and unchanged, to the widget they were
// aimed at, as if they had never been held.
#include <QKeyEvent>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

class ScanBurst : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinimumDigits = 8;
    static constexpr int kGapMs = 30;

    explicit ScanBurst(QWidget &window, QObject *parent = nullptr);
    ~ScanBurst() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

    // Off, no key is held: a desk with nothing to scan keeps its keyboard as it always was.
    void setEnabled(bool enabled);
    // Which bursts are codes the window reads; any other burst is typing after all and reaches
    // its field, Enter and all (an ID reader that types a number is a keyboard too). None: every one.
    void setAccepts(std::function<bool(const QString &digits)> accepts) { accepts_ = std::move(accepts); }

signals:
    void scanned(const QString &digits);

private:
    struct Held {
        QPointer<QObject> target;
        std::unique_ptr<QKeyEvent> event;
    };
    bool active(QObject *watched) const;
    // The held keys go where they were aimed.
    void release();

    QWidget &window_;
    std::vector<Held> held_;
    QString digits_;
    quint64 last_ = 0; // timestamp of the last held key
    QTimer quiet_;
    bool releasing_ = false;
    bool enabled_ = true;
    std::function<bool(const QString &)> accepts_;
};
