// gatedesk-read-id PICTURE...: reads the front of the identity card in each picture, on this machine,
// and prints one JSON object a line, as the desk would propose the fields to the guard.
#include "idcard/CardReader.h"
#include "setup/CommandLine.h"

#include <QCoreApplication>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

namespace {

// Usage text and version that cli::parse answers for --help and --version.
const cli::Program kProgram{"gatedesk-read-id", GATE_VERSION,
                            "usage: gatedesk-read-id PICTURE...\n"
                            "\n"
                            "Reads the front of a resident identity card in each PICTURE (a scan or a photo) and\n"
                            "prints one JSON object a line: file, name, sex, nation, birth (yyyy-mm-dd), address,\n"
                            "number and the confidence of each field (0 to 1); for a picture that holds no\n"
                            "readable card front, file and error. Nothing leaves this machine.\n"
                            "\n"
                            "  --help     show this text\n"
                            "  --version  show the version\n"};

struct Key {
    idcard::Field field;
    const char *name;
};
// The table fixes which card fields are written and their JSON names. QJsonObject sorts its keys,
// so this order does not set the output order.
constexpr Key kKeys[] = {{idcard::Field::Name, "name"},       {idcard::Field::Sex, "sex"},
                         {idcard::Field::Nation, "nation"},   {idcard::Field::Birth, "birth"},
                         {idcard::Field::Address, "address"}, {idcard::Field::Number, "number"}};

// A failure line holds only file and error; main treats any line with "error" as a picture not
// read.
QJsonObject failure(const QString &file, const QString &error)
{
    return {{QStringLiteral("file"), file}, {QStringLiteral("error"), error}};
}

QJsonObject reading(const QString &file, const idcard::CardReading &r)
{
    // A reader error replaces the whole line, so no field is printed next to it.
    if (!r.error.isEmpty())
        return failure(file, r.error);
    QJsonObject line{{QStringLiteral("file"), file}};
    QJsonObject confidence, problems;
    for (const Key &k : kKeys) {
        const QString key = QString::fromLatin1(k.name);
        line[key] = r[k.field].text;
        // Confidence is rounded to three decimals, e.g. 0.98765 gives qRound(987.65) = 988, then
        // 0.988.
        confidence[key] = qRound(r[k.field].confidence * 1000) / 1000.0;
        if (!r[k.field].problem.isEmpty())
            problems[key] = r[k.field].problem;
    }
    line[QStringLiteral("confidence")] = confidence;
    // "problems" appears only when at least one field reported one.
    if (!problems.isEmpty())
        line[QStringLiteral("problems")] = problems;
    return line;
}

void print(const QJsonObject &line)
{
    // Compact JSON holds no line breaks, so each picture stays exactly one output line.
    std::fputs(QJsonDocument(line).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    // Flushing after every line lets a reader of a pipe see each result as soon as its picture is
    // done.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    // SIZE_MAX leaves the number of pictures unlimited.
    const cli::Parsed parsed = cli::parse(kProgram, argc, argv, SIZE_MAX);
    if (parsed.exitStatus)
        return *parsed.exitStatus;
    if (parsed.operands.empty()) {
        std::fprintf(stderr, "gatedesk-read-id: no picture given\nTry 'gatedesk-read-id --help'.\n");
        // Status 2 marks a usage error, kept apart from status 1 for pictures or data that fail.
        return 2;
    }
    QCoreApplication app(argc, argv);

    // The data package is checked first so its absence gets a clear message, not a constructor
    // failure.
    const QString missing = idcard::CardReader::missingPackage();
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "gatedesk-read-id: the recognition data is not installed; install the package %s\n",
                     qPrintable(missing));
        return 1;
    }
    std::unique_ptr<idcard::CardReader> reader;
    try {
        // Building the reader may throw; its message goes to stderr with status 1 before any
        // picture is read.
        reader = std::make_unique<idcard::CardReader>();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "gatedesk-read-id: %s\n", e.what());
        return 1;
    }

    bool allRead = true;
    for (const std::string &operand : parsed.operands) {
        const QString file = QString::fromLocal8Bit(operand);
        QImageReader picture(file);
        picture.setAutoTransform(true); // a phone's photo stands as it was taken
        // A null image means the picture could not be decoded; QImageReader's errorString says
        // why.
        const QImage image = picture.read();
        const QJsonObject line = image.isNull()
            ? failure(file, QStringLiteral("cannot read the picture: %1").arg(picture.errorString()))
            : reading(file, reader->read(image));
        // One unreadable picture does not stop the rest; it only turns the final status into 1.
        allRead = allRead && !line.contains(QStringLiteral("error"));
        print(line);
    }
    return allRead ? 0 : 1;
}
