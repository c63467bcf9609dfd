/*
 * Implements Platform on Qt widgets. Message boxes, prompts and choosers are built on the stack
 * and run modally with exec(). The scanner is a SaneScanner created once in the constructor and
 * handed out by reference.
 */
#include "platform/QtPlatform.h"
#include "platform/SaneScanner.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QPointer>

namespace {
// Message boxes carry the product's name; the windows show their own captions alone.
const QString kBoxTitle = QStringLiteral("门卫来访登记");

// Information and any value not listed fall through to the Information icon.
QMessageBox::Icon toQt(Platform::Icon icon)
{
    switch (icon) {
    case Platform::Icon::Warning:
        return QMessageBox::Warning;
    case Platform::Icon::Error:
        return QMessageBox::Critical;
    case Platform::Icon::None:
        return QMessageBox::NoIcon;
    case Platform::Icon::Information:
        break;
    }
    return QMessageBox::Information;
}
} // namespace

QtPlatform::QtPlatform() : scanner_(std::make_unique<SaneScanner>()) {}
QtPlatform::~QtPlatform() = default;

void QtPlatform::message(QWidget *parent, const QString &text, Icon icon, Button button)
{
    // Button::Yes shows a single Yes button instead of OK; the result is not read.
    QMessageBox box(toQt(icon), kBoxTitle, text,
                    button == Button::Yes ? QMessageBox::Yes : QMessageBox::Ok, parent);
    box.exec();
}

bool QtPlatform::confirm(QWidget *parent, const QString &text, Icon icon)
{
    QMessageBox box(toQt(icon), kBoxTitle, text, QMessageBox::Yes | QMessageBox::Cancel, parent);
    // Cancel is the default, so pressing Enter does not confirm.
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Yes;
}

void QtPlatform::errorBox(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Critical, kBoxTitle, text, QMessageBox::Ok, parent);
    box.exec();
}

QString QtPlatform::prompt(QWidget *parent, const QString &caption, const QString &label, const QString &defaultText)
{
    QInputDialog dialog(parent);
    dialog.setWindowTitle(caption);
    dialog.setLabelText(label);
    dialog.setTextValue(defaultText);
    // A cancelled prompt gives back defaultText unchanged, so callers cannot tell a cancel from
    // accepting the default.
    return dialog.exec() == QDialog::Accepted ? dialog.textValue() : defaultText;
}

std::optional<QString> QtPlatform::choosePicture(QWidget *parent, const QString &title, const QString &initialDir,
                                                 const QStringList &filters, const QString &fileName)
{
    // QFileDialog never changes the process's working directory.
    QFileDialog dialog(parent, title, initialDir);
    dialog.setNameFilters(filters);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (!fileName.isEmpty())
        dialog.selectFile(fileName);
    // In ExistingFile mode an accepted dialog has one file; the emptiness check still guards
    // constFirst().
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

std::optional<QString> QtPlatform::chooseSaveFile(QWidget *parent, const QString &title, const QString &initialDir,
                                                  const QStringList &filters, const QString &fileName)
{
    QFileDialog dialog(parent, title, initialDir);
    dialog.setNameFilters(filters);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile lets the user type a name that does not exist yet.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!fileName.isEmpty())
        dialog.selectFile(fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

// The picture chooser is an existing-file chooser already.
std::optional<QString> QtPlatform::chooseOpenFile(QWidget *parent, const QString &title, const QString &initialDir,
                                                  const QStringList &filters)
{
    return choosePicture(parent, title, initialDir, filters, QString());
}

bool QtPlatform::printerSetup(QWidget *parent, QPrinter &printer)
{
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(QStringLiteral("打印机设置"));
    return dialog.exec() == QDialog::Accepted;
}

void QtPlatform::showModal(QWidget *window)
{
    // A QDialog runs its own modal loop through exec().
    if (auto *dialog = qobject_cast<QDialog *>(window)) {
        dialog->exec();
        return;
    }
    // A plain widget shown application-modal; wait until it is hidden or destroyed.
    QPointer<QWidget> guard(window);
    // A plain widget has no exec(). It is made application-modal and shown, then events are
    // processed until it is hidden. The QPointer becomes null if the window is deleted while open,
    // which also ends the wait.
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
    QEventLoop loop;
    while (guard && guard->isVisible())
        loop.processEvents(QEventLoop::WaitForMoreEvents);
}

void QtPlatform::setClipboardImage(const QImage &image) { QApplication::clipboard()->setImage(image); }

QImage QtPlatform::clipboardImage() { return QApplication::clipboard()->image(); }

QDateTime QtPlatform::now() { return QDateTime::currentDateTime(); }

// Always the SaneScanner made in the constructor; it lives as long as this QtPlatform.
Scanner &QtPlatform::scanner() { return *scanner_; }
