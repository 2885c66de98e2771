/*
 * Gives the cloud tests their servers: two emulators run as child processes, and an HTTP server
 * inside the test binary that answers as planned. Each emulator's start checks that its program is
 * installed, picks a free port, launches through PeerProcess and polls over HTTP until the peer
 * answers or the time limit passes, leaving the cause of a failure in skip_reason. Base URLs,
 * seeding and clearing use the port chosen there, so start must have succeeded first. FaultServer
 * needs no installation; its handler threads and the test thread share the reply plans, counters
 * and stop flag under one mutex.
 */
#include "cloud_peers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>

#include <httplib.h>

#include <algorithm>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace orvane::test {

namespace {

// Must equal the project id that CloudTest::configure puts in the environment, because accounts
// and documents are kept per project. The Firebase CLI treats ids beginning with "demo-" as
// emulator-only, so no real project is needed.
constexpr const char* PROJECT = "demo-talvorin";
constexpr int START_TIMEOUT_MS = 120000;

} // namespace

int free_loopback_port()
{
    // Port 0 lets the system choose. The listener closes when the probe goes out of scope, which
    // frees the port for the peer but does not reserve it.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

PeerProcess::~PeerProcess()
{
    stop();
}

bool PeerProcess::start(const QString& program, const QStringList& arguments, const QStringList& extra_env,
                        const QString& working_dir)
{
    process_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Entries have the form NAME=value and are split at the first equals sign, so a value may
    // contain more of them: "CI=true" becomes "CI" and "true". An entry replaces an inherited
    // variable of the same name.
    for (const QString& entry : extra_env) {
        const auto eq = entry.indexOf(QLatin1Char('='));
        env.insert(entry.left(eq), entry.mid(eq + 1));
    }
    process_->setProcessEnvironment(env);
    process_->setWorkingDirectory(working_dir);
    process_->setProcessChannelMode(QProcess::MergedChannels);
    // A group of its own, so that stopping it ends the peer's children too; and a test binary that
    // dies takes the peer with it instead of leaving it running.
    process_->setChildProcessModifier([] {
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    process_->start(program, arguments);
    if (!process_->waitForStarted(10000)) {
        return false;
    }
    // Since setsid makes the child a group leader, this pid is also its group id, which stop()
    // negates to signal the whole group. It is kept here because QProcess reports 0 once the
    // process has ended.
    pid_ = process_->processId();
    return true;
}

void PeerProcess::stop()
{
    // Makes a repeated stop harmless, such as the destructor's after an explicit one, and avoids
    // signalling a pid that the system may have given to another process.
    if (!process_ || process_->state() == QProcess::NotRunning) {
        return;
    }
    ::kill(-static_cast<pid_t>(pid_), SIGTERM);
    // The group gets ten seconds to shut down by itself before it is killed; the second wait lets
    // QProcess reap the child.
    if (!process_->waitForFinished(10000)) {
        ::kill(-static_cast<pid_t>(pid_), SIGKILL);
        process_->waitForFinished(5000);
    }
}

QString PeerProcess::output_tail() const
{
    if (!process_) {
        return {};
    }
    // Reading consumes the buffered output, so a second call returns only what arrived since. The
    // limit of 2000 counts bytes, taken from the end.
    return QString::fromUtf8(process_->readAll().right(2000));
}

bool AuthEmulator::start()
{
    const QString cli = QStringLiteral(ORVANE_FIREBASE_CLI);
    if (!QFileInfo::exists(cli)) {
        skip_reason = "firebase-tools is not installed in the build tree (scripts/test.sh installs it)";
        return false;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty()) {
        skip_reason = "Node.js is not installed";
        return false;
    }
    port = free_loopback_port();
    const int hub = free_loopback_port();
    const int logging = free_loopback_port();
    const QString config = dir_.filePath(QStringLiteral("firebase.json"));
    QFile file(config);
    file.open(QIODevice::WriteOnly);
    // Each arg() call fills the lowest-numbered marker left, so the order must stay port, hub,
    // logging.
    file.write(QStringLiteral(R"({"emulators": {"auth": {"host": "127.0.0.1", "port": %1},)"
                              R"( "hub": {"host": "127.0.0.1", "port": %2},)"
                              R"( "logging": {"host": "127.0.0.1", "port": %3}, "ui": {"enabled": false}}})")
                   .arg(port)
                   .arg(hub)
                   .arg(logging)
                   .toUtf8());
    // Closing flushes the buffered text to disk before the CLI reads it.
    file.close();
    const bool started =
        process_.start(cli,
                       {QStringLiteral("emulators:start"), QStringLiteral("--only"), QStringLiteral("auth"),
                        QStringLiteral("--project"), QString::fromLatin1(PROJECT), QStringLiteral("--config"), config},
                       {QStringLiteral("CI=true"), QStringLiteral("XDG_CONFIG_HOME=") + dir_.path(),
                        QStringLiteral("HOME=") + dir_.path()},
                       dir_.path());
    if (!started) {
        skip_reason = "the Authentication emulator did not start";
        return false;
    }
    httplib::Client probe("127.0.0.1", port);
    QElapsedTimer timer;
    timer.start();
    // A started process is not yet a listening one. Refused connections give an empty result and
    // are retried after 200 ms, until the two minutes are used up.
    while (timer.elapsed() < START_TIMEOUT_MS) {
        probe.set_connection_timeout(1);
        if (auto result = probe.Get("/"); result && result->status == 200) {
            return true;
        }
        QThread::msleep(200);
    }
    skip_reason = "the Authentication emulator did not answer: " + process_.output_tail().toStdString();
    process_.stop();
    return false;
}

std::string AuthEmulator::identity_toolkit_base() const
{
    // The emulator serves the several Google APIs on one port and tells them apart by the host
    // name as first path segment, hence the differing bases.
    return "http://127.0.0.1:" + std::to_string(port) + "/identitytoolkit.googleapis.com";
}

std::string AuthEmulator::identity_toolkit_v3_base() const
{
    return "http://127.0.0.1:" + std::to_string(port) + "/www.googleapis.com";
}

std::string AuthEmulator::secure_token_base() const
{
    return "http://127.0.0.1:" + std::to_string(port) + "/securetoken.googleapis.com";
}

std::string AuthEmulator::create_user(const std::string& email, const std::string& password)
{
    httplib::Client client("127.0.0.1", port);
    const nlohmann::json body{{"email", email}, {"password", password}, {"returnSecureToken", true}};
    auto result =
        client.Post("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=any", body.dump(), "application/json");
    if (!result || result->status != 200) {
        // An empty id means the sign-up got no reply or was refused; a 200 reply without "localId"
        // gives the same.
        return {};
    }
    return nlohmann::json::parse(result->body).value("localId", "");
}

void AuthEmulator::clear_accounts()
{
    httplib::Client client("127.0.0.1", port);
    client.Delete(std::string("/emulator/v1/projects/") + PROJECT + "/accounts");
}

bool FirestoreEmulator::start()
{
    const QByteArray override_jar = qgetenv("ORVANE_FIRESTORE_EMULATOR_JAR");
    // An unset and an empty variable both select the packaged jar.
    const QString jar = override_jar.isEmpty()
                            ? QStringLiteral("/usr/lib/google-cloud-sdk/platform/cloud-firestore-emulator/"
                                             "cloud-firestore-emulator.jar")
                            : QString::fromLocal8Bit(override_jar);
    if (!QFileInfo::exists(jar)) {
        skip_reason = "the Cloud Firestore emulator jar is not installed (google-cloud-cli-firestore-emulator)";
        return false;
    }
    const QString java = QStandardPaths::findExecutable(QStringLiteral("java"));
    if (java.isEmpty()) {
        skip_reason = "Java is not installed";
        return false;
    }
    port = free_loopback_port();
    const bool started = process_.start(
        java,
        {QStringLiteral("-Xmx256m"), QStringLiteral("-XX:+UseSerialGC"), QStringLiteral("-XX:TieredStopAtLevel=1"),
         QStringLiteral("-cp"), jar, QStringLiteral("com.google.cloud.datastore.emulator.firestore.CloudFirestore"),
         QStringLiteral("start"), QStringLiteral("--host=127.0.0.1"), QStringLiteral("--port=%1").arg(port),
         QStringLiteral("--project_id=") + QString::fromLatin1(PROJECT), QStringLiteral("--single_project_mode=true")},
        {QStringLiteral("HOME=") + dir_.path()}, dir_.path());
    if (!started) {
        skip_reason = "the Cloud Firestore emulator did not start";
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    httplib::Client probe("127.0.0.1", port);
    probe.set_connection_timeout(1);
    while (timer.elapsed() < START_TIMEOUT_MS) {
        // Status 200 alone is not enough: the body must also begin with "Ok", so "Ok" plus a
        // newline passes.
        if (auto result = probe.Get("/"); result && result->status == 200 && result->body.find("Ok") == 0) {
            return true;
        }
        QThread::msleep(200);
    }
    skip_reason = "the Cloud Firestore emulator did not answer: " + process_.output_tail().toStdString();
    process_.stop();
    return false;
}

std::string FirestoreEmulator::base() const
{
    return "http://127.0.0.1:" + std::to_string(port);
}

void FirestoreEmulator::seed(const std::string& document_path, const nlohmann::ordered_json& fields)
{
    httplib::Client client("127.0.0.1", port);
    const httplib::Headers headers{{"Authorization", "Bearer owner"}};
    // The path is appended after "documents/", so it takes no leading slash. PATCH without an
    // update mask creates the document or replaces all its fields.
    client.Patch(std::string("/v1/projects/") + PROJECT + "/databases/talvorin-db/documents/" + document_path, headers,
                 nlohmann::ordered_json{{"fields", fields}}.dump(), "application/json");
}

void FirestoreEmulator::clear()
{
    httplib::Client client("127.0.0.1", port);
    // Empties only the named database, the same one seed() writes to.
    client.Delete(std::string("/emulator/v1/projects/") + PROJECT + "/databases/talvorin-db/documents");
}

FaultServer::FaultServer() : server_(std::make_unique<httplib::Server>())
{
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        // The reply is copied out under the lock and acted on after releasing it, because the
        // waiting cases below lock the same mutex again.
        Reply reply{Reply::Kind::Answer, 404, "{}", 0, "application/json"};
        {
            std::lock_guard lock(mutex_);
            for (auto& [suffix, planned] : replies_) {
                if (request.path.size() >= suffix.size() &&
                    request.path.compare(request.path.size() - suffix.size(), suffix.size(), suffix) == 0) {
                    // Past the end the index stays on the last reply: two planned replies are used
                    // as 0, 1, 1, 1. The subtraction relies on the list not being empty, which
                    // on_sequence() ensures. When several suffixes match, each plan advances and
                    // the last in map order supplies the reply.
                    reply = planned.replies[std::min(planned.next, planned.replies.size() - 1)];
                    ++planned.next;
                    ++seen_[suffix];
                }
            }
            // The empty key holds the total that total() reads, and includes requests that matched
            // no plan.
            ++seen_[""];
        }
        switch (reply.kind) {
        case Reply::Kind::Hang: {
            std::unique_lock lock(mutex_);
            released_.wait(lock, [this] { return stopping_; });
            response.status = 503;
            return;
        }
        case Reply::Kind::DropMidBody:
            response.status = 200;
            // Announces 4096 bytes, sends 17 and returns false, so the connection ends with the
            // JSON string still open.
            response.set_content_provider(4096, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
                sink.write("{\"id_token\": \"abc", 17);
                return false;
            });
            return;
        case Reply::Kind::Endless:
            response.status = 200;
            // A type the server does not compress: the stream stays as large on the wire.
            response.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
                static const std::string chunk(64 * 1024, 'x');
                {
                    std::lock_guard lock(mutex_);
                    if (stopping_) {
                        return false;
                    }
                }
                return sink.write(chunk.data(), chunk.size());
            });
            return;
        case Reply::Kind::Answer:
            if (reply.delay_ms > 0) {
                std::unique_lock lock(mutex_);
                // Waiting on the condition instead of sleeping lets the destructor cut a long
                // delay short.
                released_.wait_for(lock, std::chrono::milliseconds(reply.delay_ms), [this] { return stopping_; });
            }
            response.status = reply.status;
            response.set_content(reply.body, reply.content_type.c_str());
            return;
        }
    };
    // One request per connection: a kept-alive connection would hold the server's stop for seconds.
    server_->set_keep_alive_max_count(1);
    // Requests with other methods do not reach the handler, so they are not counted.
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Patch(".*", handler);
    // Binding before the thread starts means the port is known when the constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

FaultServer::~FaultServer()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that a handler about to wait cannot miss the change. Handlers
        // must be released before the join, since a hanging one would otherwise keep the server
        // thread from finishing.
        stopping_ = true;
    }
    released_.notify_all();
    server_->stop();
    thread_.join();
}

void FaultServer::on(const std::string& path_suffix, Reply reply)
{
    on_sequence(path_suffix, {std::move(reply)});
}

void FaultServer::on_sequence(const std::string& path_suffix, std::vector<Reply> replies)
{
    if (replies.empty()) {
        return;
    }
    std::lock_guard lock(mutex_);
    // Replaces an earlier plan for the suffix and starts at its first reply; the requests counted
    // so far stay in seen_.
    replies_[path_suffix] = Planned{std::move(replies), 0};
}

int FaultServer::count(const std::string& path_suffix) const
{
    std::lock_guard lock(mutex_);
    // Counters are kept per planned suffix, so ask with the exact string given to on() or
    // on_sequence().
    const auto it = seen_.find(path_suffix);
    return it == seen_.end() ? 0 : it->second;
}

int FaultServer::total() const
{
    return count("");
}

} // namespace orvane::test
