#include "model/Export.h"

#include "data/CsvText.h"
#include "platform/Gbk.h"
#include "platform/LineBreaks.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>
#include <xlsxwriter.h>

namespace exporting {

namespace {

[[noreturn]] void fail(const QString &path, const QString &reason)
{
    throw std::runtime_error(QStringLiteral("无法写入文件“%1”: %2").arg(QDir::toNativeSeparators(path), reason).toStdString());
}

// Why a file cannot be written at `target`, said as the one who chose the place can act on it;
// the system's own words only when none of the usual causes holds.
QString placeProblem(const QString &target, const QString &systemText)
{
    const QFileInfo file(target);
    const QFileInfo folder(file.absolutePath());
    const QString folderName = QDir::toNativeSeparators(folder.absoluteFilePath());
    if (!folder.exists())
        return QStringLiteral("文件夹“%1”不存在").arg(folderName);
    if (!folder.isDir())
        return QStringLiteral("“%1”不是文件夹").arg(folderName);
    if (file.isDir())
        return QStringLiteral("已有同名的文件夹");
    if (!folder.isWritable())
        return QStringLiteral("没有在文件夹“%1”中写入的权限").arg(folderName);
    const QStorageInfo disk(folder.absoluteFilePath());
    if (disk.isValid() && disk.isReadOnly())
        return QStringLiteral("文件夹“%1”所在的磁盘只读").arg(folderName);
    if (disk.isValid() && disk.bytesAvailable() == 0)
        return QStringLiteral("磁盘空间已满");
    return QStringLiteral("系统报告错误（%1）").arg(systemText);
}

// A file made under a temporary name in the target's directory (owner-only, as it holds personal
// data) and renamed over the target by commit() alone: a cancel, a failure or a crash before that
// leaves the target as it was.
class StagedFile {
public:
    explicit StagedFile(const QString &target)
        : target_(target), temp_(QFileInfo(target).dir().filePath(QStringLiteral(".%1.XXXXXX").arg(QFileInfo(target).fileName())))
    {
        if (!temp_.open())
            fail(target_, placeProblem(target_, temp_.errorString()));
    }
    QFile &file() { return temp_; }
    QString tempPath() const { return temp_.fileName(); }

