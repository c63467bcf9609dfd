#pragma once
// The settings file object: a GBK INI file read and written in place. Every read reads the file
// and every write goes to it at once; lines the system does not know are kept as they are.
#include <QString>

class IniFile {
public:
    explicit IniFile(const QString &path) : path_(path) {}
    const QString &path() const { return path_; }

    QString readString(const QString &section, const QString &key, const QString &defaultValue) const;
    int readInteger(const QString &section, const QString &key, int defaultValue) const;
    // Throws std::runtime_error "Unable to write to <file>" when the file cannot be written.
    void writeString(const QString &section, const QString &key, const QString &value);
    void writeInteger(const QString &section, const QString &key, int value);

private:
    QString path_;
};
