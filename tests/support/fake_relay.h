#pragma once
// A relay that keeps hand-off mailboxes the way the service does: "open" makes
// one (409 when the id is taken), a sender looks it up (404 unknown, 409
// already answered) and replies once, "take" and "close" need the key.
#include "core/json.h"

#include "test_http_server.h"

#include <QString>

#include <deque>
#include <map>
#include <string>

namespace kiv::test {

TestReply jsonReply(int status, const Json &body);
TestReply statusReply(int code);

class FakeRelay
{
public:
    FakeRelay();

    QString origin() const { return server.url(QString()); }
    // Makes this relay the one the hand-off uses (the service settings' relay site).
    void use() const;
    static void useOrigin(const QString &origin);

    struct Mailbox
    {
        std::string k, q, m;
        Json reply; // null until the sender replied
    };
    std::map<std::string, Mailbox> boxes;
    // Answers given instead of the relay's own, in turn.
    std::deque<TestReply> forced;
    // How many "close" requests came in.
    int closes = 0;
    TestHttpServer server;

private:
    TestReply handle(const TestRequest &r);
};

} // namespace kiv::test