    void commit()
    {
        if (temp_.isOpen()) {
            if (!temp_.flush())
                fail(target_, placeProblem(target_, temp_.errorString()));
            temp_.close();
        }
        // Replaces an existing target in one step, on Windows too (std::filesystem::rename).
        std::error_code error;
        std::filesystem::rename(std::filesystem::path(tempPath().toStdU16String()),
                                std::filesystem::path(target_.toStdU16String()), error);
        if (error)
            fail(target_, placeProblem(target_, QString::fromLocal8Bit(error.message())));
        temp_.setAutoRemove(false);
    }

private:
    QString target_;
    QTemporaryFile temp_; // removed on destruction unless committed
};

// Drives a writer over the rows: the header first, then each row, progress every few rows and
// once at the end; false when cancelled.
template <class Writer>
bool writeRows(Writer &writer, const Sheet &sheet, RowSource &rows, const ProgressFn &progress, Outcome &outcome)
{
    writer.row(sheet.header, true);
    QStringList row;
    while (rows.next(row)) {
        for (QString &value : row)
            if (value.contains(QLatin1Char('\r')))
                value = linebreaks::fromCrlf(value);
        writer.row(row, false);
        ++outcome.rows;
        if (progress && outcome.rows % kProgressStep == 0 && !progress(outcome.rows))
            return false;
    }
    return !progress || progress(outcome.rows);
}

// ---- CSV ----

bool needsQuotes(QStringView value)
{
    for (const QChar c : value)
        if (c == QLatin1Char(',') || c == QLatin1Char('"') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            return true;
    return false;
}

// RFC 4180: a field with a comma, a quote or a line break is quoted and its quotes doubled.
void appendField(QString &line, const QString &value)
{
    if (!needsQuotes(value)) {
        line += value;
        return;
    }
    line += QLatin1Char('"');
    for (const QChar c : value) {
        if (c == QLatin1Char('"'))
            line += QLatin1Char('"');
        line += c;
    }
    line += QLatin1Char('"');
}

class CsvWriter {
public:
    CsvWriter(QFile &file, bool gbk, int &lossyValues)
        : file_(file), lossy_(lossyValues), utf8_(QStringConverter::Utf8, QStringConverter::Flag::Stateless)
    {
        if (gbk)
            gbk_.emplace();
        else
            buffer_ = QByteArray("\xEF\xBB\xBF"); // without it Excel reads UTF-8 as the local code page
    }
    void row(const QStringList &values, bool /*header*/)
    {
        line_.resize(0); // keeps its room for the next row
        for (qsizetype i = 0; i < values.size(); ++i) {
            if (i)
                line_ += QLatin1Char(',');
            appendField(line_, csvtext::inert(values[i]));
            if (gbk_) { // a value at a time, so that each one's losses are counted
                if (!gbk_->append(line_, buffer_))
                    ++lossy_;
                line_.resize(0);
            }
        }
        line_ += QStringLiteral("\r\n");
        if (gbk_)
            gbk_->append(line_, buffer_);
        else
            appendUtf8(line_);
        if (buffer_.size() >= kFlushAt)
            flush();
    }
    void flush()
    {
        if (file_.write(buffer_) != buffer_.size())
            fail(file_.fileName(), placeProblem(file_.fileName(), file_.errorString()));
        buffer_.resize(0);
    }

private:
    static constexpr qsizetype kFlushAt = 1 << 16;

    void appendUtf8(QStringView text)
    {
        const qsizetype start = buffer_.size();
        buffer_.resize(start + utf8_.requiredSpace(text.size()));
        buffer_.truncate(utf8_.appendToBuffer(buffer_.data() + start, text) - buffer_.constData());
    }

    QFile &file_;
    int &lossy_;
    QStringEncoder utf8_;
    std::optional<gbk::LossyEncoder> gbk_;
    QString line_;
    QByteArray buffer_;
};

Outcome writeCsv(StagedFile &staged, bool gbk, const Sheet &sheet, RowSource &rows, const ProgressFn &progress)
{
    Outcome outcome;
    CsvWriter writer(staged.file(), gbk, outcome.lossyValues);
    if (!writeRows(writer, sheet, rows, progress, outcome))
        return outcome;
    writer.flush();
    outcome.complete = true;
    return outcome;
}

// ---- Excel workbook ----

// The width a text takes in Excel's column units: a Chinese character is two, and a value with
// line breaks is as wide as its longest line.
int displayWidth(const QString &value)
{
    int widest = 0, line = 0;
    for (const QChar c : value) {
        if (c == QLatin1Char('\n')) {
            widest = std::max(widest, line);
            line = 0;
        } else {
            line += c.unicode() >= 0x1100 ? 2 : 1;
        }
    }
    return std::max(widest, line);
}

class XlsxWriter {
public:
    XlsxWriter(const QString &path, const QString &title) : path_(path)
    {
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE; // rows go to disk as written: a year of visits stays small
        book_ = workbook_new_opt(path.toUtf8().constData(), &options);
        if (!book_)
            fail(path_, QStringLiteral("工作簿无法创建"));
        sheet_ = workbook_add_worksheet(book_, title.toUtf8().constData());
        header_ = workbook_add_format(book_);
        format_set_bold(header_);
        format_set_num_format(header_, "@");
        // Every value is text, so document numbers, plates and serial numbers stay exactly as
        // stored instead of becoming numbers or dates.
        text_ = workbook_add_format(book_);
        format_set_num_format(text_, "@");
        wrapped_ = workbook_add_format(book_);
        format_set_num_format(wrapped_, "@");
        format_set_text_wrap(wrapped_);
        format_set_align(wrapped_, LXW_ALIGN_VERTICAL_TOP);
        if (!sheet_ || !header_ || !text_ || !wrapped_)
            fail(path_, QStringLiteral("工作簿无法创建"));
        worksheet_freeze_panes(sheet_, 1, 0);
    }
    ~XlsxWriter()
    {
        if (book_)
            lxw_workbook_free(book_); // cancelled or failed: nothing is written
    }
    XlsxWriter(const XlsxWriter &) = delete;
    XlsxWriter &operator=(const XlsxWriter &) = delete;

    void row(const QStringList &values, bool header)
    {
        widths_.resize(std::max(widths_.size(), std::size_t(values.size())), 0);
        for (qsizetype i = 0; i < values.size(); ++i) {
            const QString &value = values[i];
            lxw_format *format = header ? header_ : value.contains(QLatin1Char('\n')) ? wrapped_ : text_;
            check(worksheet_write_string(sheet_, row_, lxw_col_t(i), value.toUtf8().constData(), format));
            widths_[std::size_t(i)] = std::max(widths_[std::size_t(i)], displayWidth(value));
        }
        ++row_;
    }

    void close()
    {
        constexpr int kNarrowest = 6, kWidest = 60; // a long remark wraps instead of running on
        for (std::size_t i = 0; i < widths_.size(); ++i)
            check(worksheet_set_column(sheet_, lxw_col_t(i), lxw_col_t(i),
                                       std::clamp(widths_[i] + 2, kNarrowest, kWidest), nullptr));
        lxw_workbook *book = std::exchange(book_, nullptr);
        check(workbook_close(book)); // writes the file and frees the workbook
    }

private:
    void check(lxw_error error) const
    {
        if (error != LXW_NO_ERROR)
            fail(path_, placeProblem(path_, QString::fromUtf8(lxw_strerror(error))));
    }

    QString path_;
    lxw_workbook *book_ = nullptr;
    lxw_worksheet *sheet_ = nullptr;
    lxw_format *header_ = nullptr, *text_ = nullptr, *wrapped_ = nullptr;
    lxw_row_t row_ = 0;
    std::vector<int> widths_;
};

Outcome writeXlsx(StagedFile &staged, const Sheet &sheet, RowSource &rows, const ProgressFn &progress)
{
    // The library writes the file by name: it goes to the staged file's name, kept owner-only.
    staged.file().close();
    Outcome outcome;
    XlsxWriter writer(staged.tempPath(), sheet.title);
    if (!writeRows(writer, sheet, rows, progress, outcome))
        return outcome;
    writer.close();
    outcome.complete = true;
    return outcome;
}

} // namespace

Outcome write(Format format, const QString &path, const Sheet &sheet, RowSource &rows, const ProgressFn &progress)
{
    StagedFile staged(path);
    const Outcome outcome = format == Format::Xlsx ? writeXlsx(staged, sheet, rows, progress)
                                                   : writeCsv(staged, format == Format::CsvGbk, sheet, rows, progress);
    if (outcome.complete)
        staged.commit();
    return outcome;
}

} // namespace exporting
