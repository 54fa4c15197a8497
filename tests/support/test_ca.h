#pragma once
// A certificate authority made for one test run (openssl command line), and
// server certificates it signs. Only clients told about its file trust it.
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace kiv::test {

class TestCa
{
public:
    TestCa();
    bool isValid() const { return m_valid; }
    QString caFile() const { return m_dir.filePath(QStringLiteral("ca.pem")); }

    struct Leaf
    {
        QString certFile;
        QString keyFile;
    };
    // A server certificate for these DNS names and IP addresses.
    Leaf issue(const QString &name, const QStringList &dnsNames, const QStringList &ips = {});
    // A self-signed certificate no client trusts.
    Leaf selfSigned(const QString &name, const QStringList &dnsNames);

private:
    bool run(const QStringList &args);
    QTemporaryDir m_dir;
    bool m_valid = false;
};

} // namespace kiv::test
