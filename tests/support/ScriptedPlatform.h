#pragma once
// The platform layer for tests: records every message box, answers confirmations, prompts and
// choosers from queues, keeps a settable clock and a clipboard of its own, and runs a script
// for each modal window instead of a nested event loop.
#include "platform/Platform.h"

#include <QDateTime>
#include <deque>
#include <functional>
#include <vector>

struct ShownMessage {
    enum Kind { Message, Confirm, Error, Prompt } kind;
    QString text;
    QString caption; // prompts only
    Platform::Icon icon = Platform::Icon::Information;
    Platform::Button button = Platform::Button::Ok;
};

class ScriptedScanner : public Scanner {
public:
    void ScanTo(int destination) override { destination_ = destination; }
    int StartScan(QWidget *) override { return onScan ? onScan(destination_) : 0; }
    std::function<int(int destination)> onScan;

private:
    int destination_ = 0;
};

class ScriptedPlatform : public Platform {
public:
    void message(QWidget *parent, const QString &text, Icon icon, Button button) override;
    bool confirm(QWidget *parent, const QString &text, Icon icon) override;
    void errorBox(QWidget *parent, const QString &text) override;
    QString prompt(QWidget *parent, const QString &caption, const QString &label, const QString &defaultText) override;
    std::optional<QString> choosePicture(QWidget *parent, const QString &title, const QString &initialDir,
                                         const QStringList &filters, const QString &fileName) override;
    std::optional<SaveChoice> chooseSaveFile(QWidget *parent, const QString &title, const QString &initialDir,
                                             const QStringList &filters, const QString &fileName) override;
    std::unique_ptr<ProgressWindow> showProgress(QWidget *parent, const QString &text, int maximum) override;
    bool printerSetup(QWidget *parent, QPrinter &printer) override;
    std::optional<QString> chooseOpenFile(QWidget *parent, const QString &title, const QString &initialDir,
                                          const QStringList &filters) override;
    void showModal(QWidget *window) override;
    void setClipboardImage(const QImage &image) override { clipboard = image; }
    QImage clipboardImage() override { return clipboard; }
    QDateTime now() override
    {
        if (clockReads.empty())
            return clock;
        clock = clockReads.front();
        clockReads.pop_front();
        return clock;
    }
    Scanner &scanner() override { return scanner_; }
    bool openDocument(const QString &path) override
    {
        documentsOpened.push_back(path);
        return documentOpens;
    }

    // The texts of every box shown so far, in order (messages, confirmations and error boxes).
    QStringList texts() const;
    QString lastText() const { return shown.empty() ? QString() : shown.back().text; }
    void clearShown() { shown.clear(); }

    std::vector<ShownMessage> shown;
    std::deque<bool> confirmAnswers;                 // default when empty: Cancel
    std::deque<std::optional<QString>> promptAnswers; // nullopt = Cancel; default when empty: Cancel
    std::deque<std::optional<QString>> pictureAnswers; // default when empty: cancelled
    struct ChooserCall {
        QString title, initialDir, fileName;
        QStringList filters;
    };
    std::vector<ChooserCall> chooserCalls;
    std::deque<std::optional<QString>> saveAnswers; // the save chooser's; default when empty: cancelled
    std::deque<int> saveFilters;                    // the filter left selected with each answer; default 0
    std::vector<ChooserCall> saveCalls;
    std::deque<std::optional<QString>> openAnswers; // the open-file chooser's; default when empty: cancelled
    std::vector<ChooserCall> openCalls;
    struct ProgressShown {
        QString text;
        int maximum = 0;
        std::vector<int> advances;
        bool closed = false;
    };
    std::vector<ProgressShown> progressShown;
    std::optional<int> cancelProgressAt; // Cancel is "pressed" once a progress reaches this step
    std::function<bool(QPrinter &)> onPrinterSetup;     // default: cancelled
    std::function<void(QWidget *)> onModal;             // runs while the window is "shown"
    std::vector<QString> modalShown;                    // objectNames of windows shown modally
    std::vector<QString> documentsOpened;               // paths handed to openDocument, in order
    bool documentOpens = true;                          // what openDocument answers
    QImage clipboard;
    QDateTime clock{QDate(2026, 12, 12), QTime(9, 30, 0)};
    std::deque<QDateTime> clockReads; // successive readings; then the clock stays at the last
    ScriptedScanner scanner_;
};
