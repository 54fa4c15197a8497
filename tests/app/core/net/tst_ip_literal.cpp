// The address reader without Qt Network reads every text exactly as
// QHostAddress does: the same texts are addresses, of the same family, with
// the same canonical text, IPv4 value and loopback and link-local classes.
#include "core/net/ip_literal.h"

#include <QHostAddress>
#include <QTest>

using kiv::net::IpLiteral;

class TestIpLiteral : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsAsQHostAddress_data()
    {
        QTest::addColumn<QString>("text");
        const auto row = [](const char *name, const QString &text) { QTest::newRow(name) << text; };

        // IPv4, dotted and in inet_aton's short and numeric forms
        row("quad", QStringLiteral("192.168.1.20"));
        row("zero", QStringLiteral("0.0.0.0"));
        row("broadcast", QStringLiteral("255.255.255.255"));
        row("loopback other", QStringLiteral("127.200.0.9"));
        row("link-local", QStringLiteral("169.254.7.1"));
        row("two parts", QStringLiteral("127.1"));
        row("three parts", QStringLiteral("10.1.513"));
        row("one number", QStringLiteral("2130706433"));
        row("hex parts", QStringLiteral("0x7f.1"));
        row("hex upper", QStringLiteral("0X7F.0.0.0X1"));
        row("octal part", QStringLiteral("0177.0.0.01"));
        row("octal with 8", QStringLiteral("08.0.0.1"));
        row("binary prefix", QStringLiteral("0b1.0.0.1"));
        row("bare hex prefix", QStringLiteral("0x.1.2.3"));
        row("part over 255", QStringLiteral("1.2.3.256"));
        row("second of two at 24 bits", QStringLiteral("1.16777215"));
        row("second of two over 24 bits", QStringLiteral("1.16777216"));
        row("number at 32 bits", QStringLiteral("4294967295"));
        row("number over 32 bits", QStringLiteral("4294967296"));
        row("five parts", QStringLiteral("1.2.3.4.5"));
        row("trailing dot", QStringLiteral("1.2.3.4."));
        row("empty part", QStringLiteral("1..3.4"));
        row("plus sign", QStringLiteral("+1.2.3.4"));
        row("minus sign", QStringLiteral("1.-2.3.4"));
        row("space around", QStringLiteral("  10.0.0.1\t\n"));
        row("space inside", QStringLiteral("10. 0.0.1"));
        row("space between digits", QStringLiteral("10.0 0.0.1"));
        row("no-break space", QStringLiteral("\u00a010.0.0.1"));
        row("arabic digits", QStringLiteral("\u0661.\u0662.\u0663.\u0664"));
        row("fullwidth digits", QStringLiteral("\uff11.2.3.4"));
        row("delete character", QStringLiteral("1.2.3.4\u007f"));
        row("zero inside", QString::fromUtf8("1.2.3.4\0tail", 12));
        row("host name", QStringLiteral("example.com"));
        row("localhost", QStringLiteral("localhost"));
        row("empty", QString());
        row("only space", QStringLiteral("   "));

        // IPv6
        row("unspecified", QStringLiteral("::"));
        row("loopback v6", QStringLiteral("::1"));
        row("loopback written out", QStringLiteral("0:0:0:0:0:0:0:1"));
        row("full", QStringLiteral("2001:0DB8:0000:0000:0001:0000:0000:0001"));
        row("first longest run wins", QStringLiteral("2001:db8:0:0:1:0:0:1"));
        row("longer second run", QStringLiteral("2001:0:0:1:0:0:0:1"));
        row("single zero word", QStringLiteral("1:0:2:3:4:5:6:7"));
        row("trailing run", QStringLiteral("1:2::"));
        row("eight words and a run", QStringLiteral("1:2:3:4:5:6:7::"));
        row("run and seven words", QStringLiteral("::2:3:4:5:6:7:8"));
        row("nine words", QStringLiteral("1:2:3:4:5:6:7:8:9"));
        row("two runs", QStringLiteral("1::2::3"));
        row("lone colon first", QStringLiteral(":1:2:3:4:5:6:7"));
        row("lone colon last", QStringLiteral("1:2:3:4:5:6:7:"));
        row("five hex digits", QStringLiteral("12345::"));
        row("leading zeros in a word", QStringLiteral("0001::"));
        row("hex prefix in a word", QStringLiteral("::0x1"));
        row("bad hex", QStringLiteral("::g"));
        row("mapped", QStringLiteral("::ffff:127.0.0.1"));
        row("mapped upper", QStringLiteral("::FFFF:10.1.2.3"));
        row("mapped in hex", QStringLiteral("::ffff:a01:203"));
        row("mapped link-local", QStringLiteral("::ffff:169.254.1.1"));
        row("compatible", QStringLiteral("::127.0.0.1"));
        row("compatible small", QStringLiteral("::0.0.1.2"));
        row("compatible tiny", QStringLiteral("::0.0.0.2"));
        row("tail with leading zero", QStringLiteral("::ffff:01.2.3.4"));
        row("tail short form", QStringLiteral("::ffff:127.1"));
        row("tail not last", QStringLiteral("1.2.3.4::"));
        row("tail too early", QStringLiteral("1:2:3:4:5:1.2.3.4"));
        row("tail after six words", QStringLiteral("1:2:3:4:5:6:1.2.3.4"));
        row("scope", QStringLiteral("fe80::1%eth0"));
        row("numeric scope", QStringLiteral("FE80::A%2"));
        row("empty scope", QStringLiteral("fe80::1%"));
        row("scope with percent", QStringLiteral("fe80::1%a%b"));
        row("scope on IPv4", QStringLiteral("10.0.0.1%eth0"));
        row("only a scope", QStringLiteral("%:"));
        row("link-local v6 edge", QStringLiteral("febf::1"));
        row("site-local", QStringLiteral("fec0::1"));
        row("brackets", QStringLiteral("[::1]"));
        row("space inside v6", QStringLiteral(":: 1"));
        row("plus in v6", QStringLiteral("::+1"));
        row("non-ASCII in scope", QStringLiteral("fe80::1%\u00e9th0"));
        row("non-ASCII in address", QStringLiteral("fe80::\u00e9"));
        row("port after address", QStringLiteral("127.0.0.1:8080"));
    }

    void readsAsQHostAddress()
    {
        QFETCH(QString, text);
        QHostAddress qt;
        const bool qtReads = qt.setAddress(text);
        const std::optional<IpLiteral> ours = IpLiteral::parse(text);
        QCOMPARE(ours.has_value(), qtReads);
        if (!qtReads)
            return;
        QCOMPARE(ours->isIPv4(), qt.protocol() == QAbstractSocket::IPv4Protocol);
        QCOMPARE(ours->isIPv6(), qt.protocol() == QAbstractSocket::IPv6Protocol);
        QCOMPARE(ours->toString(), qt.toString());
        QCOMPARE(ours->isLoopback(), qt.isLoopback());
        QCOMPARE(ours->isLinkLocal(), qt.isLinkLocal());
        bool qtHasIpv4 = false;
        const quint32 qtIpv4 = qt.toIPv4Address(&qtHasIpv4);
        QCOMPARE(ours->ipv4().has_value(), qtHasIpv4);
        if (qtHasIpv4)
            QCOMPARE(*ours->ipv4(), qtIpv4);
    }
};

QTEST_GUILESS_MAIN(TestIpLiteral)
#include "tst_ip_literal.moc"
