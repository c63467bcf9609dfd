#pragma once
// The visitor's ID picture at the registration window: chosen from ./pictmp or scanned there, shown
// beside the entry form and enlarged in the viewer; at saving, copied into syspic under its
// stored name, the original leaving pictmp only once the visit's row is stored.
#include "data/PictureStore.h"

#include <QImage>
#include <QString>
#include <optional>

class Platform;
class QLabel;
class QWidget;

class IdPictures {
public:
    // `shownIn` shows the picture of the visitor being entered; `owner` parents the dialogs.
    IdPictures(Platform &platform, QWidget &owner, QLabel &shownIn);

    // The picture chooser, opening in ./pictmp on `fileName`; the chosen path or nothing.
    std::optional<QString> choose(const QString &fileName);
    // "选择证件图片": the chosen picture is the visitor's, shown when it can be read; true when one was chosen.
    bool chooseForVisitor();
    // "扫描证件图片": the scanning program puts its picture in pictmp; the file it wrote, if any.
    std::optional<QString> scan();
    // "证件图片放大显示".
    void enlarge();
    // A new visitor: no picture.
    void clear();
    // The visitor being entered has no chosen picture any more; what is shown stays.
    void forgetChosen() { file_.clear(); }

    const QString &file() const { return file_; } // full path, empty when none was chosen
    // The name an entry records: the chosen file's name, or nothing.
    QString entryName() const;
    QImage shown() const { return shown_; }

    // Saving: the waiting picture `name` copied into syspic; its stored name.
    QString fileForSaving(const QString &name, qint64 seedSeconds);
    // The visit was not stored: the copy goes again.
    void undoFiling();
    // The visit is stored: the original leaves pictmp.
    void finishFiling(const QString &name);

private:
    void show(const QImage &picture);

    Platform &platform_;
    QWidget &owner_;
    QLabel &shownIn_;
    QString file_;
    QImage shown_;
    pictures::FiledPicture filing_; // the copy made for the save under way
};
