#pragma once
// A name from several readings of its line: by different models and renderings, each misreading a
// different few characters.
#include <QString>
#include <QVector>

namespace idcard {

// A line as a model read it.
struct Line {
    QString text;                // spaces dropped
    QVector<double> confidences; // one per character of `text`, 0..1
    // Between the mean and the least sure character: one doubtful character makes a doubtful line.
    double confidence() const;
};

struct Reading {
    Line line;
    double weight = 1;
};

// A character chosen for being usual in names rather than for being read most gets at most this
// confidence: below the confirmation's mark, so the guard is asked to look.
inline constexpr double kLeanedOnConfidence = 0.6;

// Character by character: the readings of the most usual length vote at each position, each by its
// confidence times its weight, so a reading that misreads one character still counts for the
// others. Where they disagree, a common surname (or a character common in given names, after the
// surname) counts several times over; it wins only where at least one reading has it.
Line voteName(const QVector<Reading> &readings);

} // namespace idcard
