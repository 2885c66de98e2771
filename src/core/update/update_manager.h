#pragma once

#include "core/json_metatype.h"

#include <QString>
#include <QThread>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

/**
 * A release version as the version document writes it: dot-separated release numbers with optional
 * pre-release ("a", "b", "rc" and their long spellings, with a number), post-release (".post1",
 * "-1") and development (".dev1") parts, and an optional leading "v".
 *
 * Ordering: release numbers part by part as whole numbers of any size (missing trailing parts are
 * 0), then dev < a < b < rc < final < post; a development build of a pre- or post-release comes
 * just before it.
 */
class ReleaseVersion {
public:
    /// Nothing when the text is not a version (empty, stray characters, a number part missing).
    static std::optional<ReleaseVersion> parse(std::string_view text);

    std::strong_ordering operator<=>(const ReleaseVersion& other) const;
    bool operator==(const ReleaseVersion& other) const { return (*this <=> other) == 0; }

private:
    /// Release numbers as digit strings without leading zeros and without trailing ".0" parts.
    std::vector<std::string> release_;
    // Phase: -1 development release of the final, 0 a, 1 b, 2 rc, 3 final.
    int pre_phase_ = 3;
    std::string pre_number_;
    std::optional<std::string> post_;
    std::optional<std::string> dev_;
};

/// True when `latest` is strictly newer than `current`; nothing when either is not a version.
std::optional<bool> is_newer_version(std::string_view latest, std::string_view current);

/**
 * Whether a download link from the version document may be opened: an https URL with a host, or
 * an http URL whose host is the loopback interface (a local update server). Anything else (file:,
 * javascript:, data:, plain http to the network) is refused.
 */
bool is_safe_download_url(const QUrl& url);

/**
 * Applies the installer links of a version document: a non-empty text "downloadUrl" is saved as
 * `setting::DOWNLOAD_URL` and becomes `DOWNLOAD_URL`; "portableUrl" likewise as `setting::PORTABLE_URL` and
 * `PORTABLE_URL`. Links that are not safe download URLs are ignored (logged). GUI thread (it saves
 * the settings). Throws what the settings store throws.
 */
void apply_update_links(const nlohmann::ordered_json& update_data);

/// The link "Download and Install" opens: the document's "downloadUrl", else `DOWNLOAD_URL`.
QString download_link_for(const nlohmann::ordered_json& update_data);

/**
 * Fetches the version document on its own thread and reports `finished(has_update, data)` exactly
 * once: `data` is the whole document when it names a "latest" version, an empty object when the
 * check failed in any way (network, time-out, error status, bad JSON, an unreadable version).
 *
 * The worker owns itself: it deletes itself once its thread has ended, so whoever started it may go
 * away first (a closed About dialog); queued connections to a destroyed receiver are dropped.
 */
class UpdateWorker : public QThread {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds TIMEOUT{5000};

    UpdateWorker(QString current_version, QString update_url);
    ~UpdateWorker() override;

    /// Waits for every check still running (application exit); false when one outlived `timeout_ms`.
    static bool wait_for_all(unsigned long timeout_ms);

    /// The check itself, on the calling thread: (has_update, document or empty object).
    static std::pair<bool, nlohmann::ordered_json> check(const QString& current_version, const QString& update_url);

signals:
    void finished(bool has_update, const nlohmann::ordered_json& data);

protected:
    void run() override;

private:
    QString current_version_;
    QString update_url_;
};

} // namespace orvane
