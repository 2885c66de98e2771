/*
 * Finds out whether a newer release is offered and takes download links from the version document.
 * UpdateWorker::run fetches that document through check on its own thread, and is_newer_version
 * compares the two version texts after ReleaseVersion::parse has split them with a Scanner.
 * Workers are registered in running_workers, under running_mutex, from construction to
 * destruction, so that wait_for_all can find them.
 */
#include "core/update/update_manager.h"

#include "core/config.h"
#include "core/json_input.h"
#include "core/logger.h"
#include "core/net/http_client.h"
#include "core/settings_manager.h"
#include "core/text_util.h"

#include <QHostAddress>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>

namespace orvane {

namespace {

const QString MODULE = QStringLiteral("Update");

std::mutex running_mutex;
std::set<UpdateWorker*> running_workers;

/// A cursor over the version text, lower-cased.
struct Scanner {
    std::string text;
    std::size_t pos = 0;

    bool done() const { return pos >= text.size(); }
    char peek() const { return done() ? '\0' : text[pos]; }
    bool take(char c)
    {
        if (peek() == c) {
            ++pos;
            return true;
        }
        return false;
    }
    bool take_separator() { return take('.') || take('-') || take('_'); }
    bool take_word(std::string_view word)
    {
        // pos may equal the length, where compare sees an empty rest, but must not exceed it or
        // compare throws. Each advance follows a match, which keeps it in range.
        if (text.compare(pos, word.size(), word) == 0) {
            pos += word.size();
            return true;
        }
        return false;
    }
    /// A run of digits without leading zeros ("0" stays "0"); empty when there is none.
    std::string digits()
    {
        const std::size_t start = pos;
        while (!done() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
            ++pos;
        }
        std::string number = text.substr(start, pos - start);
        // "007" has its first other digit at index 2 and becomes "7"; "000" has none and becomes
        // "0".
        const std::size_t first = number.find_first_not_of('0');
        if (!number.empty() && first == std::string::npos) {
            return "0";
        }
        return first == std::string::npos ? number : number.substr(first);
    }
};

/// Whole numbers of any length, written without leading zeros.
std::strong_ordering compare_numbers(const std::string& a, const std::string& b)
{
    // Without leading zeros the longer number is the larger, so "10" beats "9"; at equal length
    // character order is numeric order. Nothing is converted to an integer, so nothing can
    // overflow.
    if (a.size() != b.size()) {
        return a.size() <=> b.size();
    }
    const int c = a.compare(b);
    return c <=> 0;
}

bool is_loopback_host(const QString& host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    // QHostAddress parses a literal address and does no name lookup, so any other host name gives
    // a null address and is refused.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

// Reads left to right: release numbers, then optional pre-release, post-release and development
// parts, each of which puts pos back when it does not match. "v1.2.0-rc1" yields the release parts
// 1 and 2, phase 2 and pre-release number 1.
std::optional<ReleaseVersion> ReleaseVersion::parse(std::string_view text)
{
    Scanner scan;
    scan.text.reserve(text.size());
    for (const char c : text) {
        scan.text.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    }
    // Surrounding blanks are forgiven; anything else that does not fit makes the text unreadable.
    const auto first = scan.text.find_first_not_of(" \t\r\n");
    const auto last = scan.text.find_last_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return std::nullopt;
    }
    scan.text = scan.text.substr(first, last - first + 1);
    scan.take('v');

    ReleaseVersion version;
    // The dot is taken only when a digit follows, so "1.2.dev3" stops after 2 and leaves ".dev3"
    // for the development step.
    do {
        std::string number = scan.digits();
        if (number.empty()) {
            return std::nullopt;
        }
        version.release_.push_back(std::move(number));
    } while (scan.peek() == '.' && scan.pos + 1 < scan.text.size() &&
             std::isdigit(static_cast<unsigned char>(scan.text[scan.pos + 1])) && scan.take('.'));
    // Trailing zeros go, so "1.2" and "1.2.0" hold the same parts; a lone "0" stays.
    while (version.release_.size() > 1 && version.release_.back() == "0") {
        version.release_.pop_back();
    }

    // Pre-release: "a1", "-alpha.1", "b2", "beta2", "rc1", "c1", "pre1", "preview1".
    {
        const std::size_t mark = scan.pos;
        scan.take_separator();
        struct Spelling {
            std::string_view word;
            int phase;
        };
        // Longer spellings stand before their prefixes: if "pre" were tried before "preview",
        // "view" would be left over and the text rejected.
        static constexpr Spelling spellings[] = {{"alpha", 0}, {"beta", 1}, {"preview", 2}, {"pre", 2},
                                                 {"rc", 2},    {"a", 0},    {"b", 1},       {"c", 2}};
        bool found = false;
        for (const auto& spelling : spellings) {
            if (scan.take_word(spelling.word)) {
                version.pre_phase_ = spelling.phase;
                found = true;
                break;
            }
        }
        if (found) {
            scan.take_separator();
            version.pre_number_ = scan.digits();
            if (version.pre_number_.empty()) {
                version.pre_number_ = std::string(1, '0');
            }
        } else {
            scan.pos = mark;
        }
    }
    // Post-release: ".post1", "-post1", "post", or the short form "-1".
    {
        const std::size_t mark = scan.pos;
        // Noted before take_separator consumes it: a bare number counts as a post-release after
        // '-' alone, so "1.0-1" is read and "1.0_1" is rejected.
        const bool dash = scan.peek() == '-';
        scan.take_separator();
        if (scan.take_word("post") || scan.take_word("rev") || scan.take_word("r")) {
            scan.take_separator();
            std::string number = scan.digits();
            version.post_ = number.empty() ? std::string("0") : number;
        } else if (dash && !scan.done() && std::isdigit(static_cast<unsigned char>(scan.peek()))) {
            version.post_ = scan.digits();
        } else {
            scan.pos = mark;
        }
    }
    // Development release: ".dev1", "dev".
    {
        const std::size_t mark = scan.pos;
        scan.take_separator();
        if (scan.take_word("dev")) {
            scan.take_separator();
            std::string number = scan.digits();
            version.dev_ = number.empty() ? std::string("0") : number;
        } else {
            scan.pos = mark;
        }
    }
    // Leftover text, such as the "+5" of "1.2+5", makes the whole version unreadable instead of
    // being ignored.
    if (!scan.done()) {
        return std::nullopt;
    }
    // A bare development release of a final version comes before all of its pre-releases.
    if (version.pre_phase_ == 3 && !version.post_ && version.dev_) {
        version.pre_phase_ = -1;
    }
    return version;
}

std::strong_ordering ReleaseVersion::operator<=>(const ReleaseVersion& other) const
{
    const std::size_t parts = std::max(release_.size(), other.release_.size());
    for (std::size_t i = 0; i < parts; ++i) {
        static const std::string zero = "0";
        // A missing part counts as 0, so comparing 1.2 with 1.2.1 sets "0" against "1" in the
        // third place.
        const std::string& a = i < release_.size() ? release_[i] : zero;
        const std::string& b = i < other.release_.size() ? other.release_[i] : zero;
        if (const auto order = compare_numbers(a, b); order != 0) {
            return order;
        }
    }
    if (pre_phase_ != other.pre_phase_) {
        return pre_phase_ <=> other.pre_phase_;
    }
    if (const auto order = compare_numbers(pre_number_, other.pre_number_); order != 0) {
        return order;
    }
    // No post-release sorts before any post-release.
    if (post_.has_value() != other.post_.has_value()) {
        return post_.has_value() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    if (post_) {
        if (const auto order = compare_numbers(*post_, *other.post_); order != 0) {
            return order;
        }
    }
    // A development build comes before the release it leads to.
    if (dev_.has_value() != other.dev_.has_value()) {
        return dev_.has_value() ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    if (dev_) {
        return compare_numbers(*dev_, *other.dev_);
    }
    return std::strong_ordering::equal;
}

// No value means that one of the texts could not be read, which check reports as a failure and not
// as the absence of an update.
std::optional<bool> is_newer_version(std::string_view latest, std::string_view current)
{
    const auto latest_version = ReleaseVersion::parse(latest);
    const auto current_version = ReleaseVersion::parse(current);
    if (!latest_version || !current_version) {
        return std::nullopt;
    }
    return *latest_version > *current_version;
}

// Refuses a URL with a user part, since text before an @ can pass for the host. Plain http is
// accepted for a loopback host alone.
bool is_safe_download_url(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return true;
    }
    return scheme == QLatin1String("http") && is_loopback_host(url.host());
}

// The two links are independent: a refused or absent one keeps its current setting while the other
// is still applied. The table pairs each document member with its settings key and AppConfig
// setter.
void apply_update_links(const nlohmann::ordered_json& update_data)
{
    struct Link {
        const char* member;
        const SettingKey<std::string>& key;
        void (AppConfig::*apply)(std::string) const;
    };
    static constexpr Link links[] = {{"downloadUrl", setting::DOWNLOAD_URL, &AppConfig::set_download_url},
                                     {"portableUrl", setting::PORTABLE_URL, &AppConfig::set_portable_url}};
    for (const auto& link : links) {
        const std::string value = std::string(text_member(update_data, link.member));
        if (value.empty()) {
            continue;
        }
        if (!is_safe_download_url(QUrl(QString::fromStdString(value), QUrl::StrictMode))) {
            logger().log(
                QStringLiteral("Ignoring the update document's %1: not an https link").arg(QLatin1String(link.member)),
                LogLevel::Warning, MODULE);
            continue;
        }
        SettingsManager::get_instance().save(SettingsChanges().set(link.key, value));
        (APP_CONFIG.*link.apply)(value);
    }
}

// Returns the document's link as written, without checking it; download_package does its own check
// before it fetches.
QString download_link_for(const nlohmann::ordered_json& update_data)
{
    const std::string link = std::string(text_member(update_data, "downloadUrl"));
    return QString::fromStdString(link.empty() ? APP_CONFIG.DOWNLOAD_URL() : link);
}

UpdateWorker::UpdateWorker(QString current_version, QString update_url)
    : current_version_(std::move(current_version)), update_url_(std::move(update_url))
{
    {
        std::lock_guard lock(running_mutex);
        running_workers.insert(this);
    }
    // QThread::finished is spelled out because run() emits another finished signal that carries
    // the result. The worker deletes itself through the event loop of the thread it lives in, so
    // it must be allocated with new and not deleted elsewhere.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

UpdateWorker::~UpdateWorker()
{
    std::lock_guard lock(running_mutex);
    running_workers.erase(this);
}

// timeout_ms applies to each worker in turn, so three workers at 1000 may take 3 seconds. Call it
// on the thread the workers live in: their deferred deletion cannot run while it blocks, which
// keeps the copied pointers valid.
bool UpdateWorker::wait_for_all(unsigned long timeout_ms)
{
    std::set<UpdateWorker*> workers;
    {
        std::lock_guard lock(running_mutex);
        // Copied so that the mutex is not held during the waits; constructors and destructors need
        // it.
        workers = running_workers;
    }
    bool all_done = true;
    for (UpdateWorker* worker : workers) {
        // wait stands before && so that it is still called after an earlier worker timed out.
        all_done = worker->wait(timeout_ms) && all_done;
    }
    return all_done;
}

// A failure and a document without a latest version both give false with an empty object; a
// version that is not newer gives false with the document itself.
std::pair<bool, nlohmann::ordered_json> UpdateWorker::check(const QString& current_version, const QString& update_url)
{
    using Json = nlohmann::ordered_json;
    const auto failed = [](const QString& why) {
        logger().log(QStringLiteral("Update check failed: ") + why, LogLevel::Warning, MODULE);
        return std::pair<bool, Json>{false, Json::object()};
    };
    net::Request request;
    request.url = QUrl(update_url);
    request.timeout = TIMEOUT;
    const net::Response response = net::send_blocking(request);
    if (response.network_error()) {
        return failed(response.error);
    }
    if (response.status >= 400 || response.status < 200) {
        return failed(QStringLiteral("HTTP %1").arg(response.status));
    }
    Json document = parse_external_json(std::string_view(response.body.constData(), std::size_t(response.body.size())));
    if (document.is_discarded() || !document.is_object()) {
        return failed(QStringLiteral("the version document is not a JSON object"));
    }
    const auto latest = document.find("latest");
    if (latest == document.end() || latest->is_null() || (latest->is_string() && latest->get<std::string>().empty())) {
        logger().log(QStringLiteral("Version document names no latest version"), LogLevel::Info, MODULE);
        return {false, Json::object()};
    }
    if (!latest->is_string()) {
        return failed(QStringLiteral("\"latest\" is not a text"));
    }
    const auto newer = is_newer_version(latest->get<std::string>(), current_version.toStdString());
    if (!newer) {
        return failed(QStringLiteral("unreadable version"));
    }
    logger().log(QStringLiteral("Update check complete: latest %1, running %2")
                     .arg(QString::fromStdString(latest->get<std::string>()).left(40), current_version),
                 LogLevel::Info, MODULE);
    // latest points into document, so document is moved only here, after the last use of latest.
    return {*newer, std::move(document)};
}

// Executes on the new thread; the result leaves by signal, and QThread::finished follows once this
// returns.
void UpdateWorker::run()
{
    auto [has_update, data] = check(current_version_, update_url_);
    emit finished(has_update, data);
}

} // namespace orvane
