/*
 * Serves a visit search as a CSV download. csv() reads the search through searchAsked; a refused
 * search gets a message page with 403 or 400, and any other search is audited and then streamed.
 * Rows come from the store's forEach and pass through csvLine, and they are flushed in slices of a
 * little over 64 KiB. ClientGone carries a failed write out of forEach so the provider can stop.
 */
#include "server/console/Export.h"

#include "server/console/Visits.h"

#include <cstdio>

namespace server::console {

namespace {

// Thrown by put when the sink refuses a write. Unwinding out of forEach ends the scan of the store
// at that point.
struct ClientGone {};

} // namespace

std::vector<Action> ExportController::actions()
{
    return {
        {Method::Get, {"/export.csv", "/api/export.csv"}, Access::SignedIn, [this](const Call &call) { csv(call); }},
    };
}

void ExportController::csv(const Call &call)
{
    const Viewer &who = *call.who;
    bool forbidden = false;
    const SearchForm form = searchAsked(call, forbidden);
    if (!form.error.isEmpty()) {
        call.res.status = forbidden ? 403 : 400;
        return call.page(messagePage(who, QStringLiteral("导出"), form.error));
    }
    // The audit entry is written before any byte is sent, and it records the search's query at
    // page 1.
    c_.audit(who, call.req, "export", form.query(1));
    call.res.set_header("Content-Disposition", QStringLiteral("attachment; filename=\"visits-%1-%2.csv\"").arg(form.from, form.to).toStdString());
    // Streamed in slices, so ten years of visits never sit in memory at once.
    call.res.set_chunked_content_provider("text/csv; charset=utf-8", [this, who, search = form.search](size_t, httplib::DataSink &sink) {
        auto put = [&](const QByteArray &b) {
            if (!sink.write(b.constData(), std::size_t(b.size())))
                throw ClientGone{};
        };
        try {
            QByteArray chunk = csvHeader();
            c_.store.forEach(search, [&](const StoredVisit &v) {
                chunk += csvLine(who, v);
                // Flushes once the slice passes 65536 bytes. Smaller rows keep accumulating.
                if (chunk.size() > 64 * 1024) {
                    put(chunk);
                    chunk.clear();
                }
            });
            put(chunk);
            sink.done();
        } catch (const ClientGone &) {
            // Returning false tells httplib to end the stream without sink.done().
            return false;
        } catch (const std::exception &e) {
            // The answer's head is sent already: the download ends short and the log says why.
            std::fprintf(stderr, "visit-server: console export failed: %s\n", e.what());
            return false;
        }
        return true;
    });
}

} // namespace server::console
