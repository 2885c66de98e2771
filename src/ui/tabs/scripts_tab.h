#pragma once

#include "ui/tabs/orvanebase_tab.h"

#include <vector>

class QComboBox;

namespace orvane {

/// The request findings (vendor tags) of the crawl, one row per classified script.
class ScriptsTab : public OrvaneBaseTab {
    Q_OBJECT

public:
    /// One added finding, with the defaults of missing fields applied.
    struct Entry {
        QString name;
        QString page_url;
        QString script_url;
        QString loader;
        bool is_blocking = false;
        bool is_managed = false;
        QString issue;
        int severity = 0;
    };

    enum Column {
        NAME_COLUMN,
        PAGE_URL_COLUMN,
        SCRIPT_URL_COLUMN,
        LOADER_COLUMN,
        BLOCKING_COLUMN,
        ISSUE_COLUMN,
        SEVERITY_COLUMN
    };

    explicit ScriptsTab(QWidget* parent = nullptr);

    QComboBox* management_filter = nullptr;
    QComboBox* severity_filter = nullptr;

    /// Adds one request finding (`name`, `page_detected`, `url`, `loader`, `is_managed`, `issue`,
    /// `severity`, `blocking`).
    void add_script_entry(const Json& script);

    void filter_scripts();
    void clear_results() override;
    void update_counter() override;
    void show_context_menu(const QPoint& position) override;

    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};

} // namespace orvane
