#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace orvane::browser {

/**
 * A message channel to Chromium's DevTools endpoint: whole JSON messages in, whole JSON messages
 * out. The pipe implementation is the one in use; a WebSocket one (for platforms without inherited
 * pipes) only has to frame messages the same way.
 *
 * `closed` is emitted exactly once, whether the peer went away or `close()` was called; nothing is
 * delivered after it. Messages are delivered on the thread that owns the transport.
 */
class Transport : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~Transport() override = default;

    /// Queues one message; never blocks. Ignored once closed.
    virtual void send(const QByteArray& message) = 0;
    /// Closes the channel; idempotent.
    virtual void close() = 0;
    virtual bool is_closed() const = 0;

signals:
    void message_received(const QByteArray& message);
    void closed(const QString& reason);
};

} // namespace orvane::browser
