/*
 * Scans one picture through SANE and saves it as a JPEG in ./pictmp. StartScan opens a
 * SaneSession, takes the first listed device and reads its frames into Frame buffers, while
 * Progress shows the amount read and polls Cancel. There is one frame, or one per colour band on
 * three-pass scanners. toImage then builds a QImage from the frames, and createFreeFile reserves
 * an owner-only file that receives the JPEG. Errors throw std::runtime_error with SANE's status
 * text; lastFile_ is set only after a successful write.
 */
#include "platform/SaneScanner.h"
#include "platform/PrivateFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QProgressDialog>
#include <cstring>
#include <memory>
#include <sane/sane.h>
#include <stdexcept>
#include <vector>

namespace {

const char *const kScanDir = "pictmp";

// sane_strstatus turns the status code into SANE's readable text for the exception.
[[noreturn]] void fail(SANE_Status status) { throw std::runtime_error(sane_strstatus(status)); }

// sane_init/sane_exit around one scan, so that a scanner plugged in later is found next time.
class SaneSession {
public:
    SaneSession()
    {
        SANE_Int version = 0;
        const SANE_Status status = sane_init(&version, nullptr);
        if (status != SANE_STATUS_GOOD)
            fail(status);
    }
    ~SaneSession() { sane_exit(); }
    SaneSession(const SaneSession &) = delete;
    SaneSession &operator=(const SaneSession &) = delete;
};

class SaneDevice {
public:
    // Opening by the device name from the device list; a failure throws before a handle exists, so
    // the destructor never runs on a null handle.
    explicit SaneDevice(const char *name)
    {
        const SANE_Status status = sane_open(name, &handle_);
        if (status != SANE_STATUS_GOOD)
            fail(status);
    }
    ~SaneDevice()
    {
        sane_cancel(handle_); // ends the scan, finished or not
        sane_close(handle_);
    }
    SaneDevice(const SaneDevice &) = delete;
    SaneDevice &operator=(const SaneDevice &) = delete;
    SANE_Handle handle() const { return handle_; }

private:
    SANE_Handle handle_ = nullptr;
};

// One frame's parameters as sane_get_parameters reported them, plus every byte read for it.
struct Frame {
    SANE_Parameters params{};
    QByteArray data;
    int lines() const
    {
        // Hand scanners report -1 lines; a short read yields fewer lines than announced.
        const int received = params.bytes_per_line > 0 ? int(data.size() / params.bytes_per_line) : 0;
        // Example: bytes_per_line 300 and 30000 bytes received give 100 whole lines; if 120 were
        // announced, 100 are used. A trailing partial line is ignored.
        return params.lines >= 0 ? std::min(params.lines, received) : received;
    }
};

// One sample scaled to 8 bits. In a 1-bit grey frame (line art) a set bit is black; in colour
// bands a set bit is full intensity. 16-bit samples are in host byte order.
int sample(const uchar *row, int index, int depth, bool lineArt)
{
    switch (depth) {
    case 1: {
        // Bits are packed most significant first: pixel 9 is bit 6 of byte 1.
        const bool bit = (row[index / 8] >> (7 - index % 8)) & 1;
        // With lineArt a set bit gives 0 (black); without it a set bit gives 255.
        return bit == lineArt ? 0 : 255;
    }
    case 8:
        return row[index];
    case 16: {
        quint16 value;
        std::memcpy(&value, row + 2 * index, sizeof value);
        // Keeps the high byte: 0xABCD becomes 0xAB.
        return value >> 8;
    }
    default:
        throw std::runtime_error("unsupported scan depth " + std::to_string(depth));
    }
}

// Frame data is read row by row at each frame's own bytes_per_line, so padding at line ends is
// skipped.
QImage toImage(const std::vector<Frame> &frames)
{
    const Frame &first = frames.front();
    const int width = first.params.pixels_per_line;
    // The height is the fewest whole lines any frame delivered, so every row read exists in every
    // frame.
    int height = first.lines();
    for (const Frame &f : frames)
        height = std::min(height, f.lines());
    if (width <= 0 || height <= 0)
        throw std::runtime_error("the scanner delivered an empty picture");

    switch (first.params.format) {
    case SANE_FRAME_GRAY: {
        QImage image(width, height, QImage::Format_Grayscale8);
        for (int y = 0; y < height; ++y) {
            const auto *in = reinterpret_cast<const uchar *>(first.data.constData()) + qsizetype(y) * first.params.bytes_per_line;
            uchar *out = image.scanLine(y);
            for (int x = 0; x < width; ++x)
                out[x] = uchar(sample(in, x, first.params.depth, true));
        }
        return image;
    }
    case SANE_FRAME_RGB: {
        QImage image(width, height, QImage::Format_RGB888);
        for (int y = 0; y < height; ++y) {
            const auto *in = reinterpret_cast<const uchar *>(first.data.constData()) + qsizetype(y) * first.params.bytes_per_line;
            uchar *out = image.scanLine(y);
            // RGB frames interleave R, G, B samples, so index i runs over width * 3 samples in
            // each row.
            for (int i = 0; i < width * 3; ++i)
                out[i] = uchar(sample(in, i, first.params.depth, false));
        }
        return image;
    }
    case SANE_FRAME_RED:
    case SANE_FRAME_GREEN:
    case SANE_FRAME_BLUE: {
        // Three-pass scanners deliver one band per frame.
        QImage image(width, height, QImage::Format_RGB888);
        // The image starts black, so a band that never arrives stays 0 in its channel.
        image.fill(Qt::black);
        for (const Frame &f : frames) {
            if (f.params.format < SANE_FRAME_RED || f.params.format > SANE_FRAME_BLUE)
                throw std::runtime_error("the scanner mixed band and full frames");
            const int channel = f.params.format == SANE_FRAME_RED ? 0 : f.params.format == SANE_FRAME_GREEN ? 1 : 2;
            for (int y = 0; y < height; ++y) {
                const auto *in = reinterpret_cast<const uchar *>(f.data.constData()) + qsizetype(y) * f.params.bytes_per_line;
                uchar *out = image.scanLine(y);
                // A band frame narrower than the first only fills its own width; the rest keeps
                // the black fill.
                for (int x = 0; x < std::min(width, f.params.pixels_per_line); ++x)
                    out[x * 3 + channel] = uchar(sample(in, x, f.params.depth, false));
            }
        }
        return image;
    }
    default:
        throw std::runtime_error("unsupported scan frame format " + std::to_string(int(first.params.format)));
    }
}

// Progress for the guard: a window-modal progress window over the desk, or nothing without a parent.
class Progress {
public:
    // Without a parent no dialog is made; update() and cancelled() then do nothing and report no
    // cancel.
    explicit Progress(QWidget *parent)
    {
        if (!parent)
            return;
        dialog_ = std::make_unique<QProgressDialog>(QStringLiteral("正在扫描…"), QStringLiteral("取消"), 0, 0, parent);
        dialog_->setWindowTitle(QStringLiteral("扫描证件图片"));
        dialog_->setWindowModality(Qt::WindowModal);
        // The dialog only appears if the scan lasts longer than 300 ms.
        dialog_->setMinimumDuration(300);
        // Auto close and auto reset are off, so reaching the maximum neither hides the dialog nor
        // clears its cancel state.
        dialog_->setAutoClose(false);
        dialog_->setAutoReset(false);
    }
    // total <= 0: unknown length, a busy indicator.
    void update(qint64 done, qint64 total)
    {
        if (!dialog_)
            return;
        // Progress is scaled to 0..1000: 250 of 1000 bytes shows 250. A maximum of 0 makes
        // QProgressDialog show a busy indicator.
        if (total > 0) {
            dialog_->setMaximum(1000);
            dialog_->setValue(int(std::min<qint64>(1000, done * 1000 / total)));
        } else {
            dialog_->setMaximum(0);
            dialog_->setValue(0);
        }
    }
    bool cancelled() const { return dialog_ && dialog_->wasCanceled(); }

private:
    std::unique_ptr<QProgressDialog> dialog_;
};

// A name not yet used in the directory, created there empty and owner-only so that nobody else takes it.
std::unique_ptr<QFile> createFreeFile(const QDir &dir)
{
    // Names look like SCAN followed by the 14-digit time stamp and a counter of at least two
    // digits, such as …00.jpg.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
    for (int counter = 0;; ++counter) {
        const QString name = QStringLiteral("SCAN%1%2.jpg").arg(stamp).arg(counter, 2, 10, QLatin1Char('0'));
        auto file = std::make_unique<QFile>(dir.filePath(name));
        // openNew refuses an existing file, so a taken name moves on to the next counter. A file
        // that is still absent after a failed open means it cannot be created, and that throws
        // instead of looping forever.
        if (privatefiles::openNew(*file))
            return file;
        if (!file->exists())
            throw std::runtime_error(QStringLiteral("Cannot create %1: %2").arg(file->fileName(), file->errorString()).toStdString());
    }
}

} // namespace

