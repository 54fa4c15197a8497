/*
 * Serves a hand-off mailbox protocol on a loopback test server. Every request goes to handle(),
 * which first uses up any queued forced replies. Otherwise it routes GET lookups by the "h" query
 * item and POST operations by the JSON body's "op" field. Mailboxes live in the public boxes map,
 * keyed by h: "open" creates one, "reply" fills it once, and "take" and "close" need a matching k.
 * use() and useOrigin() point the current service settings at a relay origin.
 */
#include "fake_relay.h"

#include "core/service_settings.h"

#include <QUrl>
#include <QUrlQuery>

namespace kiv::test {

TestReply jsonReply(int status, const Json &body)
{
    TestReply r;
    r.status = status;
    r.headers.push_back({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    r.body = QByteArray::fromStdString(body.dump());
    return r;
}

TestReply statusReply(int code)
{
    TestReply r;
    r.status = code;
    return r;
}

FakeRelay::FakeRelay()
{
    server.setHandler([this](const TestRequest &r) { return handle(r); });
    // qFatal ends the whole test run when no port can be opened.
    if (!server.start())
        qFatal("the fake relay cannot listen");
}

void FakeRelay::use() const
{
    useOrigin(origin());
}

void FakeRelay::useOrigin(const QString &origin)
{
    // A default-constructed ServiceSettings replaces the current one, so no other field set
    // earlier carries over.
    ServiceSettings s;
    s.relaySite = origin;
    ServiceSettings::setCurrent(s);
}

TestReply FakeRelay::handle(const TestRequest &r)
{
    // Forced replies win over any path or method and are used front first, once each: with {503,
    // 200} queued, the next two requests get 503 and then 200.
    if (!forced.empty()) {
        TestReply f = forced.front();
        forced.pop_front();
        return f;
    }
    if (r.path() != "/api/tv2")
        return statusReply(404);
    if (r.method == "GET") {
        // A sender's lookup answers 404 for an unknown h and 409 once a reply is stored; otherwise
        // it returns q and m.
        const QUrlQuery q(QUrl::fromEncoded(r.target).query());
        const auto it = boxes.find(q.queryItemValue(QStringLiteral("h")).toStdString());
        if (it == boxes.end())
            return statusReply(404);
        if (!it->second.reply.is_null())
            return statusReply(409);
        return jsonReply(200, {{"q", it->second.q}, {"m", it->second.m}});
    }
    // Every non-GET method gets here, so a PUT gets 400 from the check below.
    const Json body = parseJson(r.body.toStdString());
    if (r.method != "POST" || !body.is_object() || !body.contains("op") || !body.contains("h"))
        return statusReply(400);
    const std::string op = body["op"], h = body["h"];
    auto it = boxes.find(h);
    if (op == "open") {
        if (it != boxes.end())
            return statusReply(409);
        // A null reply marks the mailbox as not yet answered.
        boxes[h] = {body["k"], body["q"], body["m"], nullptr};
        return jsonReply(200, {{"ok", true}});
    }
    if (op == "reply") {
        if (it == boxes.end())
            return statusReply(404);
        if (!it->second.reply.is_null())
            return statusReply(409);
        // The whole body except "op" is kept, so h and any extra sender fields come back through
        // "take".
        Json stored = body;
        stored.erase("op");
        it->second.reply = stored;
        return jsonReply(200, {{"ok", true}});
    }
    // "take", "close" and unknown ops all need an existing box and an equal k. A missing k
    // compares as an empty string. An unknown op with the right key falls through to 400.
    if (it == boxes.end() || it->second.k != body.value("k", std::string()))
        return statusReply(404);
    // Take leaves the box in place; its reply is null until the sender answers.
    if (op == "take")
        return jsonReply(200, {{"reply", it->second.reply}});
    if (op == "close") {
        // Only closes that pass the key check are counted.
        ++closes;
        boxes.erase(it);
        return jsonReply(200, {{"ok", true}});
    }
    return statusReply(400);
}

} // namespace kiv::test
