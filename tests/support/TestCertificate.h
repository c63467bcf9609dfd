#pragma once
// A self-signed certificate for 127.0.0.1 and its key, made by the openssl command in a folder.
#include <QDir>
#include <QProcess>
#include <QString>
#include <optional>

struct TestCertificate {
    QString cert, key;
};

// Nothing when the openssl command cannot make one.
inline std::optional<TestCertificate> makeTestCertificate(const QString &folder)
{
    const TestCertificate made{QDir(folder).filePath(QStringLiteral("cert.pem")), QDir(folder).filePath(QStringLiteral("key.pem"))};
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                                              QStringLiteral("-nodes"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-days"),
                                              QStringLiteral("2"), QStringLiteral("-keyout"), made.key, QStringLiteral("-out"), made.cert});
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        return std::nullopt;
    return made;
}
