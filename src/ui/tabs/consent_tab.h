#pragma once

#include "ui/tabs/orvanebase_tab.h"

class QLabel;
class QTableWidget;

namespace orvane {

/**
 * The consent comparison: one row per vendor with its requests before any consent, after a
 * refusal and after an acceptance (a mark and the number of pages), and the consent findings
 * below. Empty until a comparison has run; each crawl start clears it.
 */
class ConsentTab : public OrvaneBaseTab {
    Q_OBJECT

public:
    enum Column {
        VENDOR_COLUMN,
        CATEGORY_COLUMN,
        BEFORE_CONSENT_COLUMN,
        AFTER_REFUSAL_COLUMN,
        AFTER_ACCEPTANCE_COLUMN,
        FINDINGS_COLUMN
    };

    explicit ConsentTab(QWidget* parent = nullptr);

    /// Shows a consent report (`consent::Report` as JSON); anything missing reads as absent.
    void show_report(const Json& report);
    /// The report shown, or null before any comparison.
    const Json& report() const { return report_; }

    /// The text of a state cell: a mark and the page count when the vendor was seen, else a dash.
    static QString state_text(const Json& observation);
    /// Whether a finding flags the vendor (it tracks before consent or after refusal): its states
    /// before consent and after refusal then show in red.
    static bool is_flagged(const Json& vendor);

    void filter_data();
    void clear_results() override;
    void update_counter() override;
    void show_context_menu(const QPoint& position) override;

    QLabel* notice_label = nullptr;
    QLabel* empty_state_label = nullptr;
    /// The findings: finding, vendor, severity and pages.
    QTableWidget* findings_table = nullptr;

private:
    Json report_;
};

} // namespace orvane
