/*
 * Tests Subscription records: writing them to JSON and reading them back, applying per-server
 * overrides, the masked URL, UserInfo header parsing and arithmetic, and SubRouting header
 * parsing. fromJson takes a reader callback that turns each stored source text back into a Server.
 * readFake plays that part, and record() builds a base record that rows extend with extra members.
 * Overrides in the "ov" map are keyed by server id, so several cases check that the id stays the
 * same after an edit.
 */
#include "features/subscription/domain/subscription.h"

#include "test_json.h"

#include <QTest>

#include <limits>

using namespace kiv;
using kiv::test::js;

namespace {

// A tiny stand-in for the real source reader: "vless:<host>:<port>:<name>"
// texts become servers, anything else reads as nothing.
std::optional<Server> readFake(const QString &text)
{
    // The text must split at ':' into exactly four parts, so a host or name that contains ':'
    // reads as nothing.
    const QStringList p = text.split(u':');
    if (p.size() != 4 || p[0] != QLatin1String("vless"))
        return std::nullopt;
    // The outbound carries the vnext address and port, the shape that the override cases read
    // endpoints from.
    Json outbound = Json::parse("{\"protocol\":\"vless\",\"settings\":{\"vnext\":[{\"address\":\"\",\"port\":0}]}}");
    outbound["settings"]["vnext"][0]["address"] = toStd(p[1]);
    outbound["settings"]["vnext"][0]["port"] = p[2].toInt();
    return Server(text, p[3], QStringLiteral("vless"), p[1], p[2].toInt(), QStringLiteral("tcp"),
                  QStringLiteral("none"), outbound);
}

// The extra text goes right before the closing brace, so it must start with a comma. readValues
// repeats "info" this way and expects the later copy to take effect.
Json record(const char *extra = "")
{
    // The "junk" entry is not readable by readFake, so a loaded record keeps only two servers.
    std::string text = "{\"id\":\"s1\",\"url\":\"https://sub.example.com/abc\",\"title\":\"T\",\"info\":{\"u\":1,\"d\":2,\"t\":3,\"e\":4},\n        \"servers\":[\"vless:a.example:443:A\",\"junk\",\"vless:b.example:8443:B\"]";
    text += extra;
    text += "}";
    return Json::parse(text);
}

} // namespace

