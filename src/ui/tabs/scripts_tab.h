#pragma once

#include "ui/tabs/orvanebase_tab.h"

namespace orvane {

/// The request findings (vendor tags) of the crawl.
class ScriptsTab : public OrvaneBaseTab {
    Q_OBJECT

public:
    explicit ScriptsTab(QWidget* parent = nullptr);
    void add_script_entry(const Json& script);
};

} // namespace orvane
