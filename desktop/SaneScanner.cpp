#include "desktop/SaneScanner.h"
#include "platform/PrivateFiles.h"
#include "platform/ScanProtocol.h"

#include <QByteArrayView>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProgressDialog>
#include <QTimer>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

const char *const kScanDir = "pictmp";
const char *const kProgramName = "gatedesk-scan";
// After its last record the scanning program closes the device; one that hangs doing so is ended.
constexpr std::chrono::seconds kClosingTime(5);

struct Frame {
    scanproto::Parameters params{};
    QByteArray data;
    int lines() const
    {
        // Hand scanners report -1 lines; a short read yields fewer lines than announced.
        const int received = params.bytesPerLine > 0 ? int(data.size() / params.bytesPerLine) : 0;
        return params.lines >= 0 ? std::min(params.lines, received) : received;
    }
    // Bytes the frame announced, or -1 when it did not say (a hand scanner).
    qint64 expected() const { return params.lines > 0 ? qint64(params.lines) * params.bytesPerLine : -1; }
};

// One sample scaled to 8 bits. In a 1-bit grey frame (line art) a set bit is black; in colour
// bands a set bit is full intensity. 16-bit samples are in host byte order.
int sample(const uchar *row, int index, int depth, bool lineArt)
{
    switch (depth) {
    case 1: {
        const bool bit = (row[index / 8] >> (7 - index % 8)) & 1;
        return bit == lineArt ? 0 : 255;
    }
    case 8:
        return row[index];
    case 16: {
        quint16 value;
        std::memcpy(&value, row + 2 * index, sizeof value);
        return value >> 8;
    }
    default:
        throw std::runtime_error("unsupported scan depth " + std::to_string(depth));
    }
}

// The frame's lines hold the samples it announces: the scanning program is another process.
void checkLayout(const Frame &f)
{
    const int depth = f.params.depth;
    if (depth != 1 && depth != 8 && depth != 16)
        throw std::runtime_error("unsupported scan depth " + std::to_string(depth));
    const qint64 samples = qint64(std::max(f.params.pixelsPerLine, 0)) * (f.params.format == scanproto::Rgb ? 3 : 1);
    if (f.params.bytesPerLine < (samples * depth + 7) / 8)
        throw std::runtime_error("the scanner delivered lines shorter than announced");
}

