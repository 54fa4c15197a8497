/*
 * Checks the VpnStatus value type: how each factory fills its fields, that equality looks at the
 * state alone, and the per-platform TUN interface names and per-app keys.
 */
#include "core/vpn/tun_target.h"
#include "core/vpn/vpn_profile.h"
#include "core/vpn/vpn_status.h"

#include <QTest>

using namespace kiv;

class TestVpnStatus : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void idleValue()
    {
        const VpnStatus s;
        QVERIFY(s.is(vpn_state::idle));
        QVERIFY(s == VpnStatus::idle());
        QVERIFY(!s.error().has_value());
        QVERIFY(s.serverName().isEmpty());
        QVERIFY(s.serverId().isEmpty());
        QCOMPARE(s.connectedAt(), qint64(0));
        QCOMPARE(s.upTotal() + s.downTotal() + s.upSpeed() + s.downSpeed(), qint64(0));
    }

    // Equality compares state only: different names, start times and counters still compare equal
    // while connected, but connected never equals connecting.
    void comparedByStateOnly()
    {
        const auto a = VpnStatus::connected(QStringLiteral("A"), 1000, 5, 6, 1, 2);
        const auto b = VpnStatus::connected(QStringLiteral("B"), 2000);
        QVERIFY(a == b);
        QVERIFY(!(a == VpnStatus::connecting(QStringLiteral("A"))));
    }

    // The trailing arguments are up total, down total, up speed and down speed. A negative speed
    // of -5 is clamped to 0, while the totals and the start time carried over from first are kept
    // as given.
    void connectedKeepsStartAndClampsSpeeds()
    {
        const auto first = VpnStatus::connected(QStringLiteral("S"), 1234);
        const auto next = VpnStatus::connected(first.serverName(), first.connectedAt(), 100, 200, -5, 7);
        QCOMPARE(next.connectedAt(), qint64(1234));
        QCOMPARE(next.upTotal(), qint64(100));
        QCOMPARE(next.upSpeed(), qint64(0));
        QCOMPARE(next.downSpeed(), qint64(7));
    }

    // failed carries only the message, stopping only the server name, and connecting a name and id
    // with no start time yet.
    void errorAndStoppingFields()
    {
        const auto e = VpnStatus::failed(QStringLiteral("boom"));
        QVERIFY(e.is(vpn_state::error));
        QCOMPARE(e.error().value(), QStringLiteral("boom"));
        QVERIFY(e.serverName().isEmpty());
        const auto s = VpnStatus::stopping(QStringLiteral("Server"));
        QCOMPARE(s.serverName(), QStringLiteral("Server"));
        QVERIFY(!s.error().has_value());
        const auto c = VpnStatus::connecting(QStringLiteral("N"), QStringLiteral("id"));
        QCOMPARE(c.serverId(), QStringLiteral("id"));
        QCOMPARE(c.connectedAt(), qint64(0));
    }

    // Each platform gets its own interface name, and a default VpnProfile has no mihomo section.
    void tunTargets()
    {
        QCOMPARE(tunInterfaceName(TunTarget::windows), QStringLiteral("kiv"));
        QCOMPARE(tunInterfaceName(TunTarget::linux), QStringLiteral("kiv0"));
        QCOMPARE(tunInterfaceName(TunTarget::macos), QStringLiteral("utun19"));
        QCOMPARE(perAppKey(TunTarget::windows), QStringLiteral("windows"));
        QCOMPARE(perAppKey(TunTarget::macos), QStringLiteral("macos"));
        VpnProfile p;
        QVERIFY(!p.mihomo.has_value());
    }
};

QTEST_GUILESS_MAIN(TestVpnStatus)
#include "tst_vpn_status.moc"
