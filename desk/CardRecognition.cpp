/*
 * Runs the card reader on a single worker thread and hands each result back to the owning thread
 * through queued calls. start() launches run(), which loads the reader once, reports the outcome
 * through loaded(), and then loops. Each pass takes the one waiting job under mutex_. request()
 * overwrites that job and raises abandonRunning_ so that an older read ends early. abandon() and
 * answered() use pendingAnswer_ to drop answers that are no longer wanted. The destructor sets
 * stopping_, wakes the worker and joins it.
 */
#include "desk/CardRecognition.h"

#include <memory>
#include <stdexcept>

// The reader is built inside the returned Load, so its construction runs on the worker thread. The
// shared_ptr captured by the Read keeps it alive for as long as that Read is held.
CardRecognition::Load CardRecognition::installedReader()
{
    return [] {
        auto reader = std::make_shared<idcard::CardReader>();
        return Read([reader](const QImage &picture, const std::atomic_bool *abandon) { return reader->read(picture, abandon); });
    };
}

CardRecognition::CardRecognition(Load load, std::function<QString()> missingPackage, QObject *parent)
    : QObject(parent), load_(std::move(load)), missingPackage_(std::move(missingPackage))
{
}

// Under the lock: stopping_ makes the worker's wait return and end, waiting_ is dropped so no
// queued job starts, and abandonRunning_ asks the read in progress to stop.
CardRecognition::~CardRecognition()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.reset();
        abandonRunning_ = true;
    }
    wake_.notify_all();
    // A read in flight returns early; a model still loading finishes loading first (about a second).
    if (worker_.joinable())
        worker_.join();
}

void CardRecognition::setReader(Load load, std::function<QString()> missingPackage)
{
    // run() reads load_ on the worker thread, so both functions are fixed once the thread exists.
    if (started())
        throw std::logic_error("the card reader is already loading");
    load_ = std::move(load);
    missingPackage_ = std::move(missingPackage);
}

void CardRecognition::start()
{
    // The worker stays joinable after run() returns, so a failed load is never retried. With a
    // package missing, state_ stays Idle.
    if (started() || !missingPackage().isEmpty())
        return;
    // The state is set before the thread starts, so request() sees Loading straight away.
    state_ = State::Loading;
    worker_ = std::thread([this] { run(); });
}

// Numbers start at 1 and only grow. Example: request A gets 1 and is running, then request B gets
// 2. B's job becomes the waiting one, A's abandon flag is raised, and pendingAnswer_ becomes 2, so
// only 2's answer passes answered().
int CardRecognition::request(const QImage &picture)
{
    start();
    // Idle here means the package is missing; Failed means the load failed.
    if (state_ != State::Loading && state_ != State::Ready)
        return 0;
    const int number = ++lastNumber_;
    {
        const std::lock_guard lock(mutex_);
        waiting_ = Job{number, picture};
        if (running_ != 0)
            abandonRunning_ = true; // the newer picture is the one wanted
    }
    wake_.notify_all();
    pendingAnswer_ = number;
    return number;
}

void CardRecognition::abandon()
{
    // Only the awaited read is given up. Clearing pendingAnswer_ also makes answered() drop a
    // result that is already queued.
    if (pendingAnswer_ == 0)
        return;
    {
        const std::lock_guard lock(mutex_);
        if (waiting_ && waiting_->number == pendingAnswer_)
            waiting_.reset();
        if (running_ == pendingAnswer_)
            abandonRunning_ = true;
    }
    pendingAnswer_ = 0;
}

// A load that throws or returns an empty Read is reported once and ends the thread without reading
// anything.
void CardRecognition::run()
{
    Read read;
    QString error;
    try {
        read = load_();
        if (!read)
            error = QStringLiteral("没有证件识别程序");
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    QMetaObject::invokeMethod(this, [this, error] { loaded(error); }, Qt::QueuedConnection);
    if (!error.isEmpty())
        return;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || waiting_; });
            if (stopping_)
                return;
            job = std::move(*waiting_);
            waiting_.reset();
            // Taking the job, recording its number and clearing the flag happen in one locked
            // step. A later request() or abandon() therefore knows which number is running.
            running_ = job.number;
            abandonRunning_ = false;
        }
        idcard::CardReading reading;
        try {
            reading = read(job.picture, &abandonRunning_);
        } catch (const std::exception &e) {
            // A reader exception becomes a reading that holds only its message, so the loop keeps
            // serving.
            reading = {};
            reading.error = QString::fromUtf8(e.what());
        }
        bool abandoned = false;
        {
            const std::lock_guard lock(mutex_);
            running_ = 0;
            // The flag is read after the read finishes: an abandoned read sends nothing, even if
            // it completed normally.
            abandoned = abandonRunning_;
        }
        if (!abandoned)
            QMetaObject::invokeMethod(this, [this, number = job.number, reading] { answered(number, reading); }, Qt::QueuedConnection);
    }
}

void CardRecognition::loaded(const QString &error)
{
    if (error.isEmpty()) {
        state_ = State::Ready;
        emit readerReady();
        return;
    }
    state_ = State::Failed;
    loadError_ = error;
    pendingAnswer_ = 0; // a waiting read will not come
    emit readerFailed(error);
}

void CardRecognition::answered(int number, const idcard::CardReading &reading)
{
    if (number != pendingAnswer_)
        return; // given up, or another picture asked for since
    pendingAnswer_ = 0;
    emit cardRead(number, reading);
}
