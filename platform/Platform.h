#pragma once
// All the code knows of the desktop: message boxes, prompts, choosers, modal windows, the
// clipboard, the clock and the scanner. Windows are handed one Platform at construction;
// the desktop implementation is QtPlatform, tests use a scripted one.
#include <QDateTime>
#include <QImage>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QWidget;
class QDialog;
class QPrinter;

class Scanner {
public:
    virtual ~Scanner() = default;
    // 2: the next scan is written as a new JPEG file into ./pictmp.
    virtual void ScanTo(int destination) = 0;
    // 0 when no scanner is found; otherwise scans with the first one and returns non-zero.
    virtual int StartScan(QWidget *parent) = 0;
};

// The text of a confirmation: the question, a line break, four blanks and the names of its two buttons.
inline QString confirmationText(const QString &question) { return question + QStringLiteral("\n    Yes确定 Cancle取消"); }

// A long task's progress window with a Cancel button; closed when destroyed.
class ProgressWindow {
public:
    virtual ~ProgressWindow() = default;
    // Moves the bar to `done` of the maximum; false once Cancel has been pressed.
    virtual bool advance(int done) = 0;
};

// The save chooser's answer: the path, and which of the offered filters was left selected (two
// filters may share an extension, such as two encodings of one format).
struct SaveChoice {
    QString path;
    int filter = 0;
};

class Platform {
public:
    enum class Icon { None, Information, Warning, Error };
    enum class Button { Ok, Yes };

    virtual ~Platform() = default;

    // A message box with one button, OK unless told otherwise.
    virtual void message(QWidget *parent, const QString &text, Icon icon = Icon::Information, Button button = Button::Ok) = 0;
    // A message box with Yes and Cancel; true only for Yes.
    virtual bool confirm(QWidget *parent, const QString &text, Icon icon = Icon::Information) = 0;
    // The toolkit's standard error box, showing an error's own message.
    virtual void errorBox(QWidget *parent, const QString &text) = 0;
    // A small modal prompt: the edited text on OK, the default text on Cancel.
    virtual QString prompt(QWidget *parent, const QString &caption, const QString &label, const QString &defaultText) = 0;
    // The picture-file chooser; nothing when cancelled. Never changes the working directory.
    virtual std::optional<QString> choosePicture(QWidget *parent, const QString &title, const QString &initialDir,
                                                 const QStringList &filters, const QString &fileName) = 0;
    // A file chooser for a file to write; nothing when cancelled. It asks before an existing file is
    // chosen, and a name typed without an extension gets the selected filter's.
    virtual std::optional<SaveChoice> chooseSaveFile(QWidget *parent, const QString &title, const QString &initialDir,
                                                     const QStringList &filters, const QString &fileName) = 0;
    // A progress window over `parent` for a task of `maximum` steps.
    virtual std::unique_ptr<ProgressWindow> showProgress(QWidget *parent, const QString &text, int maximum) = 0;
    // The printer set-up dialog for the given printer; true when confirmed.
    virtual bool printerSetup(QWidget *parent, QPrinter &printer) = 0;
    // A chooser for an existing file to read; nothing when cancelled.
    virtual std::optional<QString> chooseOpenFile(QWidget *parent, const QString &title, const QString &initialDir,
                                                  const QStringList &filters) = 0;
    // Shows a window modally and returns when it is closed.
    virtual void showModal(QWidget *window) = 0;
    virtual void setClipboardImage(const QImage &image) = 0;
    virtual QImage clipboardImage() = 0;
    virtual QDateTime now() = 0;
    virtual Scanner &scanner() = 0;
    // Opens a local file (the guide) in the desktop's viewer for its type; false when none took it.
    virtual bool openDocument(const QString &path) = 0;
};
