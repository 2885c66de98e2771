#pragma once

#include "ui/tabs/orvanebase_tab.h"

namespace orvane {

/// Every captured request of the crawl.
class NetworkTab : public OrvaneBaseTab {
    Q_OBJECT

public:
    explicit NetworkTab(QWidget* parent = nullptr);
    /// `is_managed` is a boolean or the text "Unknown".
    void add_network_entry(const QString& request_url, const QString& domain, const QString& req_type,
                           const QString& vendor, const QString& loader, const Json& is_managed, bool blocking = false,
                           const QString& page_url = QStringLiteral("Unknown"), int status_code = 200);
};

} // namespace orvane
