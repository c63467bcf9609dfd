#pragma once
// The desktop implementation of the platform layer: Qt dialogs, the system clipboard,
// the system clock and the SANE scanner.
#include "platform/Platform.h"

#include <QMessageBox>
#include <memory>

class QFileDialog;
class QInputDialog;
class QTranslator;
class QWidget;

// Qt's own texts (the file choosers' buttons and labels, the print dialogs) in Chinese, for as long
// as the returned translator lives; nothing when Qt's translations are not installed.
std::unique_ptr<QTranslator> installChineseQtTexts();

// The message boxes and the text prompt the platform runs, made but not run. Their buttons keep
// the written English texts whatever language Qt's own texts are in.
std::unique_ptr<QMessageBox> messageBox(QWidget *parent, QMessageBox::Icon icon, const QString &text, QMessageBox::StandardButtons buttons);
std::unique_ptr<QInputDialog> textPrompt(QWidget *parent, const QString &caption, const QString &label, const QString &defaultText);

// The file choosers the platform runs, made but not run (their looks can be checked).
std::unique_ptr<QFileDialog> openFileChooser(QWidget *parent, const QString &title, const QString &initialDir,
                                             const QStringList &filters, const QString &fileName);
std::unique_ptr<QFileDialog> saveFileChooser(QWidget *parent, const QString &title, const QString &initialDir,
                                             const QStringList &filters, const QString &fileName);

class QtPlatform : public Platform {
public:
    QtPlatform();
    ~QtPlatform() override;

    void message(QWidget *parent, const QString &text, Icon icon, Button button) override;
    bool confirm(QWidget *parent, const QString &text, Icon icon) override;
    void errorBox(QWidget *parent, const QString &text) override;
    QString prompt(QWidget *parent, const QString &caption, const QString &label, const QString &defaultText) override;
    std::optional<SaveChoice> chooseSaveFile(QWidget *parent, const QString &title, const QString &initialDir,
                                             const QStringList &filters, const QString &fileName) override;
    std::unique_ptr<ProgressWindow> showProgress(QWidget *parent, const QString &text, int maximum) override;
    std::optional<QString> choosePicture(QWidget *parent, const QString &title, const QString &initialDir,
                                         const QStringList &filters, const QString &fileName) override;
    bool printerSetup(QWidget *parent, QPrinter &printer) override;
    std::optional<QString> chooseOpenFile(QWidget *parent, const QString &title, const QString &initialDir,
                                          const QStringList &filters) override;
    void showModal(QWidget *window) override;
    void setClipboardImage(const QImage &image) override;
    QImage clipboardImage() override;
    QDateTime now() override;
    Scanner &scanner() override;
    bool openDocument(const QString &path) override;

private:
    std::unique_ptr<Scanner> scanner_;
};
