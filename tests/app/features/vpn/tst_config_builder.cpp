// Whole generated configurations against reviewed golden files, and the rules
// behind them one at a time.
#include "features/vpn/config_builder.h"

#include "test_json.h"
#include "tst_config_builder_cases.h"
#include "tst_config_builder_support.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace kiv;
using namespace kiv::test;

namespace {

// The mihomo credentials are new in every run; goldens carry placeholders.
QString withoutSecrets(QString text)
{
    // Fresh mihomo credentials are made on each run. Swapping them for fixed names keeps the
    // golden files identical from run to run.
    const auto &auth = ConfigBuilder::_mihomoAuth();
    text.replace(auth.user, QStringLiteral("MIHOMO_USER"));
    text.replace(auth.pass, QStringLiteral("MIHOMO_PASS"));
    return text;
}

// First checks that the generated text is exactly the compact dump of itself. It then compares a
// 2-space pretty form, ending in a newline, with the golden file.
void compareGolden(const QString &name, const QString &generated)
{
    const Json parsed = parseJson(generated.toStdString());
    QVERIFY2(!parsed.is_discarded(), "generated text is not JSON");
    // The pretty form is the compact text spread over lines, nothing more.
    QCOMPARE(QString::fromStdString(parsed.dump()), generated);
    const QString pretty = withoutSecrets(QString::fromStdString(parsed.dump(2))) + QLatin1Char('\n');
    const QString path = QStringLiteral(KIV_FIXTURES "/vpn/") + name + QStringLiteral(".json");
    // With KIV_UPDATE_GOLDEN set, the file is rewritten before it is read back, so the comparison
    // passes and the new golden can be reviewed.
    if (qEnvironmentVariableIsSet("KIV_UPDATE_GOLDEN")) {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(pretty.toUtf8());
    }
    QFile in(path);
    QVERIFY2(in.open(QIODevice::ReadOnly), qPrintable(path));
    QCOMPARE(pretty, QString::fromUtf8(in.readAll()));
}

// An empty address leaves the builder's own serverAddress unchanged.
ConfigBuilder builderFor(const Json &settings, const Json &provider, const QString &address = QString())
{
    ConfigBuilder b;
    b.settings = settingsWith(settings);
    b.provider = providerOf(provider);
    if (!address.isEmpty())
        b.serverAddress = address;
    return b;
}

} // namespace

class TestConfigBuilder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void golden_data()
    {
        QTest::addColumn<int>("index");
        for (std::size_t i = 0; i < goldenCases().size(); ++i)
            QTest::newRow(goldenCases()[i].name) << int(i);
    }

    void golden()
    {
        QFETCH(int, index);
        const GoldenCase &c = goldenCases()[std::size_t(index)];
        // A null text pointer becomes an empty Json, so optional inputs can be left out of a case.
        const auto opt = [](const char *text) { return text ? J(text) : Json(); };
        const Server server = serverOf(J(c.outbound), c.config ? std::optional<Json>(J(c.config)) : std::nullopt);
        const ConfigBuilder b = builderFor(opt(c.settings), opt(c.provider),
                                           c.address ? QString::fromLatin1(c.address) : QString());
        QString text;
        // kind "build" uses the routing input and "ping" ignores it. Any other kind builds the
        // mihomo config, and an empty result compares as an empty string.
        if (qstrcmp(c.kind, "build") == 0)
            text = b.build(server, routingOf(opt(c.routing)));
        else if (qstrcmp(c.kind, "ping") == 0)
            text = b.buildForPing(server);
        else
            text = b.mihomoConfig(server).value_or(QString());
        compareGolden(QString::fromLatin1(c.name), text);
    }
};

// No widgets are needed, so the test runs without a GUI.
QTEST_GUILESS_MAIN(TestConfigBuilder)
#include "tst_config_builder.moc"
