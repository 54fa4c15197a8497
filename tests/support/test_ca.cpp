/*
 * Builds a throwaway certificate authority and leaf certificates by running the openssl command
 * line inside a temporary directory that lives as long as the TestCa. The constructor makes the CA
 * key and the CA certificate, and issue later signs with that key, so issue needs a valid object.
 * Every openssl call goes through run. A failure leaves the object invalid, or makes a method
 * return an empty Leaf.
 */
#include "test_ca.h"

#include <QFile>
#include <QProcess>

namespace kiv::test {

namespace {
QString sanText(const QStringList &dnsNames, const QStringList &ips)
{
    QStringList parts;
    for (const QString &d : dnsNames)
        parts << QStringLiteral("DNS:") + d;
    for (const QString &ip : ips)
        parts << QStringLiteral("IP:") + ip;
    return parts.join(QLatin1Char(','));
}
} // namespace

TestCa::TestCa()
{
    // Makes a P-256 key with no passphrase (-nodes), so later signing asks for nothing, and a
    // two-day certificate marked as a CA allowed to sign certificates. ca.key stays in the
    // directory for issue.
    m_valid = m_dir.isValid()
              && run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                      QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                      QStringLiteral("-keyout"), m_dir.filePath(QStringLiteral("ca.key")), QStringLiteral("-out"), caFile(),
                      QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=Test CA"),
                      QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                      QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
}

bool TestCa::run(const QStringList &args)
{
    QProcess p;
    // The channels are merged so that the warning below carries openssl's error text.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    // A process that never started also ends here, because waitForFinished then returns false.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("openssl failed: %s", p.readAll().constData());
        return false;
    }
    return true;
}

TestCa::Leaf TestCa::issue(const QString &name, const QStringList &dnsNames, const QStringList &ips)
{
    // Files are named after name, so issuing the same name twice overwrites the earlier key and
    // certificate.
    Leaf leaf{m_dir.filePath(name + QStringLiteral(".pem")), m_dir.filePath(name + QStringLiteral(".key"))};
    const QString csr = m_dir.filePath(name + QStringLiteral(".csr"));
    const QString ext = m_dir.filePath(name + QStringLiteral(".ext"));
    // The extension file marks the leaf as a non-CA certificate for TLS servers with the requested
    // alternative names; the signing step reads it through -extfile.
    QFile f(ext);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(QStringLiteral("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n"
                           "subjectAltName=%1\n")
                .arg(sanText(dnsNames, ips))
                .toUtf8());
    f.close();
    // Two steps: make the leaf key and a signing request, then sign that request with the CA key.
    // -CAcreateserial makes a serial file the first time. If the first step fails, the second does
    // not run.
    const bool ok = run({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                         leaf.keyFile, QStringLiteral("-out"), csr, QStringLiteral("-subj"), QStringLiteral("/CN=") + name})
                    && run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr, QStringLiteral("-CA"),
                            caFile(), QStringLiteral("-CAkey"), m_dir.filePath(QStringLiteral("ca.key")),
                            QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), leaf.certFile, QStringLiteral("-days"),
                            QStringLiteral("2"), QStringLiteral("-extfile"), ext});
    // On failure the empty Leaf has no paths, even if some files were already written.
    return ok ? leaf : Leaf{};
}

TestCa::Leaf TestCa::selfSigned(const QString &name, const QStringList &dnsNames)
{
    Leaf leaf{m_dir.filePath(name + QStringLiteral(".pem")), m_dir.filePath(name + QStringLiteral(".key"))};
    // One req -x509 call makes both the key and a certificate signed with that key; only DNS names
    // go into subjectAltName, and the test CA takes no part.
    const bool ok = run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                         QStringLiteral("-keyout"), leaf.keyFile, QStringLiteral("-out"), leaf.certFile, QStringLiteral("-days"),
                         QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=") + name, QStringLiteral("-addext"),
                         QStringLiteral("subjectAltName=") + sanText(dnsNames, {})});
    return ok ? leaf : Leaf{};
}

} // namespace kiv::test
