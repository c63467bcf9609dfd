#include "idcard/NameVote.h"

#include "idcard/CommonNames.h"

#include <QMap>
#include <algorithm>

namespace idcard {

namespace {

// How many times over a character counts where names usually hold it. Measured on generated
// cards: enough to settle a common surname read by a third of the readings, never enough to
// invent one no reading has.
constexpr double kCommonSurnameWeight = 4, kCommonGivenWeight = 3;

} // namespace

double Line::confidence() const
{
    if (confidences.isEmpty())
        return 0;
    double sum = 0, least = 1;
    for (double c : confidences)
        sum += c, least = std::min(least, c);
    return (sum / confidences.size() + least) / 2;
}

Line voteName(const QVector<Reading> &readings)
{
    QMap<qsizetype, double> lengths;
    for (const auto &[r, weight] : readings)
        if (!r.text.isEmpty())
            lengths[r.text.size()] += weight * (1 + r.confidence());
    if (lengths.isEmpty())
        return {};
    qsizetype length = lengths.firstKey();
    for (auto it = lengths.cbegin(); it != lengths.cend(); ++it)
        if (it.value() > lengths[length])
            length = it.key();
    // A compound surname when any reading of that length starts with one (and leaves a given name).
    int surname = 1;
    for (const auto &[r, weight] : readings)
        if (r.text.size() == length && length > 2)
            surname = std::max(surname, names::surnameLength(r.text));
    const auto usual = [&](QChar c, qsizetype i) {
        if (i < surname)
            return names::fitsSurname(c, int(i), surname) ? kCommonSurnameWeight : 1.0;
        return names::commonInGivenNames(c) ? kCommonGivenWeight : 1.0;
    };
    Line chosen;
    for (qsizetype i = 0; i < length; ++i) {
        QMap<QChar, double> scores, confidences, votes;
        double voters = 0;
        for (const auto &[r, weight] : readings)
            if (r.text.size() == length) {
                scores[r.text[i]] += weight * (1 + r.confidences[i]);
                confidences[r.text[i]] += weight * r.confidences[i];
                votes[r.text[i]] += weight;
                voters += weight;
            }
        QChar best = scores.firstKey(), mostRead = best;
        for (auto it = scores.cbegin(); it != scores.cend(); ++it) {
            if (it.value() * usual(it.key(), i) > scores[best] * usual(best, i))
                best = it.key();
            if (it.value() > scores[mostRead])
                mostRead = it.key();
        }
        chosen.text += best;
        chosen.confidences << confidences[best] / votes[best] * (0.5 + 0.5 * votes[best] / voters);
        if (best != mostRead)
            chosen.confidences.last() = std::min(chosen.confidences.last(), kLeanedOnConfidence);
    }
    return chosen;
}

} // namespace idcard
