#pragma once
// Reading ID cards for the desk, off the user-interface thread: one worker thread loads the reader
// once (about a second, started after sign-in) and then reads one picture at a time. A picture
// asked for while the reader still loads waits for it. The answers come back as signals on the
// thread that owns this object. Destroying it abandons the read in flight and joins the worker.
#include "idcard/CardReader.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class CardRecognition : public QObject {
    Q_OBJECT
public:
    // Reads one picture; returns early once `abandon` is true.
    using Read = std::function<idcard::CardReading(const QImage &picture, const std::atomic_bool *abandon)>;
    // Makes a reader; runs on the worker thread and throws when the reader cannot be made.
    using Load = std::function<Read()>;

    // The reader of idcard/: its models loaded from the Tesseract data installed.
    static Load installedReader();

    explicit CardRecognition(Load load = installedReader(), std::function<QString()> missingPackage = &idcard::CardReader::missingPackage,
                             QObject *parent = nullptr);
    ~CardRecognition() override;
    CardRecognition(const CardRecognition &) = delete;
    CardRecognition &operator=(const CardRecognition &) = delete;

    // Another reader (tests); only before start().
    void setReader(Load load, std::function<QString()> missingPackage);

    // Empty when reading can work here; else the Debian package that is missing.
    QString missingPackage() const { return missingPackage_ ? missingPackage_() : QString(); }

    // Starts loading the reader on the worker thread; later calls do nothing. Nothing loads
    // while the recognition data is missing.
    void start();
    bool started() const { return worker_.joinable(); }
    bool ready() const { return state_ == State::Ready; }
    bool loading() const { return state_ == State::Loading; }
    // Why the reader could not be loaded; empty while it loads or works.
    QString loadError() const { return loadError_; }

    // Reads `picture` once the reader is loaded (starting it if need be); a read asked for
    // meanwhile replaces one still waiting. The answer's number; 0 when nothing will be read
    // (the data is missing or the reader failed to load: loadError() says why).
    int request(const QImage &picture);
    // The read asked for last: given up, whether waiting or running. No answer comes for it.
    void abandon();
    // Whether a read is waiting or running.
    bool busy() const { return pendingAnswer_ != 0; }

signals:
    void readerReady();
    void readerFailed(const QString &why);
    void cardRead(int number, const idcard::CardReading &reading);

private:
    enum class State { Idle, Loading, Ready, Failed };
    void run();
    void loaded(const QString &error);
    void answered(int number, const idcard::CardReading &reading);

    Load load_;
    std::function<QString()> missingPackage_;
    // The user-interface thread's view.
    State state_ = State::Idle;
    QString loadError_;
    int lastNumber_ = 0;
    int pendingAnswer_ = 0; // the read whose answer the desk waits for; 0 none

    // Shared with the worker, under mutex_.
    std::mutex mutex_;
    std::condition_variable wake_;
    struct Job {
        int number = 0;
        QImage picture;
    };
    std::optional<Job> waiting_;
    bool stopping_ = false;
    int running_ = 0; // the number of the read in progress; 0 none
    std::atomic_bool abandonRunning_{false};
    std::thread worker_;
};
