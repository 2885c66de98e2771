#pragma once

#include "core/browser/connection.h"
#include "core/browser/transport.h"

#include <vector>

namespace orvane::test {

/// A transport that records what the connection sends and lets a test play Chromium's part.
class FakeTransport : public browser::Transport {
public:
    using Json = browser::Json;

    void send(const QByteArray& message) override { sent.push_back(Json::parse(message.toStdString())); }
    void close() override
    {
        if (!closed_) {
            closed_ = true;
            emit closed(QStringLiteral("connection closed"));
        }
    }
    bool is_closed() const override { return closed_; }

    /// Delivers a message as if Chromium had written it.
    void inject(const Json& message) { emit message_received(QByteArray::fromStdString(message.dump())); }
    void inject_raw(const QByteArray& bytes) { emit message_received(bytes); }
    /// Chromium went away.
    void peer_close()
    {
        if (!closed_) {
            closed_ = true;
            emit closed(QStringLiteral("browser has disconnected"));
        }
    }
    /// Answers the last command sent.
    void reply_last(const Json& result)
    {
        Json reply = {{"id", sent.back()["id"]}, {"result", result}};
        if (sent.back().contains("sessionId")) {
            reply["sessionId"] = sent.back()["sessionId"];
        }
        inject(reply);
    }

    std::vector<Json> sent;

private:
    bool closed_ = false;
};

} // namespace orvane::test
