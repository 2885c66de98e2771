#pragma once

#include <QWidget>

#include <nlohmann/json.hpp>

class QPushButton;

namespace orvane {

/// The crawl's findings by pillar and severity, with the PDF report export.
class IssueTab : public QWidget {
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;

    explicit IssueTab(QWidget* parent = nullptr);

    QPushButton* export_btn = nullptr;

    void clear_feed();
    void update_with_page_result(const Json& page_data, const Json& detailed_issues);
};

} // namespace orvane
