/*
 * Queues usage events and hands them to an analytics client on one background thread. The record
 * methods check an opt-in on the caller's thread: launch, update and crash need the basic setting,
 * while crawl, sync and version check need the full one from the privacy manager. What passes goes
 * through send into a bounded queue; run takes events out, adds the shared base properties and
 * calls the client. mutex_ guards the queue, the stop flag and the drop count. shutdown lets the
 * thread empty the queue and joins it before it shuts the client down.
 */
#include "core/diagnostics/telemetry.h"

#include "analytics/analytics_client.h"
#include "analytics/posthog_client.h"
#include "core/config.h"
#include "core/diagnostics/privacy_manager.h"
#include "core/diagnostics/system_info.h"
#include "core/logger.h"
#include "core/settings_manager.h"

#include <QRegularExpression>
#include <QUuid>

#include <iostream>

namespace orvane {

namespace {

std::unique_ptr<Telemetry>& instance_slot()
{
    static std::unique_ptr<Telemetry> slot;
    return slot;
}

std::mutex& instance_mutex()
{
    static std::mutex mutex;
    return mutex;
}

bool is_canonical_uuid(const std::string& text)
{
    // Lower-case and without braces is the form load_install_id itself stores, so a saved id
    // passes at the next start and is kept; a text in another form is replaced by a new id.
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return pattern.match(QString::fromStdString(text)).hasMatch();
}

/// A number from the caller's record, or the default when absent or not a number.
nlohmann::ordered_json number_or(const nlohmann::ordered_json& data, const char* key, int fallback)
{
    const auto it = data.find(key);
    // The JSON value is passed on as it is, so 2.5 stays 2.5, while the text "3" is not a number
    // and gives the fallback.
    return it != data.end() && it->is_number() ? *it : nlohmann::ordered_json(fallback);
}

/// A short lower-case word from the caller's record ("full", "guest"), or the default. Anything
/// else (a URL, a domain, free text) never reaches an event.
std::string word_or(const nlohmann::ordered_json& data, const char* key, const char* fallback)
{
    // "full" passes; "Full" fails on its capital and "a.b" on its dot, and both give the fallback.
    static const QRegularExpression word(QStringLiteral("^[a-z_]{1,32}$"));
    const auto it = data.find(key);
    if (it != data.end() && it->is_string() && word.match(QString::fromStdString(it->get<std::string>())).hasMatch()) {
        return it->get<std::string>();
    }
    return fallback;
}

} // namespace

Telemetry& Telemetry::instance()
{
    // The services the telemetry uses come first, so that they are destroyed after it at exit.
    [[maybe_unused]] static const bool dependencies_first =
        (logger(), SettingsManager::get_instance(), privacy_manager(), true);
    std::lock_guard lock(instance_mutex());
    auto& slot = instance_slot();
    if (!slot) {
        slot.reset(new Telemetry());
    }
    return *slot;
}

void Telemetry::reset_for_tests()
{
    std::unique_ptr<Telemetry> old;
    {
        std::lock_guard lock(instance_mutex());
        // Moved out under the lock but stopped outside it, so joining the thread does not block
        // callers of instance(). The destructor's own shutdown then returns at once.
        old = std::move(instance_slot());
    }
    if (old) {
        old->shutdown(std::chrono::milliseconds(500));
    }
}

void Telemetry::shutdown_if_started(std::chrono::milliseconds budget)
{
    // Looks into the slot instead of calling instance(), which would create the service and its
    // thread just to stop them.
    Telemetry* started = nullptr;
    {
        std::lock_guard lock(instance_mutex());
        started = instance_slot().get();
    }
    if (started) {
        started->shutdown(budget);
    }
}

Telemetry::Telemetry()
{
    load_install_id();
    const SystemInfo system = query_system_info();
    base_properties_ = Json::object();
    base_properties_["app_version"] = APP_CONFIG.VERSION.empty() ? std::string("unknown") : APP_CONFIG.VERSION;
    base_properties_["os"] = system.os_type;
    // The event's os_version carries the short release, such as "11" on Windows, not the longer
    // build text.
    base_properties_["os_version"] = system.os_release;
    base_properties_["install_id"] = install_id_.toStdString();

    const std::string& key = APP_CONFIG.POSTHOG_KEY;
    if (!key.empty()) {
        try {
            auto client = std::make_unique<PostHogClient>();
            client->initialize(key, APP_CONFIG.POSTHOG_HOST);
            // Handed over only after initialize has succeeded. If it throws a standard exception,
            // client_ stays null and the NoOpClient below takes its place, so later code calls
            // client_ without a null check.
            client_ = std::move(client);
            logger().log(QStringLiteral("PostHog analytics client initialized"), LogLevel::Debug);
        } catch (const std::exception& error) {
            std::cerr << "PostHog initialization failed: " << error.what() << std::endl;
        }
    } else {
        logger().log(QStringLiteral("No valid PostHog API key, using NoOp client"), LogLevel::Debug);
    }
    if (!client_) {
        client_ = std::make_unique<NoOpClient>();
    }
    // Started after the members above are set: run reads client_, install_id_ and base_properties_
    // without the lock, so they must not change while the thread runs.
    thread_ = std::thread([this] { run(); });
    logger().log(QStringLiteral("Telemetry orchestrator initialized"), LogLevel::Debug);
}

Telemetry::~Telemetry()
{
    shutdown(EXIT_BUDGET);
}

void Telemetry::load_install_id()
{
    auto& settings = SettingsManager::get_instance();
    std::string id = settings.get(setting::INSTALL_ID);
    if (is_canonical_uuid(id)) {
        install_id_ = QString::fromStdString(id);
        return;
    }
    install_id_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
    try {
        settings.save(SettingsChanges().set(setting::INSTALL_ID, install_id_.toStdString()));
    } catch (const std::exception& error) {
        // The id still serves this run; the next start tries to store one again.
        logger().log(QStringLiteral("Could not save the installation id: ") + QString::fromStdString(error.what()),
                     LogLevel::Warning);
    }
}

bool Telemetry::is_basic_enabled() const
{
    // Asked anew at each call and not cached here, so each basic event is judged by the setting
    // current at that moment.
    return SettingsManager::get_instance().get(setting::BASIC_TELEMETRY_ENABLED);
}

void Telemetry::enable_basic()
{
    try {
        SettingsManager::get_instance().save(SettingsChanges().set(setting::BASIC_TELEMETRY_ENABLED, true));
    } catch (const std::exception& error) {
        logger().log(QStringLiteral("Could not save basic telemetry setting: ") + QString::fromStdString(error.what()),
                     LogLevel::Warning);
    }
    logger().log(QStringLiteral("Basic telemetry enabled"));
}

void Telemetry::disable_basic()
{
    try {
        SettingsManager::get_instance().save(SettingsChanges().set(setting::BASIC_TELEMETRY_ENABLED, false));
    } catch (const std::exception& error) {
        logger().log(QStringLiteral("Could not save basic telemetry setting: ") + QString::fromStdString(error.what()),
                     LogLevel::Warning);
    }
    logger().log(QStringLiteral("Basic telemetry disabled"));
}

void Telemetry::record_app_launch()
{
    if (is_basic_enabled()) {
        send("app_launched", Json::object());
    }
}

void Telemetry::record_app_update(const QString& old_version, const QString& new_version)
{
    if (is_basic_enabled()) {
        send("app_updated",
             Json{{"old_version", old_version.toStdString()}, {"new_version", new_version.toStdString()}});
    }
}

void Telemetry::record_crash(const QString& error_type, const std::optional<QString>& component)
{
    if (!is_basic_enabled()) {
        return;
    }
    Json properties{{"error_type", error_type.toStdString()}};
    if (component) {
        properties["component"] = component->toStdString();
    }
    send("app_crashed", std::move(properties));
}

void Telemetry::record_crawl(const Json& crawl_data)
{
    if (!privacy_manager().is_telemetry_enabled()) {
        return;
    }
    // A record that is not an object, such as null or an array, counts as empty: the event still
    // goes out, with zeros, "single" and "guest".
    const Json& data = crawl_data.is_object() ? crawl_data : Json::object();
    Json properties = Json::object();
    properties["pages_crawled"] = number_or(data, "pages_crawled", 0);
    properties["scripts_found"] = number_or(data, "scripts_found", 0);
    properties["unmanaged_tags"] = number_or(data, "unmanaged_tags", 0);
    properties["duration_seconds"] = number_or(data, "duration_seconds", 0);
    properties["crawl_mode"] = word_or(data, "crawl_mode", "single");
    properties["user_type"] = word_or(data, "user_type", "guest");
    send("crawl_completed", std::move(properties));
}

void Telemetry::record_cloud_sync(bool success, int pages_synced)
{
    if (privacy_manager().is_telemetry_enabled()) {
        send("cloud_sync", Json{{"success", success}, {"pages_synced", pages_synced}});
    }
}

void Telemetry::record_version_check(const QString& current_version, const std::optional<QString>& latest_version,
                                     bool update_available)
{
    if (!privacy_manager().is_telemetry_enabled()) {
        return;
    }
    // An unknown latest version is sent as JSON null, so the key is present either way;
    // record_crash leaves its optional component out instead.
    send("version_checked", Json{{"current_version", current_version.toStdString()},
                                 {"latest_version", latest_version ? Json(latest_version->toStdString()) : Json()},
                                 {"update_available", update_available}});
}

// Queues the event and returns without waiting for the client. It checks no opt-in itself, so a
// new record method must do that before calling it.
void Telemetry::send(std::string event, Json properties)
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        // A full queue refuses the new event and keeps the older ones.
        if (pending_.size() >= MAX_PENDING) {
            ++dropped_;
            return;
        }
        pending_.push_back({std::move(event), std::move(properties)});
    }
    wake_.notify_one();
}

