#pragma once
// A fresh installation in a temporary directory, made with the installer's own code; the test
// runs inside it (every path of the desk is relative to the working directory).
#include <QDir>
#include <QString>
#include <QTemporaryDir>

class Installation {
public:
    Installation();
    ~Installation();
    QString path() const { return dir_.path(); }
    QString file(const QString &relative) const { return QDir(dir_.path()).filePath(relative); }

private:
    QTemporaryDir dir_;
    QString previous_;
};

// Directory of the test fixtures in the source tree.
QString fixturePath(const QString &name);
