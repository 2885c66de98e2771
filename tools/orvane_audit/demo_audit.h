#pragma once

#include "audit_runner.h"
#include "loopback_site_server.h"

#include <QNetworkProxy>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace orvane::audit {

/// The bundled demo shop, served on loopback for `--demo`, with every host name mapped to it.
class DemoSite {
public:
    static constexpr const char* HOST = "www.trailhead-demo.test";

    bool start(QString& error);
    /// Points the run at the demo: its start URL, full mode, host mapping and TLS leniency, and the
    /// robots.txt requests (which leave outside the browser) through the demo server.
    void apply(RunOptions& options) const;
    /// The demo server as the proxy of the robots.txt requests.
    QNetworkProxy robots_proxy() const;
    const LoopbackSiteServer& server() const { return *server_; }

private:
    std::unique_ptr<LoopbackSiteServer> server_;
};

/// A short human-readable account of a demo crawl's results.
QString demo_summary(const std::vector<nlohmann::ordered_json>& results);

} // namespace orvane::audit
