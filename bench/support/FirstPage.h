#pragma once
// Times a report preview from the press that opens it until its first page is painted: what the
// guard waits for. Hand onModal() to the scripted platform, start() just before the press.
#include <QElapsedTimer>
#include <functional>

class QWidget;

class FirstPageWatch {
public:
    void start();
    std::function<void(QWidget *)> onModal();
    bool shown() const { return shown_; }
    double seconds() const { return seconds_; } // from start() to the first page painted
    int pages() const { return pages_; }
    int pagesPainted() const { return painted_; }

private:
    QElapsedTimer clock_;
    bool shown_ = false;
    double seconds_ = 0;
    int pages_ = 0, painted_ = 0;
};