int SaneScanner::StartScan(QWidget *parent)
{
    // Cleared first, so a throw, a cancel or a missing device leaves lastFile() empty.
    lastFile_.clear();
    // Declared before the device, so the device is cancelled and closed before sane_exit runs; the
    // device list also stays valid while the session lives.
    SaneSession session;
    const SANE_Device **devices = nullptr;
    const SANE_Status listed = sane_get_devices(&devices, SANE_FALSE);
    if (listed != SANE_STATUS_GOOD)
        fail(listed);
    // No scanner: return 0 before touching the directory or opening anything.
    if (!devices || !devices[0])
        return 0;

    const QDir dir(QString::fromLatin1(kScanDir));
    // The directory is checked before the device is opened, so a missing folder fails without
    // starting a scan.
    if (!dir.exists())
        throw std::runtime_error(QStringLiteral("The picture directory %1 does not exist").arg(dir.path()).toStdString());

    SaneDevice device(devices[0]->name);
    Progress progress(parent);
    std::vector<Frame> frames;
    std::vector<SANE_Byte> buffer(64 * 1024);
    do {
        SANE_Status status = sane_start(device.handle());
        if (status != SANE_STATUS_GOOD)
            fail(status);
        Frame frame;
        status = sane_get_parameters(device.handle(), &frame.params);
        if (status != SANE_STATUS_GOOD)
            fail(status);
        // -1 when the number of lines is unknown, which puts the progress window into its busy
        // form.
        const qint64 expected = frame.params.lines > 0 ? qint64(frame.params.lines) * frame.params.bytes_per_line : -1;
        for (;;) {
            SANE_Int length = 0;
            // Each read gets at most 64 KiB; SANE_STATUS_EOF marks the end of this frame, not of
            // the scan.
            status = sane_read(device.handle(), buffer.data(), SANE_Int(buffer.size()), &length);
            if (status == SANE_STATUS_EOF)
                break;
            if (status != SANE_STATUS_GOOD)
                fail(status);
            frame.data.append(reinterpret_cast<const char *>(buffer.data()), length);
            progress.update(frame.data.size(), expected);
            if (progress.cancelled())
                return 1; // the device's destructor cancels the scan; nothing is written
        }
        frames.push_back(std::move(frame));
    } while (!frames.back().params.last_frame);

    const QImage image = toImage(frames);
    // The file is reserved only after the picture has been built, so a failed conversion leaves no
    // empty file behind.
    std::unique_ptr<QFile> file = createFreeFile(dir);
    // The JPEG is written at quality 90 into the already open owner-only file; a failed write
    // removes the file.
    if (!image.save(file.get(), "JPG", 90)) {
        file->remove();
        throw std::runtime_error(QStringLiteral("Cannot write the scan to %1").arg(file->fileName()).toStdString());
    }
    file->close();
    lastFile_ = file->fileName();
    return 1;
}
