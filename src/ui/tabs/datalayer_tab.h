#pragma once

#include "ui/tabs/orvanebase_tab.h"

#include <vector>

class QComboBox;

namespace orvane {

/// The data-layer and tracking events seen on the crawled pages, one row per event.
class DataLayerTab : public OrvaneBaseTab {
    Q_OBJECT

public:
    enum Column { EVENT_NAME_COLUMN, TYPE_COLUMN, VENDOR_COLUMN, PAGE_URL_COLUMN, PARAMETERS_COLUMN };

    explicit DataLayerTab(QWidget* parent = nullptr);

    QComboBox* type_filter = nullptr;
    QComboBox* vendor_filter = nullptr;

    /// Adds one event record (`event` or `name`, `type`, `vendor`, `data`; all optional) seen on `page_url`.
    void add_event(const Json& event_data, const QString& page_url);

    void filter_data();
    /// Refills the vendor drop-down from the vendors of the visible rows, keeping the choice when it is still listed.
    void update_vendor_list();
    void clear_results() override;
    void update_counter() override;
    void show_context_menu(const QPoint& position) override;

    /// Every added event: `event_name`, `event_type`, `vendor`, `page_url`, `payload`.
    const std::vector<Json>& entries() const { return entries_; }

    /// The shown name of an event record, derived from its vendor and type when it has none.
    static QString event_name_of(const Json& event_data);
    /// The payload's text as the Parameters cell and the inspector show it: a map as indented JSON
    /// with non-ASCII characters escaped, anything else as its text.
    static QString payload_text(const Json& payload);

private:
    std::vector<Json> entries_;
};

} // namespace orvane
