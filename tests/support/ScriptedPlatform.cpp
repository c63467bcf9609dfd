/*
 * Each dialog call appends what was asked to a public log and pops its reply from the front of a
 * queue. When the queue is empty it falls back to a cancel-like default. Progress windows write
 * their advances and their closing into progressShown. Modal windows are shown, handed to onModal,
 * then closed, with no event loop.
 */
#include "ScriptedPlatform.h"

#include <QWidget>

void ScriptedPlatform::message(QWidget *, const QString &text, Icon icon, Button button)
{
    shown.push_back({ShownMessage::Message, text, {}, icon, button});
}

bool ScriptedPlatform::confirm(QWidget *, const QString &text, Icon icon)
{
    shown.push_back({ShownMessage::Confirm, text, {}, icon});
    // An empty queue answers false, the same as Cancel.
    if (confirmAnswers.empty())
        return false;
    const bool answer = confirmAnswers.front();
    confirmAnswers.pop_front();
    return answer;
}

void ScriptedPlatform::errorBox(QWidget *, const QString &text) { shown.push_back({ShownMessage::Error, text, {}}); }

QString ScriptedPlatform::prompt(QWidget *, const QString &caption, const QString &label, const QString &defaultText)
{
    shown.push_back({ShownMessage::Prompt, label, caption});
    if (promptAnswers.empty())
        return defaultText;
    // A queued nullopt also falls back to defaultText.
    const std::optional<QString> answer = promptAnswers.front();
    promptAnswers.pop_front();
    return answer.value_or(defaultText);
}

std::optional<QString> ScriptedPlatform::choosePicture(QWidget *, const QString &title, const QString &initialDir,
                                                       const QStringList &filters, const QString &fileName)
{
    chooserCalls.push_back({title, initialDir, fileName, filters});
    if (pictureAnswers.empty())
        return std::nullopt;
    const std::optional<QString> answer = pictureAnswers.front();
    pictureAnswers.pop_front();
    return answer;
}

std::optional<SaveChoice> ScriptedPlatform::chooseSaveFile(QWidget *, const QString &title, const QString &initialDir,
                                                           const QStringList &filters, const QString &fileName)
{
    saveCalls.push_back({title, initialDir, fileName, filters});
    if (saveAnswers.empty())
        return std::nullopt;
    // An answer and a filter are popped together, so saveFilters stays aligned with saveAnswers. A
    // queued nullopt still consumes its filter before returning nullopt.
    const std::optional<QString> answer = saveAnswers.front();
    saveAnswers.pop_front();
    int filter = 0;
    if (!saveFilters.empty()) {
        filter = saveFilters.front();
        saveFilters.pop_front();
    }
    if (!answer)
        return std::nullopt;
    return SaveChoice{*answer, filter};
}

namespace {
class ScriptedProgress : public ProgressWindow {
public:
    // The window's entry is the one showProgress just pushed, hence size() - 1. An index is kept
    // rather than an element reference because later pushes may reallocate the vector. The
    // platform must outlive the window.
    ScriptedProgress(std::vector<ScriptedPlatform::ProgressShown> &log, std::optional<int> cancelAt)
        : log_(log), index_(log.size() - 1), cancelAt_(cancelAt)
    {
    }
    ~ScriptedProgress() override { log_[index_].closed = true; }
    bool advance(int done) override
    {
        log_[index_].advances.push_back(done);
        // With cancelAt_ at 5, advance(4) returns true, while advance(5) or any later step returns
        // false, meaning Cancel was pressed.
        return !(cancelAt_ && done >= *cancelAt_);
    }

private:
    std::vector<ScriptedPlatform::ProgressShown> &log_;
    std::size_t index_;
    std::optional<int> cancelAt_;
};
} // namespace

std::unique_ptr<ProgressWindow> ScriptedPlatform::showProgress(QWidget *, const QString &text, int maximum)
{
    progressShown.push_back({text, maximum, {}, false});
    return std::make_unique<ScriptedProgress>(progressShown, cancelProgressAt);
}

std::optional<QString> ScriptedPlatform::chooseOpenFile(QWidget *, const QString &title, const QString &initialDir,
                                                        const QStringList &filters)
{
    openCalls.push_back({title, initialDir, QString(), filters});
    if (openAnswers.empty())
        return std::nullopt;
    const std::optional<QString> answer = openAnswers.front();
    openAnswers.pop_front();
    return answer;
}

bool ScriptedPlatform::printerSetup(QWidget *, QPrinter &printer) { return onPrinterSetup ? onPrinterSetup(printer) : false; }

void ScriptedPlatform::showModal(QWidget *window)
{
    modalShown.push_back(window->objectName());
    window->show();
    if (onModal)
        onModal(window);
    // close() runs after the script, so a window the script left open is still taken down.
    window->close();
}

QStringList ScriptedPlatform::texts() const
{
    // Prompts are left out, since their text holds the label.
    QStringList out;
    for (const ShownMessage &m : shown)
        if (m.kind != ShownMessage::Prompt)
            out << m.text;
    return out;
}
