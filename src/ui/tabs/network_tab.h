#pragma once

#include "ui/tabs/orvanebase_tab.h"

#include <QHash>
#include <QSet>

#include <vector>

namespace orvane {

/// Every captured request of the crawl, one row per request.
class NetworkTab : public OrvaneBaseTab {
    Q_OBJECT

public:
    /// One added request, as passed in (the type in upper case).
    struct Entry {
        QString url;
        QString domain;
        QString type;
        QString vendor;
        QString loader;
        Json is_managed;
        bool blocking = false;
        QString page_url;
        int status = 200;
    };

    enum Column { URL_COLUMN, DOMAIN_COLUMN, TYPE_COLUMN, VENDOR_COLUMN, LOADER_COLUMN, MANAGED_COLUMN, PAGE_COLUMN };

    explicit NetworkTab(QWidget* parent = nullptr);

    /// `is_managed` is a boolean or the text "Unknown" (a request classification did not recognise).
    void add_network_entry(const QString& request_url, const QString& domain, const QString& req_type,
                           const QString& vendor, const QString& loader, const Json& is_managed, bool blocking = false,
                           const QString& page_url = QStringLiteral("Unknown"), int status_code = 200);

    void filter_data();
    void clear_results() override;
    void update_counter() override;

    const std::vector<Entry>& entries() const { return entries_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fit_to_contents(int column, const QString& text);
    void refit_columns();
    int text_width(const QString& text);

    std::vector<Entry> entries_;
    QHash<QString, int> text_widths_;
    QHash<int, QSet<QString>> fitted_texts_;
};

} // namespace orvane
