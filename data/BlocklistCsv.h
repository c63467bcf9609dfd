#pragma once
// Blocklist entries from a CSV file as a spreadsheet writes one: UTF-8 with or without a byte
// order mark, or GBK; the columns number, name, plate, reason and last day, in that order unless
// a header row names them. Every bad row is kept with its line number so that the administrator
// sees all of them at once.
#include "data/Blocklist.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace blocklistcsv {

struct BadRow {
    int line = 0; // where the row starts, counting from 1
    QString why;
};

struct Parsed {
    std::vector<BlockEntry> good; // normalised, AddedBy and AddedOn empty
    std::vector<BadRow> bad;
    QString encoding;  // "UTF-8" or "GBK"
    bool header = false;
};

// Throws std::runtime_error for a file that is neither UTF-8 nor GBK text.
Parsed parse(const QByteArray &bytes);

// The pieces the parser is made of, for other lists read from a spreadsheet's CSV.
// The file's text and which encoding it was in; throws std::runtime_error as parse() does.
QString decodedText(const QByteArray &bytes, QString &encoding);
// RFC 4180 records: quoted cells may hold commas, doubled quotes and line breaks.
struct Record {
    int line = 0; // where the record starts, counting from 1
    QStringList cells;
    bool unclosedQuote = false;
};
std::vector<Record> records(const QString &text);
bool blank(const Record &record);

} // namespace blocklistcsv
