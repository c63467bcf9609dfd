#pragma once
// The picture viewer: an enlarged view of the ID picture, built fresh for each opening.
#include <QDialog>
#include <QImage>

class Platform;
class QLabel;

class TForm8 : public QDialog {
    Q_OBJECT
public:
    // Takes its picture from the clipboard; empty when the clipboard holds no picture.
    explicit TForm8(Platform &platform, QWidget *parent = nullptr);

    QLabel *Image1() const { return image1_; }
    // The picture Image1 shows (null when empty), at its own size.
    QImage picture() const { return picture_; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLabel *image1_ = nullptr;
    QImage picture_;
    bool outerSizeFitted_ = false;
};

// Enlarging: the shown picture (or nothing) goes onto the clipboard, replacing what it held, and a
// fresh viewer is shown modally and released afterwards.
void showPictureViewer(Platform &platform, QWidget *parent, const QImage &shown);
