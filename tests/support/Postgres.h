#pragma once
// A throwaway PostgreSQL cluster on a loopback port, run as the postgres user; stopped and removed
// when the object goes. Tests that cannot start one skip with why().
#include <QString>

class Postgres {
public:
    Postgres();
    ~Postgres();
    Postgres(const Postgres &) = delete;
    Postgres &operator=(const Postgres &) = delete;

    // One cluster shared by the tests of a program, stopped and removed when its QApplication ends.
    static Postgres &shared();

    bool started() const { return started_; }
    const char *why() const { return why_; }
    QString conninfo(const QString &database = QStringLiteral("postgres")) const;
    // A fresh empty database in the cluster; its connection string.
    QString freshDatabase();

private:
    QString dir_;
    int port_ = 0;
    int databases_ = 0;
    bool started_ = false;
    const char *why_ = "";
};