void Telemetry::run()
{
    std::unique_lock lock(mutex_);
    while (true) {
        // The wait ends only when stopping or with work to do, so an empty queue after it means
        // stopping. With three events queued at shutdown, the loop handles the three before it
        // ends.
        wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        if (pending_.empty()) {
            break; // stopping, and everything has been handed over
        }
        Pending next = std::move(pending_.front());
        pending_.pop_front();
        // The client call runs unlocked, so send on other threads does not have to wait for it.
        lock.unlock();
        // An exception leaving a thread's function would end the process, so failures stop here:
        // the loop goes on with the next event and does not retry this one.
        try {
            Json merged = base_properties_;
            for (auto& [name, value] : next.properties.items()) {
                // An event's own property replaces a base property of the same name.
                merged[name] = std::move(value);
            }
            client_->capture(install_id_.toStdString(), next.event, merged);
            logger().log(QStringLiteral("Telemetry: ") + QString::fromStdString(next.event) + QStringLiteral(" sent"),
                         LogLevel::Debug);
        } catch (const std::exception& error) {
            std::cerr << "Telemetry send failed: " << error.what() << std::endl;
            logger().log(QStringLiteral("Telemetry send failed: ") + QString::fromStdString(error.what()),
                         LogLevel::Debug);
        } catch (...) {
            std::cerr << "Telemetry send failed: unknown error" << std::endl;
            logger().log(QStringLiteral("Telemetry send failed: unknown error"), LogLevel::Debug);
        }
        lock.lock();
    }
}

void Telemetry::flush()
{
    client_->flush();
}

void Telemetry::shutdown(std::chrono::milliseconds budget)
{
    {
        std::lock_guard lock(mutex_);
        // The first call does the work; later ones, such as the destructor's after an explicit
        // shutdown, return here.
        if (stopping_) {
            return;
        }
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        // The join must come before the client's shutdown, because run keeps calling capture until
        // the queue is empty. The budget is passed to the client alone.
        thread_.join();
    }
    client_->shutdown(budget);
}

std::uint64_t Telemetry::dropped() const
{
    std::lock_guard lock(mutex_);
    return dropped_;
}

} // namespace orvane
