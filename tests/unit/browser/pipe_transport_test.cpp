/*
 * Drives PipeTransport over real pipes inside one process, with one instance acting as the far end
 * of the other. The tests send first and then run the Qt event loop to observe delivery. They
 * cover framing and order for large messages, the loss of the peer, and a close made from inside a
 * message handler.
 */
#include "core/browser/pipe_transport.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <fcntl.h>
#include <unistd.h>

namespace orvane::test {
namespace {

using browser::PipeTransport;
using namespace std::chrono_literals;

/// Two transports wired back to back through two real pipes.
struct PipePair {
    PipePair()
    {
        int ab[2];
        int ba[2];
        // O_CLOEXEC keeps the descriptors out of executed programs; an inherited write end would
        // stop the reader from ever seeing end of file.
        EXPECT_EQ(::pipe2(ab, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(ba, O_CLOEXEC), 0);
        // Index 1 is a pipe's write end and index 0 its read end, so a writes into ab, which b
        // reads, and b writes into ba, which a reads.
        a = std::make_unique<PipeTransport>(ab[1], ba[0]);
        b = std::make_unique<PipeTransport>(ba[1], ab[0]);
    }
    std::unique_ptr<PipeTransport> a;
    std::unique_ptr<PipeTransport> b;
};

/// Collects what a transport delivers until `count` messages arrived.
std::vector<QByteArray> receive(PipeTransport& transport, std::size_t count, std::chrono::milliseconds timeout = 10s)
{
    std::vector<QByteArray> received;
    QEventLoop loop;
    // With loop as the context object the connection ends when loop is destroyed, before the
    // captured vector goes away.
    QObject::connect(&transport, &PipeTransport::message_received, &loop, [&](const QByteArray& message) {
        received.push_back(message);
        if (received.size() >= count) {
            loop.quit();
        }
    });
    // On timeout the function returns whatever has arrived, so callers must check the size before
    // indexing.
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    loop.exec();
    return received;
}

TEST(PipeTransportTest, FramesMessagesOfEverySizeInOrder)
{
    PipePair pipes;
    // Far beyond the 64 KiB a pipe holds: the writer must buffer and finish when the reader drains.
    const std::vector<QByteArray> messages = {QByteArray("{}"), QByteArray(3 * 1024 * 1024, 'x'),
                                              QByteArray("{\"id\":1}"), QByteArray(70000, 'y'),
                                              QByteArray("\xc3\xa9\xe2\x82\xac")};
    for (const auto& message : messages) {
        pipes.a->send(message);
    }
    const auto received = receive(*pipes.b, messages.size());
    ASSERT_EQ(received.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(received[i], messages[i]) << "message " << i;
    }
}

TEST(PipeTransportTest, PeerGoingAwayClosesOnceAndLaterSendsAreIgnored)
{
    PipePair pipes;
    QSignalSpy closed(pipes.b.get(), &PipeTransport::closed);
    pipes.a->send("last words");
    pipes.a.reset(); // closes both of its descriptors without a close() call
    const auto received = receive(*pipes.b, 1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], "last words");
    // The close may already have been seen inside receive(). wait() only notices later signals, so
    // it is called only when none was counted.
    if (closed.count() == 0) {
        ASSERT_TRUE(closed.wait(5000));
    }
    EXPECT_EQ(closed.count(), 1);
    // takeFirst() also empties the spy, so the final count of 0 means that neither the late send
    // nor close() emitted closed again.
    EXPECT_EQ(closed.takeFirst().at(0).toString(), QStringLiteral("browser has disconnected"));
    EXPECT_TRUE(pipes.b->is_closed());
    pipes.b->send("ignored");
    pipes.b->close();
    spin(50ms);
    EXPECT_EQ(closed.count(), 0);
}

TEST(PipeTransportTest, AHandlerMayCloseTheTransportMidBatch)
{
    PipePair pipes;
    for (int i = 0; i < 5; ++i) {
        pipes.a->send(QByteArray::number(i));
    }
    int delivered = 0;
    QObject::connect(pipes.b.get(), &PipeTransport::message_received, pipes.b.get(), [&](const QByteArray&) {
        ++delivered;
        pipes.b->close();
    });
    // The first handler call closes b, so the other four messages must be dropped; the wait gives
    // a stray delivery time to show up.
    spin(200ms);
    EXPECT_EQ(delivered, 1);
    EXPECT_TRUE(pipes.b->is_closed());
}

} // namespace
} // namespace orvane::test
