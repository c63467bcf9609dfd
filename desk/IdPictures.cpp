/*
 * Manages the visitor's ID picture at the registration window. A file is chosen or scanned into
 * the waiting folder, then shown in the label. file_ holds the chosen path and shown_ the
 * displayed image, kept apart so a path counts even when the image is unreadable. Saving runs
 * fileForSaving(), then either undoFiling() or finishFiling(); filing_ carries the copy between
 * those calls.
 */
#include "desk/IdPictures.h"

#include "desk/Unit8.h"
#include "platform/Picture.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QSet>

IdPictures::IdPictures(Platform &platform, QWidget &owner, QLabel &shownIn) : platform_(platform), owner_(owner), shownIn_(shownIn)
{
}

std::optional<QString> IdPictures::choose(const QString &fileName)
{
    static const QStringList filters{QStringLiteral("All (*.jpg *.bmp)"), QStringLiteral("JPEG Image File (*.jpg)"),
                                     QStringLiteral("Bitmaps (*.bmp)")};
    return platform_.choosePicture(&owner_, QStringLiteral("证件图片选择"), QDir::current().filePath(pictures::kWaitingDir), filters,
                                   fileName);
}

bool IdPictures::chooseForVisitor()
{
    const std::optional<QString> chosen = choose(QString());
    if (!chosen)
        return false;
    // The path counts even when the file cannot be shown.
    file_ = *chosen;
    show(loadPicture(*chosen));
    return true;
}

namespace {
QSet<QString> waitingFiles()
{
    const QStringList names = QDir(pictures::kWaitingDir).entryList(QDir::Files);
    return {names.begin(), names.end()};
}
} // namespace

std::optional<QString> IdPictures::scan()
{
    Scanner &scanner = platform_.scanner();
    scanner.ScanTo(2);
    // The scanner names its file itself: the new one is the file that was not there before.
    const QSet<QString> before = waitingFiles();
    if (scanner.StartScan(&owner_) == 0) {
        platform_.message(&owner_, QStringLiteral("扫描仪未安装 请安装扫描仪"));
        return std::nullopt;
    }
    // The first new name the listing yields is taken. If no file appeared, the scan gives nothing.
    for (const QString &name : waitingFiles())
        if (!before.contains(name))
            return QDir(pictures::kWaitingDir).filePath(name);
    return std::nullopt;
}

void IdPictures::enlarge() { showPictureViewer(platform_, &owner_, shown_); }

void IdPictures::clear()
{
    show(QImage());
    file_.clear();
}

// Only the file name is recorded, not its folder.
QString IdPictures::entryName() const { return file_.isEmpty() ? QString() : QFileInfo(file_).fileName(); }

void IdPictures::show(const QImage &picture)
{
    shown_ = picture;
    shownIn_.setPixmap(QPixmap::fromImage(picture));
    shownIn_.setVisible(!picture.isNull()); // the panel's caption shows while there is none
}

QString IdPictures::fileForSaving(const QString &name, qint64 seedSeconds)
{
    filing_ = {}; // a copy that fails leaves nothing to undo
    filing_ = pictures::copyToStore(name, seedSeconds);
    return filing_.storedName;
}

void IdPictures::undoFiling()
{
    // filing_ is reset after undoing or finishing, so the next save starts from an empty record.
    pictures::undoCopy(filing_);
    filing_ = {};
}

void IdPictures::finishFiling(const QString &name)
{
    pictures::removeWaiting(name, filing_);
    filing_ = {};
}
