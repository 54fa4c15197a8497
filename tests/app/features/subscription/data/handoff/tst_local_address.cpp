// Which address the receiver offers on the local network, and which callers
// count as local.
#include "features/subscription/data/handoff/local_address.h"

#include <QTest>

using namespace kiv;

// Checks localIp's pick of an address to offer on the local network from a list of interfaces, and
// isPrivateIpv4's verdict on a caller's address.
class TestLocalAddress : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // An empty expected value means localIp returns no address. A third field in an interface is
    // the adapter's shown name, used in the Windows rows.
    void chosen_data()
    {
        QTest::addColumn<QList<NetInterface>>("interfaces");
        QTest::addColumn<QString>("expected"); // empty: none
        using L = QList<NetInterface>;
        QTest::newRow("first private") << L{{QStringLiteral("eth0"), {QStringLiteral("192.168.1.20")}}}
                                       << QStringLiteral("192.168.1.20");
        // A public address is passed over, and the next address on the same interface is used.
        QTest::newRow("public skipped") << L{{QStringLiteral("eth0"),
                                              {QStringLiteral("203.0.113.5"), QStringLiteral("10.0.0.7")}}}
                                        << QStringLiteral("10.0.0.7");
        // Interfaces whose names look like tunnels are passed over, leaving the Wi-Fi address.
        QTest::newRow("own tunnel skipped") << L{{QStringLiteral("kiv-tun"), {QStringLiteral("10.1.0.2")}},
                                                 {QStringLiteral("tun0"), {QStringLiteral("10.8.0.2")}},
                                                 {QStringLiteral("utun3"), {QStringLiteral("10.9.0.2")}},
                                                 {QStringLiteral("wlan0"), {QStringLiteral("172.20.1.4")}}}
                                            << QStringLiteral("172.20.1.4");
        // Windows names adapters internally; the name given to ours is the other one.
        QTest::newRow("own tunnel by its shown name")
            << L{{QStringLiteral("ethernet_32769"), {QStringLiteral("10.1.0.2")}, QStringLiteral("kiv")},
                 {QStringLiteral("ethernet_32770"), {QStringLiteral("10.8.0.2")}, QStringLiteral("tun1")},
                 {QStringLiteral("wireless_32768"), {QStringLiteral("192.168.1.9")}, QStringLiteral("Wi-Fi")}}
            << QStringLiteral("192.168.1.9");
        // A shown name that is not a tunnel's does not exclude the adapter.
        QTest::newRow("shown name of another adapter")
            << L{{QStringLiteral("ethernet_32769"), {QStringLiteral("10.3.0.4")}, QStringLiteral("Ethernet")}}
            << QStringLiteral("10.3.0.4");
        // 10.10.14.x is passed over even though it lies in 10/8; 10.10.15.x on the same interface
        // is taken.
        QTest::newRow("10.10.14 skipped")
            << L{{QStringLiteral("eth0"), {QStringLiteral("10.10.14.3"), QStringLiteral("10.10.15.3")}}}
            << QStringLiteral("10.10.15.3");
        // 172.16/12 runs from 172.16 to 172.31, so both neighbours fall outside it and nothing is
        // offered.
        QTest::newRow("172.15 and 172.32 are public")
            << L{{QStringLiteral("eth0"), {QStringLiteral("172.15.0.1"), QStringLiteral("172.32.0.1")}}} << QString();
        QTest::newRow("172.31 is private")
            << L{{QStringLiteral("eth0"), {QStringLiteral("172.31.255.1")}}} << QStringLiteral("172.31.255.1");
        // Loopback, link-local and IPv6, including fd00::, are all refused; only private IPv4
        // counts.
        QTest::newRow("loopback and link-local") << L{{QStringLiteral("eth0"),
                                                       {QStringLiteral("127.0.0.1"), QStringLiteral("169.254.3.3"),
                                                        QStringLiteral("fe80::1"), QStringLiteral("fd00::5")}}}
                                                 << QString();
        // The first interface in list order wins, not the one with the lower name.
        QTest::newRow("interface order wins") << L{{QStringLiteral("eth1"), {QStringLiteral("10.2.0.1")}},
                                                   {QStringLiteral("eth0"), {QStringLiteral("192.168.0.2")}}}
                                              << QStringLiteral("10.2.0.1");
        QTest::newRow("nothing") << L{} << QString();
    }
    // value_or turns "no address" into an empty string, matching the empty expected value.
    void chosen()
    {
        QFETCH(QList<NetInterface>, interfaces);
        QFETCH(QString, expected);
        QCOMPARE(localIp(interfaces).value_or(QString()), expected);
    }

    // Rows probe both edges of each private IPv4 range, plus loopback, IPv6 and text that is not
    // an address; all three of the latter are not local.
    void privateCaller_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("local");
        QTest::newRow("10/8 low") << "10.0.0.0" << true;
        QTest::newRow("10/8 high") << "10.255.255.255" << true;
        QTest::newRow("172.16") << "172.16.0.1" << true;
        QTest::newRow("172.31") << "172.31.255.255" << true;
        QTest::newRow("172.15") << "172.15.255.255" << false;
        QTest::newRow("172.32") << "172.32.0.0" << false;
        QTest::newRow("192.168") << "192.168.44.1" << true;
        QTest::newRow("192.169") << "192.169.0.1" << false;
        QTest::newRow("public") << "203.0.113.5" << false;
        QTest::newRow("loopback") << "127.0.0.1" << false;
        QTest::newRow("IPv6") << "fd00::1" << false;
        QTest::newRow("not an address") << "ten.0.0.1" << false;
    }
    void privateCaller()
    {
        QFETCH(QString, address);
        QFETCH(bool, local);
        QCOMPARE(isPrivateIpv4(address), local);
    }
};

// No GUI is needed, so the test runs on a core application.
QTEST_GUILESS_MAIN(TestLocalAddress)
#include "tst_local_address.moc"
