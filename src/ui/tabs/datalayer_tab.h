#pragma once

#include "ui/tabs/orvanebase_tab.h"

namespace orvane {

/// The data-layer events of the crawl.
class DataLayerTab : public OrvaneBaseTab {
    Q_OBJECT

public:
    explicit DataLayerTab(QWidget* parent = nullptr);
    void add_event(const Json& event_data, const QString& page_url);
};

} // namespace orvane
