// Writes synthetic card pictures to a folder to try a reader on: for each card a PNG and a JSON file
// with the fields as printed, the style, the degradation, the seed and the card's corners.
//   make_cards [--count N] [--first SEED] [--degradation NAME|all] [--held-out] FOLDER
#include "CardPictures.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

// Each card is drawn once per seed and then put through every chosen degradation, so one seed
// gives a PNG and a JSON file per degradation.
int main(int argc, char **argv)
{
    // With no display set, the offscreen platform lets the program draw cards; a platform the
    // caller already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QPainter text and fonts need a QGuiApplication, not just a QCoreApplication.
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Synthetic identity-card fronts with their truth files."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("Where the PNG and JSON files go."));
    const QCommandLineOption count(QStringLiteral("count"), QStringLiteral("Cards per degradation (default 10)."),
                                   QStringLiteral("N"), QStringLiteral("10"));
    const QCommandLineOption first(QStringLiteral("first"), QStringLiteral("Seed of the first card (default 1)."),
                                   QStringLiteral("SEED"), QStringLiteral("1"));
    const QCommandLineOption degradation(QStringLiteral("degradation"),
                                         QStringLiteral("One of scan-clean 300dpi 150dpi rotated blur jpeg40 "
                                                        "uneven-light glare photo, or all (default)."),
                                         QStringLiteral("NAME"), QStringLiteral("all"));
    const QCommandLineOption heldOut(QStringLiteral("held-out"),
                                     QStringLiteral("The held-out printing: for measuring only, not for tuning."));
    parser.addOptions({count, first, degradation, heldOut});
    parser.process(app);
    // Exactly one folder must be given; showHelp prints the usage and exits with code 2.
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);

    // The --degradation value is matched against degradationName of each kind, in the order of
    // kAllDegradations; "all" keeps all nine, and an unknown name leaves the list empty, which is
    // rejected below.
    QList<cards::Degradation> kinds;
    for (const cards::Degradation d : cards::kAllDegradations)
        if (parser.value(degradation) == QLatin1String("all") || parser.value(degradation) == cards::degradationName(d))
            kinds << d;
    bool ok = false, okFirst = false;
    const int n = parser.value(count).toInt(&ok);
    const quint32 firstSeed = parser.value(first).toUInt(&okFirst);
    // A count that is not a number or is below 1, or a seed that is not an unsigned number, stops
    // before any file is written.
    if (kinds.isEmpty() || !ok || n < 1 || !okFirst) {
        std::fprintf(stderr, "make_cards: bad --count, --first or --degradation\n");
        return 2;
    }
    const QDir folder(parser.positionalArguments().first());
    // mkpath also succeeds when the folder already exists, so existing pictures with the same
    // names are overwritten.
    if (!QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "make_cards: cannot create %s\n", qPrintable(folder.path()));
        return 1;
    }

    for (int i = 0; i < n; ++i) {
        // Seeds run on from --first, so --first 5 --count 3 gives seeds 5, 6 and 7.
        const quint32 seed = firstSeed + quint32(i);
        const cards::Person person = cards::person(seed);
        const cards::Style style = parser.isSet(heldOut) ? cards::heldOutStyle(seed) : cards::ourStyle(seed);
        const QImage card = cards::front(person, style, seed);
        for (const cards::Degradation d : kinds) {
            QPolygonF corners;
            const QImage picture = cards::degrade(card, d, seed, &corners);
            // The base name joins style name, degradation name and seed with hyphens, e.g. seed 7
            // in style ours gives ours-<degradation>-7.
            const QString base = QStringLiteral("%1-%2-%3").arg(style.name, cards::degradationName(d)).arg(seed);
            QJsonObject truth = cards::truth(person);
            truth[QStringLiteral("style")] = style.name;
            truth[QStringLiteral("degradation")] = cards::degradationName(d);
            // QJsonValue has no unsigned constructor; qint64 holds every quint32 seed exactly.
            truth[QStringLiteral("seed")] = qint64(seed);
            QJsonArray points;
            for (const QPointF &c : corners)
                points.append(QJsonArray{qRound(c.x() * 10) / 10.0, qRound(c.y() * 10) / 10.0});
            truth[QStringLiteral("corners")] = points;
            QFile json(folder.filePath(base + QStringLiteral(".json")));
            // The PNG is saved before the JSON is opened; either failing ends the run with code 1
            // and keeps the files already written.
            if (!picture.save(folder.filePath(base + QStringLiteral(".png"))) || !json.open(QIODevice::WriteOnly)
                || json.write(QJsonDocument(truth).toJson()) < 0) {
                std::fprintf(stderr, "make_cards: cannot write %s\n", qPrintable(folder.filePath(base)));
                return 1;
            }
        }
    }
    // Pictures are cards times degradations, 10 × 9 = 90 with the defaults.
    std::printf("%d pictures in %s\n", n * int(kinds.size()), qPrintable(folder.path()));
    return 0;
}
