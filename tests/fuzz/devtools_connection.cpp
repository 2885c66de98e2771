// The DevTools connection's handling of what Chromium writes to the pipe. The first input byte sets
// how the bytes arrive (a few bytes at a time, so frames are split, or large blocks, so several
// frames arrive joined); the rest is written into a real pipe read by the real pipe transport, and
// the connection routes what it frames, with calls, waits, sleeps and event subscriptions pending.
#include "fuzz_support.h"

#include "core/browser/connection.h"
#include "core/browser/deferred.h"
#include "core/browser/pipe_transport.h"
#include "core/browser/session.h"

#include <QCoreApplication>
#include <QEvent>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using namespace orvane::browser;
using namespace std::chrono_literals;

/// 16 to 76 bytes (frames arrive split, often mid-character) or 64 bytes to 15 KiB (joined).
std::size_t chunk_size(std::uint8_t selector)
{
    return selector < 16 ? 16 + std::size_t(selector) * 4 : std::size_t(selector - 15) * 64;
}

void pump()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

/// Writes all bytes, letting the transport read whenever the pipe is full.
void write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return; // the transport closed its end
        }
        pump(); // the transport reads what arrived
    }
}

/// Subscribes to what a page session's owners listen to, reading the params the way they do.
void watch_page(const std::shared_ptr<Session>& session, std::vector<Deferred<Json>>& pending)
{
    std::weak_ptr<Session> weak = session;
    for (const char* event : {"Network.requestWillBeSent", "Network.responseReceived", "Page.frameNavigated",
                              "Runtime.consoleAPICalled", "Page.javascriptDialogOpening"}) {
        session->on(event, [weak, &pending](const Json& params) {
            FUZZ_CHECK(params.is_object());
            const auto request = params.find("request");
            if (request != params.end() && request->is_object()) {
                const auto url = request->find("url");
                if (url != request->end() && url->is_string()) {
                    (void)url->get<std::string>().size();
                }
            }
            if (auto self = weak.lock(); self && pending.size() < 64) {
                pending.push_back(self->call("Network.getResponseBody", Json{{"requestId", "1"}}));
            }
        });
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    orvane::fuzz::prepare_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::size_t chunk = chunk_size(data[0]);
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    int to_browser[2];
    int from_browser[2];
    if (::pipe2(to_browser, O_CLOEXEC) != 0 || ::pipe2(from_browser, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::abort();
    }
    auto transport = std::make_unique<PipeTransport>(to_browser[1], from_browser[0]);
    std::vector<QByteArray> delivered;
    QObject::connect(transport.get(), &Transport::message_received,
                     [&delivered](const QByteArray& message) { delivered.push_back(message); });
    int log_lines = 0;
    auto connection =
        Connection::create(std::move(transport), 60s, [&log_lines](orvane::LogLevel, const QString&) { ++log_lines; });

    std::vector<Deferred<Json>> pending;
    const auto root = connection->root();
    root->on("Target.attachedToTarget", [&connection, &pending](const Json& params) {
        FUZZ_CHECK(params.is_object());
        const auto id = params.find("sessionId");
        if (id != params.end() && id->is_string() && !id->get<std::string>().empty()) {
            const auto session = connection->session(id->get<std::string>());
            FUZZ_CHECK(session != nullptr);
            watch_page(session, pending);
            pending.push_back(session->call("Runtime.runIfWaitingForDebugger"));
        }
    });
    root->on("Target.detachedFromTarget", [&connection](const Json& params) {
        const auto id = params.find("sessionId");
        if (id != params.end() && id->is_string() && !id->get<std::string>().empty()) {
            FUZZ_CHECK(connection->session(id->get<std::string>()) == nullptr);
        }
    });
    pending.push_back(root->call("Target.setDiscoverTargets", Json{{"discover", true}}));
    pending.push_back(root->call("Target.createTarget", Json{{"url", "about:blank"}}));
    pending.push_back(connection->wait_for_event("", "Target.targetCreated", {}, 60s));
    pending.push_back(connection->sleep("", 3600s));
    const auto page = connection->adopt_session("S1", "page", "T1");
    watch_page(page, pending);
    pending.push_back(page->call("Page.navigate", Json{{"url", "https://www.example.com/"}}));
    pending.push_back(connection->wait_for_event(
        "S1", "Page.lifecycleEvent", [](const Json& params) { return params.value("name", "") == "load"; }, 60s));

    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        write_all(from_browser[1], bytes.substr(at, chunk));
    }
    ::close(from_browser[1]);
    for (int round = 0; round < 100 && !connection->is_closed(); ++round) {
        pump();
    }
    FUZZ_CHECK(connection->is_closed());

    // Every complete frame was delivered once, in order; an unfinished last frame is dropped.
    std::vector<std::string_view> frames;
    for (std::string_view rest = bytes;;) {
        const auto nul = rest.find('\0');
        if (nul == std::string_view::npos) {
            break;
        }
        frames.push_back(rest.substr(0, nul));
        rest.remove_prefix(nul + 1);
    }
    FUZZ_CHECK(delivered.size() == frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        FUZZ_CHECK(std::string_view(delivered[i].constData(), delivered[i].size()) == frames[i]);
    }

    // Nothing is left hanging once the browser is gone.
    for (const auto& result : pending) {
        FUZZ_CHECK(result.is_settled());
    }
    FUZZ_CHECK(page->is_detached());

    ::close(to_browser[0]);
    pending.clear();
    connection.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
