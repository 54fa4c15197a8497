// Without its module the YAML reader fails every document with a reason, at
// once, and says why in the log only once.
#include "core/yaml/yaml_module.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace kiv;

class TestYamlModule : public QObject
{
    Q_OBJECT
    QTemporaryDir m_empty;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_empty.isValid());
        qputenv("KIV_YAML_MODULE_DIR", QFile::encodeName(m_empty.path()));
    }

    void documentsFailWithoutTheModule_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("map") << QByteArray("proxies:\n  - name: a\n");
        QTest::newRow("empty") << QByteArray();
    }
    void documentsFailWithoutTheModule()
    {
        QFETCH(QByteArray, text);
        static bool first = true;
        if (first)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("YAML module could not be loaded: .*not found")));
        else
            QTest::failOnWarning(QRegularExpression(QStringLiteral("YAML module")));
        first = false;
        const YamlLoadResult result = loadYaml(std::string_view(text.constData(), std::size_t(text.size())));
        // Not an empty document: a document that could not be read.
        QVERIFY(!result.root);
        QCOMPARE(result.error, QStringLiteral("the YAML reader could not be loaded"));
        QVERIFY(!yamlModuleLoaded());
    }
};

QTEST_GUILESS_MAIN(TestYamlModule)
#include "tst_yaml_module.moc"
