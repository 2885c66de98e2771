/*
 * Serves the bundled demo site from a loopback server and sums up what an audit of it found.
 * DemoSite::start has to succeed before apply or robots_proxy is called, because both read from
 * the running server. apply then rewrites the run's options so that the browser and the robots.txt
 * requests each reach that server by their own route. demo_summary is independent of the server
 * and works on the page results alone.
 */
#include "demo_audit.h"

#include "utils/resource_helper.h"

#include <QDir>
#include <QFileInfo>

#include <map>
#include <set>

namespace orvane::audit {

// Returns false with a message when the files are missing or the server cannot start. The server
// is owned by this object, so the object has to outlive the run that uses it.
bool DemoSite::start(QString& error)
{
    const QString root = get_resource_path(QStringLiteral("tools/orvane_audit/demo_site"));
    // Looks for the start page itself, so a missing or empty folder is reported here and not as a
    // failed page later.
    if (!QFileInfo(QDir(root).filePath(QStringLiteral("index.html"))).isFile()) {
        error = QStringLiteral("the demo site files are missing (%1)").arg(root);
        return false;
    }
    server_ = std::make_unique<LoopbackSiteServer>(root.toStdString());
    server_->set_site_host(HOST);
    if (!server_->start()) {
        error = QStringLiteral("no loopback port could be opened");
        return false;
    }
    return true;
}

// Replaces any URL and mode already set, and appends to the Chromium flags, so those given by the
// user stay. Concurrency, time limit and the other options are left alone.
void DemoSite::apply(RunOptions& options) const
{
    options.url = QStringLiteral("http://%1/").arg(QLatin1String(HOST));
    options.mode = CrawlMode::FullSite;
    options.chromium_flags
        << QStringLiteral("--host-resolver-rules=%1").arg(QString::fromStdString(server_->host_resolver_rules()))
        << QStringLiteral("--ignore-certificate-errors")
        // The host mapping brings Chromium here; a proxy of the machine must not take it elsewhere.
        << QStringLiteral("--no-proxy-server");
    // robots.txt is fetched outside the browser: that request alone goes to the demo server, which
    // answers proxy requests for any host. Everything else (telemetry) keeps the user's own route.
    options.robots_proxy = robots_proxy();
}

// Uses the port the server is listening on, which is why it has to be started first.
QNetworkProxy DemoSite::robots_proxy() const
{
    return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), quint16(server_->http_port()));
}

// Missing members fall back to empty lists, objects or zero, so a page without scripts or a
// consent section still counts as audited.
QString demo_summary(const std::vector<nlohmann::ordered_json>& results)
{
    std::set<std::string> vendors;
    std::set<std::string> containers;
    std::map<std::string, int> loaders;
    std::set<std::string> consent_providers;
    int pages_with_datalayer = 0;
    int issues = 0;
    for (const auto& result : results) {
        for (const auto& script : result.value("scripts", nlohmann::ordered_json::array())) {
            vendors.insert(script.value("name", std::string("?")));
            // Vendors are a set, but loaders count each occurrence: one vendor with the same
            // loader on 5 pages is listed once above and adds 5 here.
            ++loaders[script.value("loader", std::string("?"))];
            if (script.value("severity", 0) > 0) {
                ++issues;
            }
        }
        const auto tag_managers = result.value("tag_managers", nlohmann::ordered_json::object());
        for (const auto& container : tag_managers.value("gtm", nlohmann::ordered_json::array())) {
            // A container that is not a record is listed by its JSON text.
            containers.insert(container.is_object() ? container.value("id", std::string()) : container.dump());
        }
        const auto consent = result.value("audit_results", nlohmann::ordered_json::object())
                                 .value("consent", nlohmann::ordered_json::object());
        // The type check comes before get, which would throw on a null provider.
        if (consent.value("detected", false) && consent.contains("provider") && consent["provider"].is_string()) {
            consent_providers.insert(consent["provider"].get<std::string>());
        }
        const auto data_layer = result.value("pillar_summary", nlohmann::ordered_json::object())
                                    .value("3_data_layer_quality", nlohmann::ordered_json::object());
        if (data_layer.value("has_datalayer", false)) {
            ++pages_with_datalayer;
        }
    }
    // Sets iterate in sorted order without duplicates, so the lists read the same whatever order
    // the pages finished in.
    auto join = [](const auto& items) {
        QStringList parts;
        for (const auto& item : items) {
            parts << QString::fromStdString(item);
        }
        return parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", "));
    };
    QString text = QStringLiteral("\nDemo audit of http://%1/\n").arg(QLatin1String(DemoSite::HOST));
    text += QStringLiteral("  Pages audited:        %1\n").arg(results.size());
    text += QStringLiteral("  Vendors detected:     %1\n").arg(join(vendors));
    text += QStringLiteral("  Tag manager containers: %1\n").arg(join(containers));
    text += QStringLiteral("  Consent platform:     %1\n").arg(join(consent_providers));
    text += QStringLiteral("  Pages with data layer: %1 of %2\n").arg(pages_with_datalayer).arg(results.size());
    text += QStringLiteral("  Tag findings by loader:\n");
    for (const auto& [loader, count] : loaders) {
        text += QStringLiteral("    %1: %2\n").arg(QString::fromStdString(loader)).arg(count);
    }
    text += QStringLiteral("  Findings with a governance issue: %1\n").arg(issues);
    return text;
}

} // namespace orvane::audit
