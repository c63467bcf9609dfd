/*
 * Serves the guide's console chapter and its PNG pictures from Qt resources under :/guide/.
 * chapter wraps the chapter's HTML in the console frame and points its picture paths at the
 * /guide/pictures/ route. It also loosens the page's Content-Security-Policy so images from the
 * console's own origin load. picture answers that route from the name the route's pattern
 * captured.
 */
#include "server/console/Guide.h"

#include <QFile>

namespace server::console {

namespace {

QByteArray resource(const QString &name)
{
    QFile file(QStringLiteral(":/guide/") + name);
    // A missing resource or a failed open gives an empty array. chapter then frames an empty
    // article, and picture answers 404.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The console's policy with pictures of its own origin allowed; still nothing from elsewhere.
void allowOwnPictures(httplib::Response &res)
{
    // Response headers are a multimap, so set_header alone would send a second policy beside the
    // console's. The old one is erased first.
    res.headers.erase("Content-Security-Policy");
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
}

// The chapter's own style, inside the console's frame.
const char *const kGuideStyle = R"css(<style>
article.guide{max-width:980px;background:#fff;border:1px solid #d8dee6;border-radius:6px;padding:10px 28px 24px}
article.guide h1{font-size:22px;margin-top:14px}
article.guide h2{font-size:18px;margin-top:26px;border-bottom:1px solid #e3e7ed;padding-bottom:4px}
article.guide h3{font-size:16px;margin-top:18px}
article.guide img{max-width:100%;height:auto;border:1px solid #c8d2de;border-radius:4px;display:block;margin:8px 0}
article.guide table{width:auto}
article.guide th,article.guide td{white-space:normal;border:1px solid #e3e7ed}
article.guide code{background:#eef2f7;padding:0 4px;border-radius:3px}
</style>)css";

} // namespace

std::vector<Action> GuideController::actions()
{
    return {
        {Method::Get, {"/guide"}, Access::SignedIn, [this](const Call &call) { chapter(call); }},
        {Method::Get, {R"(/guide/pictures/([a-z0-9-]{1,64}\.png))"}, Access::SignedIn, [this](const Call &call) { picture(call); }},
    };
}

void GuideController::chapter(const Call &call)
{
    QString body = QString::fromUtf8(resource(QStringLiteral("guide-console.html")));
    // The chapter names its pictures as the guide's files do, beside it in pictures/.
    body.replace(QStringLiteral("src=\"pictures/"), QStringLiteral("src=\"/guide/pictures/"));
    allowOwnPictures(call.res);
    call.page(framedPage(*call.who, QStringLiteral("使用说明"), QStringLiteral("/guide"),
                         QStringLiteral("<article class=\"guide\">") + body + QStringLiteral("</article>"), QString::fromUtf8(kGuideStyle)));
}

void GuideController::picture(const Call &call)
{
    // matches[1] is the file name captured by the route's pattern.
    const QByteArray png = resource(QStringLiteral("pictures/") + QString::fromStdString(call.req.matches[1].str()));
    if (png.isEmpty()) {
        call.res.status = 404;
        call.res.set_content("没有这张图片\n", "text/plain; charset=utf-8");
        return;
    }
    call.res.set_content(png.toStdString(), "image/png");
}

} // namespace server::console
