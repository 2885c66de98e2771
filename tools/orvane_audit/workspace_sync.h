#pragma once

#include "core/cloud/audit_sync.h"

#include <QString>

#include <functional>

namespace orvane {
class AuditAggregator;
}

namespace orvane::audit {

/**
 * Asks for the e-mail address and the password on standard input (the password without echo when it
 * is a terminal) and signs in, keeping the login in the settings folder exactly as the desktop
 * program does. The password is never taken from the command line or the environment. Returns the
 * exit code of the run.
 */
int login_from_terminal();

/// Restores the stored login (the desktop program's or one made with --login); false, with a line on
/// standard error, when nobody is signed in.
bool signed_in_for_sync();

/// The site of the audited URL in the user's workspace, looked up before the crawl.
audit_sync::SiteTarget find_sync_target(const QString& url);

/**
 * Stores the audit of a finished crawl under its site, as the desktop's sync does, and returns the
 * `sync` record of the site's output: `status` ("synced", "skipped" or "failed"), `org_id`,
 * `site_id`, `audit_id` and `message` (null where they do not apply). Anything not stored is told
 * on one line through `report`.
 */
nlohmann::ordered_json sync_audit(const audit_sync::SiteTarget& target, const AuditAggregator& aggregator,
                                  const QString& audited_url, int pages, const QString& crawl_mode, bool interrupted,
                                  const std::function<void(const QString&)>& report);

} // namespace orvane::audit