QImage toImage(const std::vector<Frame> &frames)
{
    const Frame &first = frames.front();
    const int width = first.params.pixelsPerLine;
    int height = first.lines();
    for (const Frame &f : frames) {
        height = std::min(height, f.lines());
        checkLayout(f);
    }
    if (width <= 0 || height <= 0)
        throw std::runtime_error("the scanner delivered an empty picture");

    switch (first.params.format) {
    case scanproto::Gray: {
        QImage image(width, height, QImage::Format_Grayscale8);
        for (int y = 0; y < height; ++y) {
            const auto *in = reinterpret_cast<const uchar *>(first.data.constData()) + qsizetype(y) * first.params.bytesPerLine;
            uchar *out = image.scanLine(y);
            for (int x = 0; x < width; ++x)
                out[x] = uchar(sample(in, x, first.params.depth, true));
        }
        return image;
    }
    case scanproto::Rgb: {
        QImage image(width, height, QImage::Format_RGB888);
        for (int y = 0; y < height; ++y) {
            const auto *in = reinterpret_cast<const uchar *>(first.data.constData()) + qsizetype(y) * first.params.bytesPerLine;
            uchar *out = image.scanLine(y);
            for (int i = 0; i < width * 3; ++i)
                out[i] = uchar(sample(in, i, first.params.depth, false));
        }
        return image;
    }
    case scanproto::Red:
    case scanproto::Green:
    case scanproto::Blue: {
        // Three-pass scanners deliver one band per frame.
        QImage image(width, height, QImage::Format_RGB888);
        image.fill(Qt::black);
        for (const Frame &f : frames) {
            if (f.params.format < scanproto::Red || f.params.format > scanproto::Blue)
                throw std::runtime_error("the scanner mixed band and full frames");
            const int channel = f.params.format == scanproto::Red ? 0 : f.params.format == scanproto::Green ? 1 : 2;
            for (int y = 0; y < height; ++y) {
                const auto *in = reinterpret_cast<const uchar *>(f.data.constData()) + qsizetype(y) * f.params.bytesPerLine;
                uchar *out = image.scanLine(y);
                for (int x = 0; x < std::min(width, f.params.pixelsPerLine); ++x)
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
    explicit Progress(QWidget *parent)
    {
        if (!parent)
            return;
        dialog_ = std::make_unique<QProgressDialog>(QStringLiteral("正在扫描…"), QStringLiteral("取消"), 0, 0, parent);
        dialog_->setWindowTitle(QStringLiteral("扫描证件图片"));
        dialog_->setWindowModality(Qt::WindowModal);
        dialog_->setMinimumDuration(300);
        dialog_->setAutoClose(false);
        dialog_->setAutoReset(false);
        // Shown after the minimum duration even while the scanner has sent nothing yet.
        dialog_->setValue(0);
    }
    // total <= 0: unknown length, a busy indicator.
    void update(qint64 done, qint64 total)
    {
        if (!dialog_)
            return;
        if (total > 0) {
            dialog_->setMaximum(1000);
            dialog_->setValue(int(std::min<qint64>(1000, done * 1000 / total)));
        } else {
            dialog_->setMaximum(0);
            dialog_->setValue(0);
        }
    }
    bool cancelled() const { return dialog_ && dialog_->wasCanceled(); }
    bool visible() const { return dialog_ && dialog_->isVisible(); }

private:
    std::unique_ptr<QProgressDialog> dialog_;
};

// A name not yet used in the directory, created there empty and owner-only so that nobody else takes it.
std::unique_ptr<QFile> createFreeFile(const QDir &dir)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
    for (int counter = 0;; ++counter) {
        const QString name = QStringLiteral("SCAN%1%2.jpg").arg(stamp).arg(counter, 2, 10, QLatin1Char('0'));
        auto file = std::make_unique<QFile>(dir.filePath(name));
        if (privatefiles::openNew(*file))
            return file;
        if (!file->exists())
            throw std::runtime_error(QStringLiteral("Cannot create %1: %2").arg(file->fileName(), file->errorString()).toStdString());
    }
}

// The scanning program's records as they arrive, checked for order, and what they say.
class Received {
public:
    explicit Received(const QDir &dir) : dir_(dir) {}

    // Takes what arrived; throws when the stream is not the scanning program's.
    void feed(const QByteArray &bytes)
    {
        pending_.append(bytes);
        qsizetype at = 0;
        while (pending_.size() - at >= qsizetype(scanproto::kHeaderSize)) {
            const auto *header = reinterpret_cast<const unsigned char *>(pending_.constData() + at);
            const std::uint32_t length = scanproto::getUint32(header + 1);
            if (length > scanproto::kMaxPayload)
                garbled();
            if (pending_.size() - at < qsizetype(scanproto::kHeaderSize + length))
                break;
            take(char(header[0]), QByteArrayView(pending_.constData() + at + scanproto::kHeaderSize, length));
            at += qsizetype(scanproto::kHeaderSize + length);
        }
        pending_.remove(0, at);
    }

    // The last record's tag once it came (scanproto::kEnd, kNoDevice or kFailure), else 0.
    char ending() const { return ending_; }
    const QByteArray &failure() const { return failure_; }
    const std::vector<Frame> &frames() const { return frames_; }

private:
    [[noreturn]] static void garbled() { throw std::runtime_error("扫描程序送来的数据无法识别, 本次扫描没有完成"); }

    void take(char tag, QByteArrayView payload)
    {
        if (ending_)
            garbled();
        switch (tag) {
        case scanproto::kDevice:
            if (device_)
                garbled();
            device_ = true;
            // Checked once a device is found, so that "no scanner" is said without the folder too.
            if (!dir_.exists())
                throw std::runtime_error(QStringLiteral("The picture directory %1 does not exist").arg(dir_.path()).toStdString());
            break;
        case scanproto::kParameters:
            if (!device_ || payload.size() != qsizetype(4 * scanproto::kParameterCount))
                garbled();
            frames_.push_back({scanproto::decodeParameters(reinterpret_cast<const unsigned char *>(payload.data())), {}});
            break;
        case scanproto::kBytes:
            if (frames_.empty())
                garbled();
            frames_.back().data.append(payload);
            break;
        case scanproto::kEnd:
            if (frames_.empty() || !frames_.back().params.lastFrame)
                garbled();
            ending_ = tag;
            break;
        case scanproto::kNoDevice:
            if (device_)
                garbled();
            ending_ = tag;
            break;
        case scanproto::kFailure:
            failure_ = payload.toByteArray();
            ending_ = tag;
            break;
        default:
            garbled();
        }
    }

    const QDir &dir_;
    QByteArray pending_;
    bool device_ = false;
    std::vector<Frame> frames_;
    char ending_ = 0;
    QByteArray failure_;
};

// Why a scanning program that ended before its last record ended.
QString childEnding(const QProcess &child, const QByteArray &said)
{
    QString text = child.exitStatus() == QProcess::CrashExit
                       ? QStringLiteral("扫描程序意外终止, 本次扫描没有完成")
                       : QStringLiteral("扫描程序意外退出 (退出码 %1), 本次扫描没有完成").arg(child.exitCode());
    const QString detail = QString::fromLocal8Bit(said).trimmed();
    if (!detail.isEmpty())
        text += QStringLiteral(": ") + detail;
    return text;
}

} // namespace

QString findScanProgram(const QString &deskDir)
{
    const QString name = QString::fromLatin1(kProgramName);
    const QString candidates[] = {
        QDir(deskDir).filePath(name),
        QDir::cleanPath(QDir(deskDir).filePath(QStringLiteral(GATE_SCAN_DIR_FROM_BINDIR "/") + name)),
        QStringLiteral(GATE_SCAN_DIR_INSTALLED "/") + name,
    };
    for (const QString &path : candidates) {
        const QFileInfo info(path);
        if (info.isFile() && info.isExecutable())
            return path;
    }
    return {};
}

SaneScanner::SaneScanner(std::chrono::milliseconds noData) : noData_(noData) {}

SaneScanner::~SaneScanner() { endChild(); }

void SaneScanner::endChild()
{
    if (!child_)
        return;
    if (child_->state() != QProcess::NotRunning) {
        child_->kill();
        // A driver stuck in the kernel may outlive the kill for a while: the desk does not wait
        // for it (nor lets QProcess's destructor wait), the process object goes once it ends.
        if (!child_->waitForFinished(2000)) {
            QProcess *stuck = child_.release();
            QObject::connect(stuck, &QProcess::finished, stuck, &QObject::deleteLater);
            return;
        }
    }
    child_.reset();
}

int SaneScanner::StartScan(QWidget *parent)
{
    lastFile_.clear();
    endChild(); // the last scan's program, should it still be closing the device
    const QString program = program_.isEmpty() ? findScanProgram(QCoreApplication::applicationDirPath()) : program_;
    if (program.isEmpty())
        throw std::runtime_error(QStringLiteral("找不到扫描程序 %1, 请重新安装门卫来访登记").arg(QString::fromLatin1(kProgramName)).toStdString());

    const QDir dir(QString::fromLatin1(kScanDir));
    Progress progress(parent);
    Received received(dir);
    std::exception_ptr error;
    QByteArray said; // the end of the program's standard error, for a program that dies
    bool silent = false, exited = false, startFailed = false, moved = false; // set by the handlers below

    child_ = std::make_unique<QProcess>();
    QProcess &child = *child_;
    child.setProgram(program);
    child.setStandardInputFile(QProcess::nullDevice());
    QTimer silence;
    silence.setSingleShot(true);
    silence.setInterval(noData_);

    const auto readOutput = [&] {
        for (QByteArray bytes; !error && !(bytes = child.readAllStandardOutput()).isEmpty();) {
            silence.start();
            moved = true;
            try {
                received.feed(bytes);
            } catch (...) {
                error = std::current_exception();
            }
        }
    };
    // The connections end with this call; the program may outlive it while closing the device.
    QObject scope;
    QObject::connect(&silence, &QTimer::timeout, &scope, [&] { silent = true; });
    QObject::connect(&child, &QProcess::readyReadStandardOutput, &scope, readOutput);
    QObject::connect(&child, &QProcess::readyReadStandardError, &scope, [&] {
        said.append(child.readAllStandardError());
        if (said.size() > 4096)
            said = said.right(2048);
    });
    QObject::connect(&child, &QProcess::finished, &scope, [&] {
        readOutput();
        said.append(child.readAllStandardError());
        exited = true;
    });
    QObject::connect(&child, &QProcess::errorOccurred, &scope, [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            startFailed = true;
    });

    child.start();
    silence.start();
    // The desk keeps painting meanwhile. Until the progress window shows (and, being modal, keeps
    // the guard's clicks from the desk) input waits, as it did while scanning blocked the desk.
    QEventLoop loop;
    while (!received.ending() && !error && !progress.cancelled() && !silent && !exited && !startFailed) {
        loop.processEvents((progress.visible() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents) |
                           QEventLoop::WaitForMoreEvents);
        if (moved && !received.frames().empty()) {
            moved = false;
            const Frame &frame = received.frames().back();
            progress.update(frame.data.size(), frame.expected());
        }
    }
    silence.stop();

    if (error || progress.cancelled() || !received.ending()) {
        child.kill(); // reaped later; nothing is written
        if (error)
            std::rethrow_exception(error);
        if (progress.cancelled())
            return 1;
        if (silent)
            throw std::runtime_error(QStringLiteral("扫描仪 %1 秒没有送来数据, 已停止扫描")
                                         .arg((noData_.count() + 999) / 1000)
                                         .toStdString());
        if (startFailed)
            throw std::runtime_error(QStringLiteral("无法启动扫描程序 %1: %2").arg(program, child.errorString()).toStdString());
        throw std::runtime_error(childEnding(child, said).toStdString());
    }
    if (child.state() != QProcess::NotRunning)
        QTimer::singleShot(kClosingTime, &child, &QProcess::kill);

    if (received.ending() == scanproto::kNoDevice)
        return 0;
    if (received.ending() == scanproto::kFailure)
        throw std::runtime_error(received.failure().toStdString());

    const QImage image = toImage(received.frames());
    std::unique_ptr<QFile> file = createFreeFile(dir);
    if (!image.save(file.get(), "JPG", 90)) {
        file->remove();
        throw std::runtime_error(QStringLiteral("Cannot write the scan to %1").arg(file->fileName()).toStdString());
    }
    file->close();
    lastFile_ = file->fileName();
    return 1;
}