class TestSubscription : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void freshRecord()
    {
        const Subscription s(QStringLiteral("id1"), QStringLiteral("Title"), QStringLiteral("https://x.example/s"));
        // Unset optional members are written as explicit nulls, and "manual" as false. "hidden"
        // and "notices" are left out here, while the full record below writes them.
        QCOMPARE(js(s.toJson()),
                 QStringLiteral("{\"id\":\"id1\",\"url\":\"https://x.example/s\",\"title\":\"Title\",\"info\":{\"u\":0,\"d\":0,\"t\":0,\"e\":0},"
                                "\"at\":null,\"announce\":null,\"support\":null,\"web\":null,\"hours\":null,\"routing\":null,"
                                "\"manual\":false,\"servers\":[],\"params\":{},\"ov\":{}}"));
    }

    void fullRecordRoundTrip()
    {
        Subscription s(QStringLiteral("id1"), QStringLiteral("Title"), QStringLiteral("https://x.example/s"));
        // The arguments map in order to the u, d, t and e members, as the expected text shows.
        s.userInfo = UserInfo(10, 20, 300, 1700000000);
        s.updatedAt = QDateTime::fromMSecsSinceEpoch(1700000000123);
        s.announce = QStringLiteral("Hi");
        s.supportUrl = QStringLiteral("https://t.me/support");
        s.webUrl = QStringLiteral("https://example.com");
        s.updateHours = 6;
        s.routingHeader = QStringLiteral("happ://routing/onadd/e30");
        s.hidden = true;
        s.notices = {QStringLiteral("Renew soon")};
        // Only the source text of each server is stored. Reading it back goes through the reader
        // again.
        s.servers = {*readFake(QStringLiteral("vless:a.example:443:A"))};
        s.params.set(QStringLiteral("profile-title"), QStringLiteral("P"));
        s.params.set(QStringLiteral("announce"), QStringLiteral("base64:SGk="));
        // This override key matches no server, yet it must still survive the round trip unchanged.
        s.overrides = Json::parse("{\"vless|zzz|1|tcp|Z\":{\"outbound\":{\"protocol\":\"vless\"}}}");
        const Json j = s.toJson();
        // Members appear in a fixed order, and params keep the order in which they were set.
        const QString expected = QStringLiteral(
            "{\"id\":\"id1\",\"url\":\"https://x.example/s\",\"title\":\"Title\",\"info\":{\"u\":10,\"d\":20,\"t\":300,\"e\":1700000000},"
            "\"at\":1700000000123,\"announce\":\"Hi\",\"support\":\"https://t.me/support\",\"web\":\"https://example.com\","
            "\"hours\":6,\"routing\":\"happ://routing/onadd/e30\",\"manual\":false,\"hidden\":true,\"notices\":[\"Renew soon\"],"
            "\"servers\":[\"vless:a.example:443:A\"],\"params\":{\"profile-title\":\"P\",\"announce\":\"base64:SGk=\"},"
            "\"ov\":{\"vless|zzz|1|tcp|Z\":{\"outbound\":{\"protocol\":\"vless\"}}}}");
        QCOMPARE(js(j), expected);

        QString error;
        // On failure the error text is filled in; QVERIFY2 prints it when the read fails.
        const auto back = Subscription::fromJson(j, readFake, &error);
        QVERIFY2(back, qPrintable(error));
        QCOMPARE(js(back->toJson()), expected);
        // The update time keeps millisecond precision through the round trip.
        QCOMPARE(back->updatedAt->toMSecsSinceEpoch(), 1700000000123);
        QCOMPARE(back->servers.size(), 1);
        // The id is rebuilt from the fields the reader produced.
        QCOMPARE(back->servers[0].id(), QStringLiteral("vless|a.example|443|tcp|A"));
    }

    void readingRules_data()
    {
        QTest::addColumn<QString>("extra");
        QTest::addColumn<bool>("readable");
        QTest::newRow("minimal") << "" << true;
        // A null counts as absent for each optional member.
        QTest::newRow("nulls") << ",\"at\":null,\"announce\":null,\"hours\":null,\"manual\":null,\"params\":null,\"ov\":null,\"notices\":null" << true;
        // A value of the wrong type in any optional member rejects the whole record; "at" must be
        // an integer.
        QTest::newRow("at float") << ",\"at\":1.5" << false;
        QTest::newRow("at text") << ",\"at\":\"1\"" << false;
        QTest::newRow("announce number") << ",\"announce\":5" << false;
        QTest::newRow("routing bool") << ",\"routing\":true" << false;
        QTest::newRow("hours text") << ",\"hours\":\"6\"" << false;
        QTest::newRow("manual text") << ",\"manual\":\"true\"" << false;
        QTest::newRow("params array") << ",\"params\":[]" << false;
        QTest::newRow("ov array") << ",\"ov\":[]" << false;
        QTest::newRow("ov value not object") << ",\"ov\":{\"x\":1}" << false;
        QTest::newRow("notices object") << ",\"notices\":{}" << false;
        // "hidden" is not checked for type. readValues shows that a non-boolean value reads as
        // false.
        QTest::newRow("hidden text is tolerated") << ",\"hidden\":\"true\"" << true;
    }
    void readingRules()
    {
        QFETCH(QString, extra);
        QFETCH(bool, readable);
        QCOMPARE(Subscription::fromJson(record(extra.toUtf8().constData()), readFake).has_value(), readable);
    }

    void requiredMembers_data()
    {
        QTest::addColumn<QString>("text");
        // A record must be an object with a string id, an object "info" whose members are integers
        // fitting qint64, and an array "servers".
        QTest::newRow("no id") << "{\"url\":\"\",\"title\":\"\",\"info\":{},\"servers\":[]}";
        QTest::newRow("id number") << "{\"id\":1,\"url\":\"\",\"title\":\"\",\"info\":{},\"servers\":[]}";
        QTest::newRow("no info") << "{\"id\":\"a\",\"url\":\"\",\"title\":\"\",\"servers\":[]}";
        QTest::newRow("info text") << "{\"id\":\"a\",\"url\":\"\",\"title\":\"\",\"info\":\"x\",\"servers\":[]}";
        QTest::newRow("info member float") << "{\"id\":\"a\",\"url\":\"\",\"title\":\"\",\"info\":{\"u\":1.0},\"servers\":[]}";
        // 18446744073709551615 is 2^64−1, beyond qint64, so the record is rejected.
        QTest::newRow("info member too large") << "{\"id\":\"a\",\"url\":\"\",\"title\":\"\",\"info\":{\"t\":18446744073709551615},\"servers\":[]}";
        QTest::newRow("no servers") << "{\"id\":\"a\",\"url\":\"\",\"title\":\"\",\"info\":{}}";
        QTest::newRow("servers object") << "{\"id\":\"a\",\"url\":\"\",\"title\":\"\",\"info\":{},\"servers\":{}}";
        QTest::newRow("not an object") << "[1]";
    }
    void requiredMembers()
    {
        QFETCH(QString, text);
        QString error;
        QVERIFY(!Subscription::fromJson(Json::parse(text.toStdString()), readFake, &error));
        QVERIFY(!error.isEmpty());
    }

    void readValues()
    {
        // Param values are turned into text, with null becoming an empty string, and numeric
        // notices become text too. A null info member reads as 0.
        const auto s = Subscription::fromJson(
            record(",\"hidden\":\"true\",\"params\":{\"a\":1,\"b\":true,\"c\":null},\"notices\":[1,\"x\"],\"info\":{\"u\":null,\"d\":5}"),
            readFake);
        QVERIFY(s);
        QVERIFY(!s->hidden);
        QCOMPARE(s->userInfo, UserInfo(0, 5, 0, 0));
        QCOMPARE(js(s->params.toJson()), QStringLiteral("{\"a\":\"1\",\"b\":\"true\",\"c\":\"\"}"));
        QCOMPARE(s->notices, QStringList({QStringLiteral("1"), QStringLiteral("x")}));
        // The unreadable entry is dropped, the others keep their order.
        QCOMPARE(s->servers.size(), 2);
        QCOMPARE(s->servers[1].host(), QStringLiteral("b.example"));
        QVERIFY(!s->manual);
        QVERIFY(!s->updatedAt);
    }

    void overridesApplied()
    {
        // The key is the second server's id. The override's name and outbound replace the raw
        // name, and the endpoint and stream settings come from the new outbound.
        const auto s = Subscription::fromJson(record(",\"ov\":{\"vless|b.example|8443|tcp|B\":{\"name\":\"Edited\","
                                                     "\"outbound\":{\"protocol\":\"vless\",\"settings\":{\"vnext\":[{\"address\":\"c.example\",\"port\":2053}]},"
                                                     "\"streamSettings\":{\"network\":\"ws\",\"security\":\"tls\"}}}}"),
                                              readFake);
        QVERIFY(s);
        const Server &e = s->servers[1];
        QCOMPARE(e.rawName(), QStringLiteral("Edited"));
        QCOMPARE(e.host(), QStringLiteral("c.example"));
        QCOMPARE(e.port(), 2053);
        QCOMPARE(e.network(), QStringLiteral("ws"));
        QCOMPARE(e.security(), QStringLiteral("tls"));
        // The source text is kept, so the next save writes the same server entry.
        QCOMPARE(e.sourceText(), QStringLiteral("vless:b.example:8443:B"));
        // The id survives the edit, so the override still finds it next time.
        QCOMPARE(e.id(), QStringLiteral("vless|b.example|8443|tcp|B"));
        // The first server has no override and stays as it was.
        QCOMPARE(s->servers[0].rawName(), QStringLiteral("A"));
    }

    void overrideKeepsOldValuesWhenAbsent()
    {
        const Server old = *readFake(QStringLiteral("vless:a.example:443:A"));
        // Each value the override does not give keeps its old value. The port here is the text
        // "80", not a number, so 443 stays, and the servers entry carries no address.
        const auto e = Subscription::applyOverride(
            old, Json::parse("{\"outbound\":{\"protocol\":\"vless\",\"settings\":{\"servers\":[{\"port\":\"80\"}]}}}"));
        QVERIFY(e);
        QCOMPARE(e->rawName(), QStringLiteral("A"));
        QCOMPARE(e->host(), QStringLiteral("a.example"));
        QCOMPARE(e->port(), 443);
        QCOMPARE(e->network(), QStringLiteral("tcp"));
        QCOMPARE(e->security(), QStringLiteral("none"));
        // Flat settings are the endpoint themselves.
        const auto flat = Subscription::applyOverride(
            old, Json::parse("{\"outbound\":{\"protocol\":\"http\",\"settings\":{\"address\":\"p.example\",\"port\":3128}}}"));
        QCOMPARE(flat->host(), QStringLiteral("p.example"));
        QCOMPARE(flat->port(), 3128);
    }

    void overrideInConfig()
    {
        // Here the outbound tagged "main" gives way to the override's outbound, keeping its tag,
        // which is written after the new members. The freedom entry and the later "proxy" entry
        // stay as they were.
        const Json config = Json::parse("{\"outbounds\":[{\"tag\":\"direct\",\"protocol\":\"freedom\"},\n            {\"tag\":\"main\",\"protocol\":\"vless\",\"settings\":{}},{\"tag\":\"proxy\",\"protocol\":\"vless\"}]}");
        const Server old(QStringLiteral("{}"), QStringLiteral("C"), QStringLiteral("vless"), QStringLiteral("h.example"),
                         443, QStringLiteral("tcp"), QStringLiteral("none"), Json{{"protocol", "vless"}}, config);
        const auto e = Subscription::applyOverride(
            old, Json::parse("{\"outbound\":{\"protocol\":\"vless\",\"settings\":{\"vnext\":[{\"address\":\"n.example\",\"port\":1}]}}}"));
        QVERIFY(e);
        QCOMPARE(js(*e->config()),
                 QStringLiteral("{\"outbounds\":[{\"tag\":\"direct\",\"protocol\":\"freedom\"},"
                                "{\"protocol\":\"vless\",\"settings\":{\"vnext\":[{\"address\":\"n.example\",\"port\":1}]},\"tag\":\"main\"},"
                                "{\"tag\":\"proxy\",\"protocol\":\"vless\"}]}"));
        // The original configuration is untouched.
        QCOMPARE(js(old.config()->at("outbounds")[1]), QStringLiteral("{\"tag\":\"main\",\"protocol\":\"vless\",\"settings\":{}}"));
    }

    // An override that cannot be applied must not cost the whole record: the
    // loader would skip it and the next save would delete the subscription.
    void brokenOverrideKeepsRecord()
    {
        // The first override's outbound is a string and cannot be applied, so that server stays
        // unedited and gets no custom id. The second override's empty outbound still lets its name
        // change apply.
        const auto s = Subscription::fromJson(
            record(",\"ov\":{\"vless|a.example|443|tcp|A\":{\"outbound\":\"oops\"},\"vless|b.example|8443|tcp|B\":{\"name\":\"New\",\"outbound\":{}}}"),
            readFake);
        QVERIFY(s);
        QCOMPARE(s->servers.size(), 2);
        QCOMPARE(s->servers[0].rawName(), QStringLiteral("A"));
        QVERIFY(!s->servers[0].customId());
        QCOMPARE(s->servers[1].rawName(), QStringLiteral("New"));
        // Still stored, nothing lost on the next save.
        QCOMPARE(js(s->toJson()["ov"]["vless|a.example|443|tcp|A"]), QStringLiteral("{\"outbound\":\"oops\"}"));

        // A configuration with no "outbounds" array makes the override fail, and applyOverride
        // returns an empty result.
        const Server withConfig(QStringLiteral("{}"), QStringLiteral("C"), QStringLiteral("vless"),
                                QStringLiteral("h.example"), 443, QStringLiteral("tcp"), QStringLiteral("none"),
                                Json{{"protocol", "vless"}}, Json{{"log", {}}});
        QVERIFY(!Subscription::applyOverride(withConfig, Json::parse("{\"outbound\":{}}")));
    }

    void maskedUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<QString>("masked");
        // The mask keeps only the host and adds a fixed run of dots. A hidden URL gives a fixed
        // notice instead, and a URL without a host gives empty text.
        QTest::newRow("normal") << "https://sub.example.com/api/sub/SECRET" << false << "sub.example.com/••••••";
        QTest::newRow("hidden") << "https://sub.example.com/x" << true << "Адрес скрыт провайдером";
        QTest::newRow("no host") << "not a url" << false << "";
        QTest::newRow("empty") << "" << false << "";
    }
    void maskedUrl()
    {
        QFETCH(QString, url);
        QFETCH(bool, hidden);
        QFETCH(QString, masked);
        Subscription s(QStringLiteral("i"), QStringLiteral("t"), url);
        s.hidden = hidden;
        QCOMPARE(s.maskedUrl(), masked);
    }

    void userInfoParse_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<qint64>("u");
        QTest::addColumn<qint64>("d");
        QTest::addColumn<qint64>("t");
        QTest::addColumn<qint64>("e");
        // The header is "key=value" pairs split by ';'. Keys are case-sensitive, spaces around '='
        // are allowed, a value too big for qint64 reads as 0, the first match wins, and a key
        // without digits reads as 0.
        QTest::newRow("all") << "upload=1; download=22; total=333; expire=1700000000" << qint64(1) << qint64(22)
                             << qint64(333) << qint64(1700000000);
        QTest::newRow("blanks") << "upload  =  7" << qint64(7) << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("overflow") << "upload=99999999999999999999; total=5" << qint64(0) << qint64(0) << qint64(5)
                                  << qint64(0);
        QTest::newRow("case sensitive") << "Upload=5" << qint64(0) << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("first match") << "total=1;total=2" << qint64(0) << qint64(0) << qint64(1) << qint64(0);
        QTest::newRow("no digits") << "expire=" << qint64(0) << qint64(0) << qint64(0) << qint64(0);
    }
    void userInfoParse()
    {
        QFETCH(QString, header);
        QFETCH(qint64, u);
        QFETCH(qint64, d);
        QFETCH(qint64, t);
        QFETCH(qint64, e);
        QCOMPARE(UserInfo::parse(header), UserInfo(u, d, t, e));
    }

    void userInfoValues()
    {
        // An absent header gives all zeros.
        QCOMPARE(UserInfo::parse(std::nullopt), UserInfo());
        // usedFraction is (u+d)/t capped at 1, and 0 when t is 0. For example, (1+1)/8 gives 0.25,
        // and (5+10)/10 is capped to 1.0.
        QCOMPARE(UserInfo(5, 10, 10, 0).usedFraction(), 1.0);
        QCOMPARE(UserInfo(5, 10, 0, 0).usedFraction(), 0.0);
        QCOMPARE(UserInfo(1, 1, 8, 0).usedFraction(), 0.25);
        constexpr qint64 big = std::numeric_limits<qint64>::max();
        // Sums that do not fit in 64 bits neither overflow nor turn negative.
        QCOMPARE(UserInfo(big, big, big, 0).usedFraction(), 1.0);
        // used saturates at the qint64 maximum rather than wrapping.
        QCOMPARE(UserInfo(big, big, 0, 0).used(), big);
        // An expiry of 0 means no date, and a negative one never counts as expired.
        QVERIFY(!UserInfo(0, 0, 0, 0).expireDate());
        QVERIFY(!UserInfo(0, 0, 0, -5).expired());
        // The expiry is in seconds and is turned into milliseconds by multiplying by 1000.
        QCOMPARE(UserInfo(0, 0, 0, 1700000000).expireDate()->toMSecsSinceEpoch(), 1700000000000);
        QVERIFY(UserInfo(0, 0, 0, big).expireDate().has_value());
        QVERIFY(!UserInfo(0, 0, 0, big).expired());
        // expired takes a time in milliseconds and is true only when it is strictly later: 1000 s
        // is 1000000 ms, so 1000001 is expired and 1000000 is not.
        QVERIFY(UserInfo(0, 0, 0, 1000).expired(1000001));
        QVERIFY(!UserInfo(0, 0, 0, 1000).expired(1000000));
        QCOMPARE(js(UserInfo(1, 2, 3, 4).toJson()), QStringLiteral("{\"u\":1,\"d\":2,\"t\":3,\"e\":4}"));
    }

    void routing_data()
    {
        QTest::addColumn<QString>("payloadJson");
        QTest::addColumn<bool>("ok");
        // List members accept non-string items, which become text, and null means an empty list.
        // Unknown keys are ignored.
        QTest::newRow("full") << "{\"DirectSites\":[\"geosite:ru\"],\"DirectIp\":[\"geoip:ru\",1],\"ProxySites\":[],"
                                 "\"BlockSites\":null,\"DomainStrategy\":\"IPIfNonMatch\",\"DomesticDNSIP\":\"77.88.8.8\"}"
                              << true;
        QTest::newRow("unknown keys") << "{\"Name\":\"x\"}" << true;
        QTest::newRow("array") << "[1]" << false;
        QTest::newRow("list not array") << "{\"BlockIp\":\"1.1.1.1\"}" << false;
        QTest::newRow("strategy number") << "{\"DomainStrategy\":1}" << false;
        // Ten thousand nested arrays are rejected, even though they sit under a key that would
        // otherwise be ignored.
        QTest::newRow("nested too deep")
            << QStringLiteral("{\"Name\":%1%2}").arg(QString(10000, QLatin1Char('[')), QString(10000, QLatin1Char(']')))
            << false;
    }
    void routing()
    {
        QFETCH(QString, payloadJson);
        QFETCH(bool, ok);
        // The link carries the payload as URL-safe base64 without padding.
        const QString link = QStringLiteral("happ://routing/onadd/") +
                             QString::fromLatin1(payloadJson.toUtf8().toBase64(QByteArray::Base64UrlEncoding |
                                                                               QByteArray::OmitTrailingEquals));
        const auto r = SubRouting::parseHeader(link);
        QCOMPARE(r.has_value(), ok);
        if (QByteArray(QTest::currentDataTag()) == "full") {
            QCOMPARE(r->directSites, QStringList{QStringLiteral("geosite:ru")});
            QCOMPARE(r->directIp, QStringList({QStringLiteral("geoip:ru"), QStringLiteral("1")}));
            QVERIFY(r->blockSites.isEmpty());
            QCOMPARE(r->domainStrategy.value(), QStringLiteral("IPIfNonMatch"));
            QCOMPARE(r->domesticDnsIp.value(), QStringLiteral("77.88.8.8"));
        }
        if (QByteArray(QTest::currentDataTag()) == "unknown keys") {
            // With only unknown keys, the result equals a default SubRouting.
            QCOMPARE(*r, SubRouting());
        }
    }

    void routingRejects()
    {
        // An absent or empty header, a payload without the link prefix, and undecodable base64 are
        // all rejected.
        QVERIFY(!SubRouting::parseHeader(std::nullopt));
        QVERIFY(!SubRouting::parseHeader(QString()));
        QVERIFY(!SubRouting::parseHeader(QStringLiteral("e30")));
        QVERIFY(!SubRouting::parseHeader(QStringLiteral("happ://routing/onadd/%%%")));
        QVERIFY(!SubRouting::parseHeader(QStringLiteral("happ://routing/onadd/_w"))); // bad UTF-8
        // Spaces around the payload and a trailing '=' are tolerated.
        QVERIFY(SubRouting::parseHeader(QStringLiteral("happ://routing/onadd/ e30= ")));
        Subscription s(QStringLiteral("i"), QStringLiteral("t"), QString());
        // routing() also reads a header with this other scheme, given the same path.
        s.routingHeader = QStringLiteral("autorouting://routing/onadd/e30");
        QVERIFY(s.routing());
    }
};

QTEST_GUILESS_MAIN(TestSubscription)
#include "tst_subscription.moc"
