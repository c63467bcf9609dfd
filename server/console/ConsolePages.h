#pragma once
// The console's pages, CSV and JSON, made from plain values. Every stored value goes through
// html() on a page and through csvCell() in an export; nothing here touches the store.
#include "server/store/ConsoleStore.h"

#include <QByteArray>
#include <QString>
#include <map>
#include <vector>

namespace server::console {

QString html(const QString &text);
// One CSV cell: quoted, and a value a spreadsheet would run as a formula made inert.
QString csvCell(const QString &text);

// How a viewer (masked document numbers) or an officer sees a stored visit.
struct Viewer {
    QString name;
    Role role = Role::Viewer;
    const std::map<QString, QString> *gateNames = nullptr; // address → name
    QString gateName(const QString &address) const;
    // A gate's visits carry its address when the link sent them and its account's name when its
    // events did: the other values that are the same gate as `gate` (by --gate ADDRESS=NAME).
    QStringList sameGate(const QString &gate) const;
    // The one value a page lists a gate under: the first address named so, or `gate` itself.
    QString gateKey(const QString &gate) const;
    QString certShown(const QString &code) const;
    // Only officers search by document number: for a viewer, whether a number is found would
    // tell the digits the mask hides, one guess at a time.
    bool searchesByNumber() const;
};

// The search as typed: what the form shows back and what links carry.
struct SearchForm {
    QString from, to, gate, name, cert, plate;
    bool prefix = false;
    int page = 1;
    QString error; // why the search was not run
    Search search;
    QString query(int page) const; // the URL query of this search at another page
};

inline constexpr int kPerPage = 50;

// The <option>s of a gate filter: every gate first, then `gates` by name, `current` selected.
QString gateSelectOptions(const Viewer &who, const QStringList &gates, const QString &current);

QByteArray loginPage(const QString &error, const QString &name);
QByteArray todayPage(const Viewer &who, const QDate &day, const std::vector<HourCount> &hours);
QByteArray searchPage(const Viewer &who, const SearchForm &form, const Results &results, const QStringList &gates);
QByteArray visitPage(const Viewer &who, const StoredVisit &visit);
QByteArray messagePage(const Viewer &who, const QString &title, const QString &message);
// A page of the console's own frame (its header, navigation and style) around `body`; `head` is
// added to the page's head, `current` is the navigation link shown as the one open.
QByteArray framedPage(const Viewer &who, const QString &title, const QString &current, const QString &body, const QString &head = QString());

QByteArray csvHeader();
QByteArray csvLine(const Viewer &who, const StoredVisit &visit);

QByteArray visitJson(const Viewer &who, const StoredVisit &visit);
QByteArray resultsJson(const Viewer &who, const SearchForm &form, const Results &results);
QByteArray todayJson(const Viewer &who, const QDate &day, const std::vector<HourCount> &hours);

} // namespace server::console
