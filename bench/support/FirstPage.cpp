/*
 * When the scripted platform reports a modal window, this records the time since start() and the
 * page counts if that window is a report preview, and ignores any other window.
 */
#include "FirstPage.h"

#include "report/ReportPreview.h"

#include <benchmark/benchmark.h>

void FirstPageWatch::start()
{
    shown_ = false;
    clock_.start();
}

std::function<void(QWidget *)> FirstPageWatch::onModal()
{
    return [this](QWidget *window) {
        auto *preview = qobject_cast<report::ReportPreview *>(window);
        if (!preview)
            return;
        // The preview paints a page when it comes on screen.
        benchmark::DoNotOptimize(preview->currentPageImage());
        seconds_ = double(clock_.nsecsElapsed()) / 1e9;
        shown_ = true;
        pages_ = preview->pageCount();
        painted_ = preview->pagesPainted();
    };
}
