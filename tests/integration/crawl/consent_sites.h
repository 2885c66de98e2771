#pragma once

#include "crawl_harness.h"
#include "runner_process.h"

#include "core/consent/consent_report.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::test {

/// The browser identity of consent tests that want to see the banners a person sees.
inline const QString BROWSER_USER_AGENT =
    QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                   "Chrome/123.0.0.0 Safari/537.36");

/// Where the build installs the open-source consent manager of the consent shop; empty when absent.
std::filesystem::path consent_manager_dir();

/**
 * The fixture sites under any host name, with the consent shop's consent manager served from the
 * shop's own host (/consent-shop/cookieconsent/) out of the build's npm installation.
 */
class ConsentSites {
public:
    ConsentSites();
    CrawlSite& site() { return site_; }

private:
    CrawlSite site_;
};

/// One crawl with a consent action, with the raw page records and consent steps it reported.
struct ConsentCrawl {
    CrawlReport report;
    std::vector<Json> records;
    std::vector<consent::PageStep> steps;

    /// The raw record of the page whose URL ends with `path`, or null.
    const Json* record_ending(const std::string& path) const;
    /// The consent step of the page whose URL ends with `path`, or null.
    const consent::PageStep* step_ending(const std::string& path) const;
};

/// Crawls `url` (full mode) with this consent action and user agent.
ConsentCrawl crawl_with_consent(CrawlSite& site, const QString& url, consent::Action action,
                                const QString& user_agent = BROWSER_USER_AGENT, CrawlMode mode = CrawlMode::FullSite);

} // namespace orvane::test
