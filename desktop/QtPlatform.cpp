/*
 * Implements the platform layer with Qt widgets. Free factory functions (messageBox, textPrompt,
 * openFileChooser, saveFileChooser) build each dialog without running it. The QtPlatform methods
 * then run that dialog modally with exec and turn its result into a bool, a string or an optional.
 * Message boxes get a fixed title and English button texts, even after installChineseQtTexts has
 * translated Qt's own texts. Progress is a QProgressDialog behind the ProgressWindow interface,
 * while the clipboard, the clock and document opening go straight to Qt. The SaneScanner is
 * created with the platform and lives as long as it does.
 */
#include "desktop/QtPlatform.h"
#include "desktop/SaneScanner.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QInputDialog>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QPointer>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QTranslator>
#include <QUrl>

std::unique_ptr<QTranslator> installChineseQtTexts()
{
    auto translator = std::make_unique<QTranslator>();
    // If loading or installing fails, the result is nullptr and the unused translator is destroyed
    // on return.
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        || !QCoreApplication::installTranslator(translator.get()))
        return nullptr;
    return translator;
}

namespace {
// Message boxes carry the product's name; the windows show their own captions alone.
const QString kBoxTitle = QStringLiteral("门卫来访登记");

QMessageBox::Icon toQt(Platform::Icon icon)
{
    // Information, and any value the switch does not list, falls through to Information after it.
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

// "CSV 文件 (*.csv)" -> "csv": the extension a name typed without one gets.
QString extensionOf(const QString &filter)
{
    // The capture runs from the first "(*." up to a space or ")". So "图片 (*.png *.jpg)" gives
    // "png", while "All (*)" has no "(*." and gives an empty string, which adds no suffix.
    static const QRegularExpression pattern(QStringLiteral("\\(\\*\\.([^ )]+)"));
    const QRegularExpressionMatch match = pattern.match(filter);
    return match.hasMatch() ? match.captured(1) : QString();
}

class DialogProgress : public ProgressWindow {
public:
    DialogProgress(QWidget *parent, const QString &text, int maximum)
        : dialog_(text, QStringLiteral("取消"), 0, maximum, parent)
    {
        dialog_.setWindowTitle(QApplication::applicationDisplayName());
        dialog_.setWindowModality(Qt::WindowModal); // setValue then handles the Cancel button's events
        // It stays up at the end while the caller finishes (a workbook is zipped after its rows),
        // and is shown only once the task turns out to take a moment.
        dialog_.setAutoClose(false);
        dialog_.setAutoReset(false);
        // Together with setValue(0) below, this keeps quick tasks from flashing a window.
        dialog_.setMinimumDuration(300);
        dialog_.setMinimumWidth(320);
        dialog_.setValue(0);
    }
    bool advance(int done) override
    {
        dialog_.setValue(done);
        // The caller stops when this returns false, and a pressed Cancel stays recorded because
        // autoReset is off.
        return !dialog_.wasCanceled();
    }

private:
    QProgressDialog dialog_;
};
} // namespace

// The scanner is owned here, and the defaulted destructor frees it with the platform.
QtPlatform::QtPlatform() : scanner_(std::make_unique<SaneScanner>()) {}
QtPlatform::~QtPlatform() = default;

std::unique_ptr<QMessageBox> messageBox(QWidget *parent, QMessageBox::Icon icon, const QString &text, QMessageBox::StandardButtons buttons)
{
    // Work that names no window (the audit trail) tells its failure over the active one.
    auto box = std::make_unique<QMessageBox>(icon, kBoxTitle, text, buttons, parent ? parent : QApplication::activeWindow());
    // The written boxes' buttons are Yes, Cancel and OK, which their texts name ("Yes确定 Cancle取消"):
    // they stay so when Qt's own texts are Chinese.
    const std::pair<QMessageBox::StandardButton, const char *> written[] = {
        {QMessageBox::Yes, "&Yes"}, {QMessageBox::Cancel, "Cancel"}, {QMessageBox::Ok, "OK"}};
    // button() returns null for a button the box was not given, so that entry is skipped. A
    // Yes|Cancel box relabels two buttons, an OK box one.
    for (const auto &[which, text] : written)
        if (QAbstractButton *b = box->button(which))
            b->setText(QString::fromLatin1(text));
    return box;
}

std::unique_ptr<QInputDialog> textPrompt(QWidget *parent, const QString &caption, const QString &label, const QString &defaultText)
{
    auto dialog = std::make_unique<QInputDialog>(parent);
    dialog->setWindowTitle(caption);
    dialog->setLabelText(label);
    dialog->setTextValue(defaultText);
    dialog->setOkButtonText(QStringLiteral("OK"));
    dialog->setCancelButtonText(QStringLiteral("Cancel"));
    return dialog;
}

void QtPlatform::message(QWidget *parent, const QString &text, Icon icon, Button button)
{
    // Button::Yes gives a lone Yes button; every other Button value gives OK.
    messageBox(parent, toQt(icon), text, button == Button::Yes ? QMessageBox::Yes : QMessageBox::Ok)->exec();
}

bool QtPlatform::confirm(QWidget *parent, const QString &text, Icon icon)
{
    const std::unique_ptr<QMessageBox> box = messageBox(parent, toQt(icon), text, QMessageBox::Yes | QMessageBox::Cancel);
    // With Cancel as the default, Enter does not confirm, and Escape or closing the box does not
    // give Yes either. Only an explicit Yes returns true.
    box->setDefaultButton(QMessageBox::Cancel);
    return box->exec() == QMessageBox::Yes;
}

void QtPlatform::errorBox(QWidget *parent, const QString &text) { messageBox(parent, QMessageBox::Critical, text, QMessageBox::Ok)->exec(); }

QString QtPlatform::prompt(QWidget *parent, const QString &caption, const QString &label, const QString &defaultText)
{
    const std::unique_ptr<QInputDialog> dialog = textPrompt(parent, caption, label, defaultText);
    // A cancelled prompt returns the default text, so the caller sees it the same as accepting the
    // default unchanged.
    return dialog->exec() == QDialog::Accepted ? dialog->textValue() : defaultText;
}

std::unique_ptr<QFileDialog> openFileChooser(QWidget *parent, const QString &title, const QString &initialDir,
                                             const QStringList &filters, const QString &fileName)
{
    // QFileDialog never changes the process's working directory.
    auto dialog = std::make_unique<QFileDialog>(parent, title, initialDir);
    dialog->setNameFilters(filters);
    // ExistingFile lets the dialog accept only the name of a file that exists.
    dialog->setFileMode(QFileDialog::ExistingFile);
    if (!fileName.isEmpty())
        dialog->selectFile(fileName);
    return dialog;
}

std::unique_ptr<QFileDialog> saveFileChooser(QWidget *parent, const QString &title, const QString &initialDir,
                                             const QStringList &filters, const QString &fileName)
{
    auto dialog = std::make_unique<QFileDialog>(parent, title, initialDir);
    QFileDialog *d = dialog.get();
    d->setNameFilters(filters);
    d->setAcceptMode(QFileDialog::AcceptSave);
    d->setFileMode(QFileDialog::AnyFile);
    // The dialog completes the name before it asks about overwriting, so the question is asked
    // about the file that will really be written.
    const auto takeExtensionOf = [d](const QString &filter) { d->setDefaultSuffix(extensionOf(filter)); };
    // The suffix follows the filter the user picks. For filters {"CSV 文件 (*.csv)", "Excel
    // (*.xlsx)"}, it starts as csv and becomes xlsx on switching.
    QObject::connect(d, &QFileDialog::filterSelected, d, takeExtensionOf);
    // With no filters there is no default suffix, and the name is written as typed.
    if (!filters.isEmpty())
        takeExtensionOf(filters.constFirst());
    if (!fileName.isEmpty())
        d->selectFile(fileName);
    return dialog;
}

std::optional<QString> QtPlatform::choosePicture(QWidget *parent, const QString &title, const QString &initialDir,
                                                 const QStringList &filters, const QString &fileName)
{
    const std::unique_ptr<QFileDialog> dialog = openFileChooser(parent, title, initialDir, filters, fileName);
    // A rejected dialog or an empty selection both mean no file.
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return std::nullopt;
    return dialog->selectedFiles().constFirst();
}

std::optional<SaveChoice> QtPlatform::chooseSaveFile(QWidget *parent, const QString &title, const QString &initialDir,
                                                     const QStringList &filters, const QString &fileName)
{
    const std::unique_ptr<QFileDialog> dialog = saveFileChooser(parent, title, initialDir, filters, fileName);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return std::nullopt;
    // indexOf gives -1 when the selected filter text matches none of those passed, and max clamps
    // that to 0. With no filters at all, the index is 0.
    return SaveChoice{dialog->selectedFiles().constFirst(), std::max(0, int(filters.indexOf(dialog->selectedNameFilter())))};
}

std::unique_ptr<ProgressWindow> QtPlatform::showProgress(QWidget *parent, const QString &text, int maximum)
{
    return std::make_unique<DialogProgress>(parent, text, maximum);
}

// The picture chooser is an existing-file chooser already.
std::optional<QString> QtPlatform::chooseOpenFile(QWidget *parent, const QString &title, const QString &initialDir,
                                                  const QStringList &filters)
{
    // An empty file name leaves nothing preselected in the chooser.
    return choosePicture(parent, title, initialDir, filters, QString());
}

bool QtPlatform::printerSetup(QWidget *parent, QPrinter &printer)
{
    // The dialog applies the user's settings to the given printer when it is accepted. The return
    // value tells the caller whether that happened.
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(QStringLiteral("打印机设置"));
    return dialog.exec() == QDialog::Accepted;
}

void QtPlatform::showModal(QWidget *window)
{
    // A QDialog runs its own modal loop through exec.
    if (auto *dialog = qobject_cast<QDialog *>(window)) {
        dialog->exec();
        return;
    }
    // A plain widget shown application-modal; wait until it is hidden or destroyed.
    QPointer<QWidget> guard(window);
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
    QEventLoop loop;
    // The QPointer turns null if the widget is destroyed, so the loop ends on hiding or deletion
    // alike. WaitForMoreEvents blocks between events rather than spinning.
    while (guard && guard->isVisible())
        loop.processEvents(QEventLoop::WaitForMoreEvents);
}

void QtPlatform::setClipboardImage(const QImage &image) { QApplication::clipboard()->setImage(image); }

// When the clipboard holds no image, Qt returns a null QImage.
QImage QtPlatform::clipboardImage() { return QApplication::clipboard()->image(); }

QDateTime QtPlatform::now() { return QDateTime::currentDateTime(); }

// Returns false when the desktop has nothing that opens the file.
bool QtPlatform::openDocument(const QString &path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

Scanner &QtPlatform::scanner() { return *scanner_; }
