#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace orvane::test {

/// A free TCP port on 127.0.0.1 at the time of the call.
int free_loopback_port();

/// A peer program run in a process group of its own, so that stopping it ends its children too.
class PeerProcess {
public:
    ~PeerProcess();
    bool start(const QString& program, const QStringList& arguments, const QStringList& extra_env,
               const QString& working_dir);
    void stop();
    QString output_tail() const;

private:
    std::unique_ptr<QProcess> process_;
    qint64 pid_ = 0;
};

/**
 * The Firebase Authentication emulator (firebase-tools from the build tree) on free loopback ports
 * with a throw-away configuration. `skip_reason` is set when it cannot be run here.
 */
class AuthEmulator {
public:
    bool start();
    void stop() { process_.stop(); }
    std::string skip_reason;
    int port = 0;

    /// Base URLs as the product's configuration takes them.
    std::string identity_toolkit_base() const;
    std::string identity_toolkit_v3_base() const;
    std::string secure_token_base() const;
    /// Creates an account; returns its user id.
    std::string create_user(const std::string& email, const std::string& password);
    /// Removes every account.
    void clear_accounts();

private:
    QTemporaryDir dir_;
    PeerProcess process_;
};

/// The Cloud Firestore emulator (Debian's jar, run with Java) on a free loopback port.
class FirestoreEmulator {
public:
    bool start();
    void stop() { process_.stop(); }
    std::string skip_reason;
    int port = 0;

    std::string base() const;
    /// Writes a document (path below the documents base) with encoded fields, bypassing rules.
    void seed(const std::string& document_path, const nlohmann::ordered_json& fields);
    void clear();

private:
    QTemporaryDir dir_;
    PeerProcess process_;
};

/**
 * A loopback HTTP server of ours that answers by path with what a test asks for: a status and body,
 * silence (the connection is accepted and never answered), a body cut off midway, or one without end.
 */
class FaultServer {
public:
    struct Reply {
        enum class Kind { Answer, Hang, DropMidBody, Endless };
        Kind kind = Kind::Answer;
        int status = 200;
        std::string body;
        /// How long an answer waits before it is sent.
        int delay_ms = 0;
        /// A type the server does not compress keeps large bodies as large on the wire.
        std::string content_type = "application/json";
    };

    FaultServer();
    ~FaultServer();

    /// Every request whose path ends with `path_suffix` gets `reply`; others get 404.
    void on(const std::string& path_suffix, Reply reply);
    /// Requests whose path ends with `path_suffix` get the replies in turn; the last one repeats.
    void on_sequence(const std::string& path_suffix, std::vector<Reply> replies);
    static Reply answer(int status, std::string body, int delay_ms = 0)
    {
        return {Reply::Kind::Answer, status, std::move(body), delay_ms, "application/json"};
    }
    static Reply hang() { return {Reply::Kind::Hang, 0, {}, 0, {}}; }
    static Reply drop_mid_body() { return {Reply::Kind::DropMidBody, 200, {}, 0, {}}; }
    /// A 200 answer of bytes that go out as they are (not compressed on the way).
    static Reply raw_bytes(std::string body)
    {
        return {Reply::Kind::Answer, 200, std::move(body), 0, "application/octet-stream"};
    }
    /// A 200 answer without a length whose body never ends (until the server stops).
    static Reply endless() { return {Reply::Kind::Endless, 200, {}, 0, {}}; }

    /// Requests received whose path ends with the suffix.
    int count(const std::string& path_suffix) const;
    int total() const;
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool stopping_ = false;
    struct Planned {
        std::vector<Reply> replies;
        std::size_t next = 0;
    };
    std::map<std::string, Planned> replies_;
    std::map<std::string, int> seen_;
};

} // namespace orvane::test
