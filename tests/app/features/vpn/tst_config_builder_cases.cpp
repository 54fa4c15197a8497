// The table of golden configurations: inputs of each combination. Kept apart
// from the test class because moc cannot read multi-line raw strings.
#include "tst_config_builder_cases.h"

namespace kiv::test {

namespace {

const char *const kVlessReality = R"({"protocol":"vless","settings":{"vnext":[{"address":"nl.example.net","port":443,
  "users":[{"id":"8f2a4d1e-0000-4000-8000-000000000001","encryption":"none","flow":"xtls-rprx-vision"}]}]},
  "streamSettings":{"network":"tcp","security":"reality","realitySettings":{"serverName":"www.example.com",
  "fingerprint":"chrome","publicKey":"PUBKEY","shortId":"ab12"}}})";

const char *const kVmessWs = R"({"protocol":"vmess","settings":{"vnext":[{"address":"de.example.net","port":8443,
  "users":[{"id":"8f2a4d1e-0000-4000-8000-000000000002","alterId":0,"security":"auto"}]}]},
  "streamSettings":{"network":"ws","security":"tls","wsSettings":{"path":"/ws","host":"cdn.example.net"},
  "tlsSettings":{"serverName":"cdn.example.net","fingerprint":"chrome"}}})";

const char *const kTrojan = R"({"protocol":"trojan","settings":{"servers":[{"address":"fi.example.net","port":443,
  "password":"secret"}]},"streamSettings":{"network":"grpc","security":"tls","grpcSettings":{"serviceName":"svc"},
  "tlsSettings":{"serverName":"fi.example.net"}}})";

const char *const kXhttp = R"({"protocol":"vless","settings":{"vnext":[{"address":"us.example.net","port":443,
  "users":[{"id":"8f2a4d1e-0000-4000-8000-000000000003","encryption":"none"}]}]},
  "streamSettings":{"network":"xhttp","security":"tls","xhttpSettings":{"path":"/x","mode":"auto"},
  "tlsSettings":{}}})";

const char *const kShadowsocks = R"({"protocol":"shadowsocks","settings":{"servers":[{"address":"pl.example.net",
  "port":8388,"method":"chacha20-ietf-poly1305","password":"pw"}]},"streamSettings":{"network":"tcp","security":"none"}})";

const char *const kHysteria2 = R"({"protocol":"hysteria","settings":{"version":2,"address":"tr.example.net","port":443},
  "streamSettings":{"network":"hysteria","security":"tls","tlsSettings":{"serverName":"tr.example.net","alpn":["h3"]},
  "hysteriaSettings":{"version":2,"auth":"pass"}}})";

const char *const kTuic = R"({"protocol":"tuic","mihomo":{"name":"Tuic","type":"tuic","server":"kz.example.net",
  "port":443,"uuid":"u","password":"p","alpn":["h3"]}})";

const char *const kRaw = R"({"remarks":"whole","log":{"loglevel":"debug"},"inbounds":[{"port":1080,"protocol":"socks"}],
  "dns":{"servers":["8.8.8.8",{"address":"77.88.8.8","domains":["geosite:category-ads","geosite:CN@ads"],
  "expectIPs":["ext:geoip.dat:ru"]}]},
  "outbounds":[{"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"raw.example.net","port":443,
  "users":[{"id":"id","encryption":"none"}]}]},"streamSettings":{"network":"tcp","security":"tls"}}],
  "routing":{"domainStrategy":"AsIs","rules":[
   {"type":"field","domain":["geosite:netflix"],"outboundTag":"proxy"},
   {"type":"field","domain":["geosite:netflix","example.org"],"outboundTag":"direct"},
   {"type":"field","ip":["geoip:!RU","ext:geoip.dat:cn"],"outboundTag":"direct"},
   "not a rule"]}})";

const char *const kBalancer = R"({"log":{"loglevel":"warning"},"policy":{"levels":{"0":{"handshake":4}}},
  "outbounds":[{"tag":"proxy-0","protocol":"trojan","settings":{"servers":[{"address":"a.example.net","port":443,"password":"x"}]}},
  {"tag":"proxy-1","protocol":"trojan","settings":{"servers":[{"address":"b.example.net","port":443,"password":"y"}]}},
  {"tag":"direct","protocol":"freedom"}],
  "routing":{"domainStrategy":"AsIs","balancers":[{"tag":"auto","selector":["proxy-"],"strategy":{"type":"leastPing"}}],
  "rules":[{"type":"field","network":"tcp,udp","balancerTag":"auto"}]},
  "observatory":{"subjectSelector":["proxy-"],"probeInterval":"300s"}})";

const char *const kRuRouting = R"({"DirectSites":["geosite:category-ru","yandex.ru","geosite:unknown"],
  "DirectIp":["geoip:ru","10.0.0.0/8"],"ProxySites":["full:chat.example.com"],"ProxyIp":[],
  "BlockSites":["keyword:ads"],"BlockIp":["203.0.113.0/24"],"DomainStrategy":"AsIs","DomesticDNSIP":"77.88.8.1"})";

} // namespace

