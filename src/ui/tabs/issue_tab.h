#pragma once

#include "ui/tabs/issue_report.h"

#include <QHash>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <functional>
#include <vector>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QVBoxLayout;

namespace orvane {

class ReportPrinter;

/// The crawl's findings by pillar and severity, with the PDF report export.
class IssueTab : public QWidget {
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;

    static constexpr QLatin1String ORVANE_TEAL{"#008080"};

    explicit IssueTab(QWidget* parent = nullptr);

    QPushButton* export_btn = nullptr;
    QComboBox* severity_filter = nullptr;
    QListWidget* pillar_list = nullptr;

    /// Empties the feed and the issue store and sets the page count back to 0.
    void clear_feed();
    /// Merges a page's cumulative pillar issues into the store; `page_data` carries `pages_count`.
    void update_with_page_result(const Json& page_data, const Json& detailed_issues);
    /// Rebuilds the cards from the store and the two filters.
    void refresh_display();
    void filter_by_pillar(int row);

    /// The whole report document for the current store.
    QString generate_report_html() const;
    /// The "Export PDF" flow: checks, save dialog, rendering and printing.
    void handle_export();

    static QString get_severity_text(int severity);
    static QString severity_accent(int severity);
    static QString pillar_name(int pillar_id);
    static QString recommendation(int pillar_id);

    /// The store in the order findings were first seen.
    const std::vector<IssueEntry>& issues() const { return store_; }
    int page_count() const { return page_count_; }
    /// Descriptions of the cards shown, top to bottom; the empty-feed text when there is none.
    QStringList shown_cards() const;

    /// Where the report's organisation name comes from (the user's current organisation); none by default.
    void set_organisation_source(std::function<QString()> source) { organisation_source_ = std::move(source); }
    /// Where the report's consent comparison comes from (a consent report, or null when none ran);
    /// none by default.
    void set_consent_source(std::function<Json()> source) { consent_source_ = std::move(source); }

signals:
    /// An export reached its outcome: the PDF was written (`success`) or an error was shown.
    void export_finished(bool success);

private:
    QWidget* build_top_bar();
    QWidget* build_sidebar();
    QWidget* make_card(const IssueEntry& entry) const;
    void clear_cards();
    void finish_export(ReportPrinter* printer, bool success, const QString& detail);

    /// A finding's card, kept while the finding is in the store: only its page count changes.
    struct Card {
        QWidget* frame = nullptr;
        QLabel* pages = nullptr;
        int pages_shown = 0;
    };
    Card& card_for(std::size_t index);

    std::vector<IssueEntry> store_;
    QHash<QString, std::size_t> index_;
    std::vector<Card> cards_;              ///< by store index; created when first shown
    std::vector<std::size_t> shown_order_; ///< store indexes of the cards in the feed, top to bottom
    int page_count_ = 0;
    QString current_pillar_filter_ = QStringLiteral("All");
    QWidget* feed_ = nullptr;
    QVBoxLayout* feed_layout_ = nullptr;
    std::function<QString()> organisation_source_;
    std::function<Json()> consent_source_;
};

} // namespace orvane
