/*
 * Serves the consent manager's files from the build's installation on top of the fixture sites,
 * and runs crawls that collect what their observers report. The constructor installs the file
 * handler; crawl_with_consent() then fills a ConsentCrawl, whose lookups search the collected
 * records and steps by URL ending.
 */
#include "consent_sites.h"

#include <httplib.h>

#include <QFile>

namespace orvane::test {

std::filesystem::path consent_manager_dir()
{
    const std::filesystem::path dir(ORVANE_CONSENT_MANAGER_DIR);
    // The script's presence decides whether the directory counts as installed.
    return std::filesystem::exists(dir / "cookieconsent.umd.js") ? dir : std::filesystem::path();
}

ConsentSites::ConsentSites() : site_(fixture_path("sites"))
{
    site_.server().set_handler([](const ServedRequest& request, httplib::Response& response) {
        static const std::string prefix = "/consent-shop/cookieconsent/";
        if (request.path.rfind(prefix, 0) != 0) {
            return false;
        }
        const std::string name = request.path.substr(prefix.size());
        const std::filesystem::path dir = consent_manager_dir();
        // An empty directory would make this a path relative to the working directory, so the
        // condition below tests for that before opening. It also refuses names with a slash,
        // keeping requests to files directly in the directory.
        QFile file(QString::fromStdString((dir / name).string()));
        if (dir.empty() || name.find('/') != std::string::npos || !file.open(QIODevice::ReadOnly)) {
            response.status = 404;
            return true;
        }
        const QByteArray body = file.readAll();
        response.set_content(body.toStdString(), name.ends_with(".css") ? "text/css" : "text/javascript");
        return true;
    });
}

const Json* ConsentCrawl::record_ending(const std::string& path) const
{
    // The first match wins. "/consent-platforms" matches that page but not
    // "/consent-platforms/next". The pointer goes into the vector, so it holds only while the
    // records stay unchanged.
    for (const Json& record : records) {
        if (record.value("url", std::string()).ends_with(path)) {
            return &record;
        }
    }
    return nullptr;
}

const consent::PageStep* ConsentCrawl::step_ending(const std::string& path) const
{
    for (const consent::PageStep& step : steps) {
        if (step.url.ends_with(path)) {
            return &step;
        }
    }
    return nullptr;
}

ConsentCrawl crawl_with_consent(CrawlSite& site, const QString& url, consent::Action action, const QString& user_agent,
                                CrawlMode mode)
{
    ConsentCrawl crawl;
    // Both observers append under this one lock, so they may be called from different threads.
    std::mutex mutex;
    CrawlRequest request;
    request.url = url;
    request.mode = mode;
    request.overrides = site.overrides();
    // These settings come after the site's overrides are assigned, since that assignment replaces
    // the whole structure.
    request.overrides.consent_action = action;
    request.overrides.user_agent = user_agent;
    // Captures locals by reference, which relies on no observer call arriving after run_crawl()
    // returns.
    request.overrides.raw_page_observer = [&](const Json& record) {
        const std::lock_guard lock(mutex);
        crawl.records.push_back(record);
    };
    request.overrides.consent_step_observer = [&](const QString& page, std::string_view outcome,
                                                  const QString& selector) {
        const std::lock_guard lock(mutex);
        crawl.steps.push_back({page.toStdString(), std::string(outcome), selector.toStdString()});
    };
    crawl.report = run_crawl(request);
    return crawl;
}

} // namespace orvane::test