const std::vector<GoldenCase> &goldenCases()
{
    static const std::vector<GoldenCase> cases = {

        // TUN, Russian sites direct, IPv6; a flow means no mux, reality gets the fragmentation.
        {"vless-reality-tun-rudirect",
            "build", kVlessReality, nullptr,
            R"({"proxyMode":"tun","routingMode":"ruDirect","ipv6":true,"mux":true,"fragment":true,
                    "fragmentLength":"100-200","fragmentDelay":"10-20","mtu":1420})",
            nullptr, nullptr, nullptr},
        // Proxy mode, global routing, user rules, local proxy credentials, LAN, QUIC blocked.
        {"vmess-ws-proxy-global-rules",
            "build", kVmessWs, nullptr,
            R"({"proxyMode":"proxyOnly","routingMode":"global","mux":true,"muxConcurrency":4,
                    "allowLan":true,"blockQuic":true,"torrentDirect":false,"sniffing":false,
                    "proxyUser":"me","proxyPass":"pw","logLevel":"info",
                    "blockRules":["# ads","ads.example.com","geosite:unknown","198.51.100.0/24","2001:db8::/32"],
                    "directRules":["full:bank.example.ru","geoip:ru","geoip:RU"],"proxyRules":["  ","geosite:cn"]})",
            nullptr, nullptr, nullptr},
        // The subscription's routing profile; provider sniffing, local auth, excluded routes and
        // per-application rule; TUN with the local proxies beside it.
        {"trojan-subscription-routing-provider",
            "build", kTrojan, nullptr,
            R"({"proxyMode":"tun","proxyWithVpn":true,"routingMode":"subscription","proxyUser":"user","proxyPass":"x"})",
            R"({"sniffing-enable":"0","socks-auth-mode":"manual","socks-auth-user":"su","socks-auth-password":"sp",
                    "http-auth-mode":"auto","http-auth-user":"hu","http-auth-password":"hp",
                    "exclude-routes":"10.0.0.0/8, bad-entry,,192.168.0.0/16 fd00::/8",
                    "per-app-proxy-mode-windows":"proxy","per-app-proxy-list-windows-set":"chrome.exe,firefox.exe"})",
            kRuRouting, nullptr},
        // Provider transport tuning on xhttp: fragmentation, xmux, buffer policy, noises, the
        // pre-resolved address and the custom tunnel settings.
        {"xhttp-provider-tuning-address",
            "build", kXhttp, nullptr,
            R"({"proxyMode":"tun","routingMode":"global"})",
            R"({"fragmentation-enable":"1","fragmentation-packets":"1-3","fragmentation-interval":"5",
                    "mux-enable":"true","mux-tcp-connections":"5","no-limit-xhttp-enabled":"1",
                    "noises-enable":"1","noises-type":"hex","noises-packet":"abcd,zz","noises-rand":"10-20",
                    "custom-tunnel-config":"base64:eyJNVFUiOjE0MDAsInN0cmljdFJvdXRlIjp0cnVlfQ==",
                    "per-app-proxy-mode-windows":"bypass","per-app-proxy-list-windows-set":"steam.exe",
                    "exclude-routes":"100.64.0.0/10"})",
            nullptr, "203.0.113.7"},
        // The provider switches routing off; the settings' mux skips shadowsocks, the provider's does not.
        {"shadowsocks-routing-off",
            "build", kShadowsocks, nullptr,
            R"({"proxyMode":"proxyOnly","routingMode":"ruDirect","mux":true,"fragment":true})",
            R"({"routing-enable":"0","no-limit-enabled":"1","mux-enable":"1","mux-tcp-connections":"x",
                    "mux-xudp-connections":"4"})",
            nullptr, "198.51.100.9"},
        // Hysteria2 takes no settings fragmentation and no mux.
        {"hysteria2-proxy",
            "build", kHysteria2, nullptr,
            R"({"proxyMode":"proxyOnly","routingMode":"subscription","fragment":true,"mux":true})",
            nullptr, nullptr, nullptr},
        // A server only mihomo dials, in TUN: the mihomo process goes direct first.
        {"mihomo-tuic-tun",
            "build", kTuic, nullptr, R"({"proxyMode":"tun","socksPort":17891})",
            R"({"per-app-proxy-mode-windows":"bypass","per-app-proxy-list-windows-set":"game.exe"})",
            nullptr, nullptr},
        {"mihomo-tuic-config",
            "mihomo", kTuic, nullptr, R"({"ipv6":true})", nullptr, nullptr, nullptr},
        // Whole configuration in TUN: own inbounds and log replaced, geo entries filtered.
        {"raw-tun-geo-filter",
            "build", kVlessReality, kRaw,
            R"({"proxyMode":"tun","mux":true,"fragment":true})",
            R"({"exclude-routes":"172.16.0.0/12"})", nullptr, "192.0.2.1"},
        // A balancer in proxy mode: default DNS, policy kept, provider noises and buffer policy.
        {"raw-balancer-proxy",
            "build", kTrojan, kBalancer, R"({"proxyMode":"proxyOnly"})",
            R"({"no-limit-enabled":"1","noises-enable":"1","noises-packet":"5,300,x"})", nullptr, nullptr},
        {"ping-link", "ping", kVmessWs, nullptr, R"({"mux":true})", nullptr, nullptr, nullptr},
        {"ping-raw", "ping", kVlessReality, kRaw, "{}", nullptr, nullptr, nullptr},
    };
    return cases;
}

} // namespace kiv::test
