#pragma once

#include <QWidget>

#include <nlohmann/json.hpp>

namespace orvane {

/// Pillar scores, counters, active stack and hosts of the crawl.
class OverviewTab : public QWidget {
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;

    explicit OverviewTab(QWidget* parent = nullptr);
    void clear_results();
    void update_stats(int pages_count, const Json& vendor_map, const Json& containers, const Json& detailed_issues,
                      const Json& pillar_summary, const Json& active_stack_vendors);
};

} // namespace orvane
