/*
 * Turns a consent comparison report into two tables, one of vendors and one of findings, with a
 * notice line above them. Showing a report first clears the old one, then fills both tables and
 * ends by running the filter, which also refreshes the counter. The JSON is read through small
 * helpers that put an empty value in place of a missing or wrongly typed record or list, so the
 * loops need no checks of their own. Filtering works on the text of the vendor cells, not on the
 * stored report, so the cell wording matters to it.
 */
#include "ui/tabs/consent_tab.h"

#include "core/consent/consent_report.h"
#include "core/json_text.h"
#include "ui/plain_text.h"
#include "ui/tabs/issue_report.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTableWidget>
#include <QVBoxLayout>

namespace orvane {

namespace {

const QColor FLAGGED(0xef, 0x44, 0x44);
const QColor COMPLIANT(0x16, 0xa3, 0x4a);

/// The report's record under `key`, or null when it is missing or not a record.
const nlohmann::ordered_json& record_at(const nlohmann::ordered_json& parent, const char* key)
{
    // Static because the function returns a reference, which must outlive the call. It holds null,
    // so a caller's is_object() test is false for it.
    static const nlohmann::ordered_json none;
    if (!parent.is_object()) {
        return none;
    }
    const auto it = parent.find(key);
    return it != parent.end() && it->is_object() ? *it : none;
}

// Gives the array under the key, or a shared empty array when the parent is not an object or the
// member is missing or of another type. Callers can loop over the result or take its size
// directly.
const nlohmann::ordered_json& list_at(const nlohmann::ordered_json& parent, const char* key)
{
    static const nlohmann::ordered_json none = nlohmann::ordered_json::array();
    if (!parent.is_object()) {
        return none;
    }
    const auto it = parent.find(key);
    return it != parent.end() && it->is_array() ? *it : none;
}

// Keeps the strings in their order and skips other items, so the result can be shorter than the
// list.
QStringList texts_of(const nlohmann::ordered_json& list)
{
    QStringList texts;
    for (const auto& item : list) {
        if (item.is_string()) {
            texts << QString::fromStdString(item.get<std::string>());
        }
    }
    return texts;
}

// An unsigned page_count wins over the length of the page list: 12 with two listed pages gives 12.
// A count that is missing, negative, fractional or stored as a signed integer falls back to the
// list, giving 2.
int page_count_of(const nlohmann::ordered_json& observation)
{
    const auto count = observation.find("page_count");
    if (count != observation.end() && count->is_number_unsigned()) {
        return int(count->get<unsigned>());
    }
    return int(list_at(observation, "pages").size());
}

} // namespace

ConsentTab::ConsentTab(QWidget* parent)
    : OrvaneBaseTab({QStringLiteral("Vendor"), QStringLiteral("Category"), QStringLiteral("Before Consent"),
                     QStringLiteral("After Refusal"), QStringLiteral("After Acceptance"), QStringLiteral("Findings")},
                    parent)
{
    // The tabs' check box, for the consent question: the vendors a finding flags.
    unknown_only_cb->setText(QStringLiteral("Show Flagged Only"));
    table->setColumnWidth(VENDOR_COLUMN, 180);
    table->setColumnWidth(CATEGORY_COLUMN, 240);
    for (const int column : {BEFORE_CONSENT_COLUMN, AFTER_REFUSAL_COLUMN, AFTER_ACCEPTANCE_COLUMN}) {
        table->setColumnWidth(column, 130);
    }
    table->horizontalHeader()->setSectionResizeMode(FINDINGS_COLUMN, QHeaderView::Stretch);
    table->setSortingEnabled(true);

    // The inserts below rely on the base constructor having installed a QVBoxLayout; the cast
    // gives null for any other layout.
    auto* layout = qobject_cast<QVBoxLayout*>(this->layout());
    notice_label = new QLabel(this);
    notice_label->setObjectName(QStringLiteral("consent_notice"));
    // Notices come from the report, so markup in them is shown literally instead of being
    // rendered.
    notice_label->setTextFormat(Qt::PlainText);
    notice_label->setWordWrap(true);
    notice_label->setStyleSheet(QStringLiteral("color: #b45309; background: #fffbeb; border: 1px solid #fcd34d; "
                                               "border-radius: 6px; padding: 6px 10px;"));
    notice_label->setVisible(false);
    // Positions 1 and 2 put the notice and then the empty-state text right after the layout's
    // first item. The insertions must keep this order for the notice to stay on top.
    layout->insertWidget(1, notice_label);

    empty_state_label = new QLabel(
        QStringLiteral("No consent comparison yet. Choose \"Compare Consent\" in the toolbar or the Audits menu: "
                       "the pages are audited refusing consent, then accepting it, and each vendor's requests are "
                       "compared."),
        this);
    empty_state_label->setObjectName(QStringLiteral("consent_empty_state"));
    empty_state_label->setWordWrap(true);
    empty_state_label->setAlignment(Qt::AlignCenter);
    empty_state_label->setStyleSheet(QStringLiteral("color: #64748b; padding: 12px;"));
    layout->insertWidget(2, empty_state_label);

    auto* findings_title = new QLabel(QStringLiteral("Consent Findings"), this);
    findings_title->setObjectName(QStringLiteral("settings_section_title"));
    layout->addWidget(findings_title);
    // Sorting stays off here, unlike in the vendor table, so findings keep the order of the
    // report.
    findings_table = new QTableWidget(0, 4, this);
    findings_table->setObjectName(QStringLiteral("consent_findings"));
    findings_table->setHorizontalHeaderLabels(
        {QStringLiteral("Finding"), QStringLiteral("Vendor"), QStringLiteral("Severity"), QStringLiteral("Pages")});
    findings_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    findings_table->setShowGrid(false);
    findings_table->setAlternatingRowColors(true);
    findings_table->verticalHeader()->setVisible(false);
    findings_table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    findings_table->setColumnWidth(0, 220);
    findings_table->setColumnWidth(1, 180);
    findings_table->setColumnWidth(2, 100);
    findings_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(findings_table);

    filter_on_change(this, &ConsentTab::filter_data);
    update_counter();
}

// An object counts as seen even with no pages: a count of 1 gives "✓ 1 page", 3 gives "✓ 3 pages"
// and an empty object "✓ 0 pages". Anything that is not an object gives the dash.
QString ConsentTab::state_text(const Json& observation)
{
    if (!observation.is_object()) {
        return QStringLiteral("—");
    }
    const int pages = page_count_of(observation);
    return QStringLiteral("✓ %1 %2").arg(pages).arg(pages == 1 ? QStringLiteral("page") : QStringLiteral("pages"));
}

bool ConsentTab::is_flagged(const Json& vendor)
{
    for (const Json& finding : list_at(vendor, "findings")) {
        // The type test must come first, because get_ref throws on a value that is not a string.
        // Findings with other texts do not flag the vendor.
        if (finding.is_string() && (finding.get_ref<const std::string&>() == consent::findings::TRACKS_BEFORE_CONSENT ||
                                    finding.get_ref<const std::string&>() == consent::findings::TRACKS_AFTER_REFUSAL)) {
            return true;
        }
    }
    return false;
}

void ConsentTab::show_report(const Json& report)
{
    // Clearing empties report_ before the argument is read, so the argument must not be the
    // reference that report() returns.
    clear_results();
    // A value that is not an object is stored as an empty one. The tables then stay empty, but
    // report() is no longer null.
    report_ = report.is_object() ? report : Json::object();
    empty_state_label->setVisible(false);

    const QStringList notices = texts_of(list_at(report_, "notices"));
    notice_label->setText(notices.join(QLatin1Char('\n')));
    notice_label->setVisible(!notices.isEmpty());

    // With sorting on, setting an item in the sort column could move the row at once, and the
    // remaining cells would land in a different row. Sorting again after the loop orders the
    // finished rows.
    table->setSortingEnabled(false);
    for (const Json& vendor : list_at(report_, "vendors")) {
        if (!vendor.is_object()) {
            continue;
        }
        const int row = table->rowCount();
        table->insertRow(row);
        const QStringList findings = texts_of(list_at(vendor, "findings"));
        const bool flagged = is_flagged(vendor);
        table->setItem(row, VENDOR_COLUMN, _create_item(member_text(vendor, "name"), QColor(), true));
        QString category = member_text(vendor, "category");
        // value() needs an object, which the check above ensures; a missing key counts as not
        // strictly necessary.
        if (vendor.value("strictly_necessary", false)) {
            category += QStringLiteral(" (strictly necessary)");
        }
        // Trimming matters when the category is empty: " (strictly necessary)" loses its leading
        // space.
        table->setItem(row, CATEGORY_COLUMN, _create_item(category.trimmed()));
        const std::pair<Column, const char*> states[] = {{BEFORE_CONSENT_COLUMN, "before_consent"},
                                                         {AFTER_REFUSAL_COLUMN, "after_refusal"},
                                                         {AFTER_ACCEPTANCE_COLUMN, "after_acceptance"}};
        for (const auto& [column, key] : states) {
            const Json& observation = record_at(vendor, key);
            // Requests after acceptance are never marked red. For a flagged vendor both other
            // states turn red where it was seen, whichever of the two findings flagged it.
            const bool judged = flagged && column != AFTER_ACCEPTANCE_COLUMN;
            QTableWidgetItem* item =
                _create_item(state_text(observation), judged && observation.is_object() ? FLAGGED : QColor());
            // Dash cells get no tooltip, as there are no pages or sample request to list.
            if (observation.is_object()) {
                item->setToolTip(plain_tooltip(
                    QStringLiteral("Pages:\n") + texts_of(list_at(observation, "pages")).join(QLatin1Char('\n')) +
                    QStringLiteral("\n\nSample request:\n") + member_text(observation, "sample_request")));
            }
            table->setItem(row, column, item);
        }
        // Red means flagged, green means there are findings but none that flags the vendor, and
        // the default colour means no findings.
        table->setItem(row, FINDINGS_COLUMN,
                       _create_item(findings.join(QStringLiteral("; ")),
                                    flagged ? FLAGGED : (findings.isEmpty() ? QColor() : COMPLIANT), flagged));
    }
    table->setSortingEnabled(true);

    for (const Json& finding : list_at(report_, "findings")) {
        if (!finding.is_object()) {
            continue;
        }
        const int row = findings_table->rowCount();
        findings_table->insertRow(row);
        // A missing severity counts as 0, which is shown in green like a compliant result;
        // anything above 0 is red.
        const int severity = finding.value("severity", 0);
        const QColor color = severity > 0 ? FLAGGED : COMPLIANT;
        const QStringList pages = texts_of(list_at(finding, "pages"));
        findings_table->setItem(row, 0, _create_item(member_text(finding, "finding"), color, severity > 0));
        findings_table->setItem(row, 1, _create_item(member_text(finding, "vendor")));
        findings_table->setItem(row, 2, _create_item(severity_text(severity).toUpper(), color));
        // The cell shows how many page texts there are, and the tooltip lists them one per line.
        QTableWidgetItem* pages_item = _create_item(QString::number(pages.size()));
        pages_item->setToolTip(plain_tooltip(pages.join(QLatin1Char('\n'))));
        findings_table->setItem(row, 3, pages_item);
    }
    // Applies the current search text and check box to the new rows and updates the counter.
    filter_data();
}

void ConsentTab::filter_data()
{
    const QString search = search_input->text();
    const bool flagged_only = unknown_only_cb->isChecked();
    for (int row = 0; row < table->rowCount(); ++row) {
        auto text = [this, row](int column) {
            const QTableWidgetItem* item = table->item(row, column);
            return item ? item->text() : QString();
        };
        const QString findings = text(FINDINGS_COLUMN);
        // Matches the cell text with case respected, so the finding texts that is_flagged compares
        // must contain "Tracks" for this filter to agree with the red marking.
        bool hidden = flagged_only && !findings.contains(QLatin1String("Tracks"));
        // A row stays when the vendor, category or findings contain the search text in any case;
        // the three state columns are not searched.
        if (!hidden && !search.isEmpty()) {
            hidden = !text(VENDOR_COLUMN).contains(search, Qt::CaseInsensitive) &&
                     !text(CATEGORY_COLUMN).contains(search, Qt::CaseInsensitive) &&
                     !findings.contains(search, Qt::CaseInsensitive);
        }
        set_row_hidden(row, hidden);
    }
    update_counter();
}

// Resets what this class adds and leaves the vendor table to the base class, which show_report
// relies on before it appends rows.
void ConsentTab::clear_results()
{
    report_ = Json();
    notice_label->clear();
    notice_label->setVisible(false);
    empty_state_label->setVisible(true);
    findings_table->setRowCount(0);
    OrvaneBaseTab::clear_results();
}

void ConsentTab::update_counter()
{
    counter_label->setText(row_count_text(visible_row_count(), table->rowCount(), QStringLiteral("Vendors")));
}

void ConsentTab::show_context_menu(const QPoint& position)
{
    // No item lies under the pointer in the blank area of the table, so no menu opens there.
    const QTableWidgetItem* item = table->itemAt(position);
    if (!item) {
        return;
    }
    QMenu* menu = make_context_menu();
    const QString value = item->text();
    // The text is captured by value, so the action does not depend on the table item still
    // existing.
    add_menu_entry(menu, QStringLiteral("Copy Cell Value"), [value] { copy_text(value); });
    menu->exec(table->viewport()->mapToGlobal(position));
}

} // namespace orvane
