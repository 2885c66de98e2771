#pragma once

#include "audit_runner.h"
#include "loopback_site_server.h"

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
    /// Points the run at the demo: its start URL, full mode, host mapping and TLS leniency, and
    /// our own HTTP client (robots.txt) through the demo server.
    void apply(RunOptions& options) const;

private:
    std::unique_ptr<LoopbackSiteServer> server_;
};

/// A short human-readable account of a demo crawl's results.
QString demo_summary(const std::vector<nlohmann::ordered_json>& results);

} // namespace orvane::audit
