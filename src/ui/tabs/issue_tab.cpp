/*
 * Shows audit findings as a scrollable feed of cards, filtered by pillar and severity. store_
 * keeps the findings in order of arrival, index_ maps a pillar and description to a position in
 * store_, and cards_ holds the widgets under the same positions. update_with_page_result merges
 * incoming JSON into store_ and calls refresh_display, which the two filters also trigger and
 * which sorts, filters and lays out the cards. Because positions link the three containers,
 * entries must not be moved or removed singly; clear_feed empties them together.
 */
#include "ui/tabs/issue_tab.h"

#include "ui/tabs/tab_values.h"
#include "utils/resource_helper.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>

namespace orvane {

namespace {

const QString EMPTY_FEED_TEXT = QStringLiteral("No issues detected in this category.");
// Marks a widget in the feed as a card. Code walking the layout uses it to tell cards, which
// cards_ keeps track of, from the empty-feed label, which is deleted as soon as it is taken out.
const char* const DESCRIPTION_PROPERTY = "issue_description";

// Plain text format makes a description containing markup appear literally; a QLabel left on its
// default would guess and might render it.
QLabel* plain_label(const QString& text, QWidget* parent, const QString& style)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style);
    return label;
}

} // namespace

// refresh_display reads severity_filter and fills feed_layout_, so it can run only after the top
// bar and the feed have been built.
IssueTab::IssueTab(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(build_top_bar());

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(1);
    splitter->addWidget(build_sidebar());

    auto* scroll = new QScrollArea(splitter);
    // Lets the feed follow the width of the viewport, so that wrapped card texts reflow when the
    // splitter moves.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    feed_ = new QWidget(scroll);
    feed_->setObjectName(QStringLiteral("issue_feed"));
    feed_->setStyleSheet(QStringLiteral("QWidget#issue_feed { background-color: #f8fafc; }"));
    feed_layout_ = new QVBoxLayout(feed_);
    feed_layout_->setContentsMargins(20, 20, 20, 20);
    feed_layout_->setSpacing(15);
    // Keeps a few cards together at the top instead of spreading them over the full height.
    feed_layout_->setAlignment(Qt::AlignTop);
    scroll->setWidget(feed_);
    splitter->addWidget(scroll);
    // Only the feed has a stretch factor, so it takes the extra width when the window grows.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({220, 780});
    layout->addWidget(splitter, 1);

    // The store has no findings yet, so this puts the empty-feed label in place.
    refresh_display();
}

QWidget* IssueTab::build_top_bar()
{
    auto* bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("issue_top_bar"));
    bar->setFixedHeight(50);
    bar->setStyleSheet(
        QStringLiteral("QFrame#issue_top_bar { background-color: #ffffff; border-bottom: 1px solid #e2e8f0; }"));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(15, 0, 15, 0);

    severity_filter = new QComboBox(bar);
    // Apart from the first entry, these words must equal the results of severity_text, because
    // refresh_display compares them as strings.
    severity_filter->addItems({QStringLiteral("All Severities"), QStringLiteral("Critical"), QStringLiteral("High"),
                               QStringLiteral("Medium"), QStringLiteral("Low")});
    severity_filter->setFixedWidth(180);
    // Connected after the items are added: filling an empty combo box selects its first entry and
    // emits this signal, and refresh_display would then run before feed_layout_ exists.
    connect(severity_filter, &QComboBox::currentIndexChanged, this, &IssueTab::refresh_display);
    layout->addWidget(severity_filter);
    layout->addStretch(1);

    export_btn = new QPushButton(QStringLiteral("Export PDF"), bar);
    export_btn->setObjectName(QStringLiteral("secondary_btn"));
    export_btn->setFixedWidth(100);
    export_btn->setIcon(QIcon(get_resource_path_qt(QStringLiteral("src/resources/icons/pdf.svg"))));
    export_btn->setCursor(Qt::PointingHandCursor);
    connect(export_btn, &QPushButton::clicked, this, &IssueTab::handle_export);
    layout->addWidget(export_btn);
    return bar;
}

QWidget* IssueTab::build_sidebar()
{
    auto* sidebar = new QFrame(this);
    sidebar->setObjectName(QStringLiteral("issue_sidebar"));
    sidebar->setStyleSheet(QStringLiteral("QFrame#issue_sidebar { background-color: #f8fafc; }"));
    sidebar->setMinimumWidth(160);
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(0, 16, 0, 0);
    layout->setSpacing(6);
    QLabel* header = plain_label(QStringLiteral("PILLARS"), sidebar,
                                 QStringLiteral("color: #94a3b8; font-size: 11px; font-weight: 800; "
                                                "letter-spacing: 1px; padding-left: 20px;"));
    layout->addWidget(header);

    pillar_list = new QListWidget(sidebar);
    pillar_list->setObjectName(QStringLiteral("pillar_list"));
    pillar_list->addItem(QStringLiteral("All Issues"));
    // Uses pillar_name for the labels because filtering compares this text with the name stored in
    // each finding. Findings filed under "General" have no row of their own and appear only under
    // "All Issues".
    for (int pillar = 1; pillar <= 5; ++pillar) {
        pillar_list->addItem(pillar_name(pillar));
    }
    // Selected before the signal is connected, since filter_by_pillar would otherwise refresh a
    // feed that the constructor has not built yet.
    pillar_list->setCurrentRow(0);
    pillar_list->setCursor(Qt::PointingHandCursor);
    connect(pillar_list, &QListWidget::currentRowChanged, this, &IssueTab::filter_by_pillar);
    layout->addWidget(pillar_list, 1);
    return sidebar;
}

// Forwards to the report's function, so the tab and the report use the same severity words.
QString IssueTab::get_severity_text(int severity)
{
    return severity_text(severity);
}

// Goes by exact values like severity_text, not by the report's bands: 8 is orange here but red in
// the report, and a value such as 7 falls through to grey.
QString IssueTab::severity_accent(int severity)
{
    switch (severity) {
    case 10:
        return QStringLiteral("#ef4444");
    case 8:
        return QStringLiteral("#f97316");
    case 5:
        return QStringLiteral("#f59e0b");
    case 3:
        return QStringLiteral("#008080");
    default:
        return QStringLiteral("#64748b");
    }
}

QString IssueTab::pillar_name(int pillar_id)
{
    static const QString names[] = {QStringLiteral("Tracking Integrity"), QStringLiteral("Consent & Privacy"),
                                    QStringLiteral("Data Layer"), QStringLiteral("Performance"),
                                    QStringLiteral("Governance")};
    // Ids start at 1 and the array at 0, so id 3 reads names[2], "Data Layer". Any id outside 1 to
    // 5 becomes "General".
    return pillar_id >= 1 && pillar_id <= 5 ? names[pillar_id - 1] : QStringLiteral("General");
}

QString IssueTab::recommendation(int pillar_id)
{
    // Must stay in the same order as the names in pillar_name, since both are indexed by pillar id
    // minus one.
    static const QString texts[] = {
        QStringLiteral("Audit source code for hardcoded tags and migrate to Tealium iQ for better governance."),
        QStringLiteral("Ensure the Consent Management Platform (CMP) initializes before any tracking beacons fire."),
        QStringLiteral("Standardize the Data Layer object using a global schema (e.g., CEDDL) to ensure consistent "
                       "reporting."),
        QStringLiteral("Review script execution time and move non-critical pixels to a 'window.load' trigger to "
                       "improve LCP."),
        QStringLiteral("Consolidate multiple tag managers into a single instance to prevent race conditions and data "
                       "leakage."),
    };
    return pillar_id >= 1 && pillar_id <= 5
               ? texts[pillar_id - 1]
               : QStringLiteral("Review implementation details in the debugger for specific fix steps.");
}

// Empties the cards and all finding data together, since a leftover index_ entry would point past
// the end of store_. The feed stays blank, without even the empty-feed label, until the next
// refresh_display; the chosen filters are kept.
void IssueTab::clear_feed()
{
    clear_cards();
    store_.clear();
    index_.clear();
    page_count_ = 0;
}

// Expects detailed_issues as an object whose keys are pillar ids in text form and whose values are
// lists of issues. Lists of another type are skipped, and the feed is refreshed even when nothing
// was merged.
void IssueTab::update_with_page_result(const Json& page_data, const Json& detailed_issues)
{
    page_count_ = tabs::int_of(page_data, "pages_count", 0);
    if (detailed_issues.is_object()) {
        for (const auto& [key, list] : detailed_issues.items()) {
            if (!list.is_array()) {
                continue;
            }
            bool numeric = false;
            int pillar = QString::fromStdString(key).toInt(&numeric);
            // A key that is not a number files its issues under pillar 0, which pillar_name shows
            // as "General".
            pillar = numeric ? pillar : 0;
            for (const Json& issue : list) {
                const Json& raw_details = member_or_null(issue, "details");
                // An issue without a details object counts as found on one page.
                const int pages = raw_details.is_object() ? tabs::int_of(raw_details, "pages_count", 1) : 1;
                const QString description = tabs::text_of(issue, "description", QStringLiteral("Unknown Issue"));
                const int severity = tabs::int_of(issue, "severity", 5);
                // The pillar is part of the key, as in "3_Missing value", so equal descriptions in
                // two pillars stay separate findings. Severity is not part of it: a known finding
                // keeps the severity it first arrived with.
                const QString issue_key = QString::number(pillar) + u'_' + description;
                // Every page brings the whole cumulative list again: a known finding only gains pages.
                const auto known = index_.constFind(issue_key);
                if (known != index_.cend()) {
                    IssueEntry& entry = store_[*known];
                    // Takes the larger count rather than the sum, because the lists are
                    // cumulative: 4 followed by 6 gives 6, and a later 3 leaves it at 6.
                    entry.pages_count = std::max(entry.pages_count, pages);
                    continue;
                }
                // The size before push_back is the position the new entry is about to get, so
                // these two lines must stay in this order.
                index_.insert(issue_key, store_.size());
                store_.push_back({pillar, pillar_name(pillar), severity, description, pages, recommendation(pillar)});
            }
        }
    }
    refresh_display();
}

void IssueTab::filter_by_pillar(int row)
{
    // Qt reports row -1 when no row is current; item() then returns null and the filter falls back
    // to showing all pillars.
    const QListWidgetItem* item = pillar_list->item(row);
    current_pillar_filter_ = item ? item->text() : QStringLiteral("All");
    refresh_display();
}

// Works in two steps because cards hidden by a filter are not in the layout. The first loop
// deletes the layout items and the label but leaves cards alone; the second deletes each card once
// through cards_, where an entry whose card was never built holds null, which delete ignores.
void IssueTab::clear_cards()
{
    while (QLayoutItem* item = feed_layout_->takeAt(0)) {
        QWidget* widget = item->widget();
        delete item;
        if (!widget || !widget->property(DESCRIPTION_PROPERTY).isValid()) {
            delete widget; // the empty-feed label; cards go below, shown or not
        }
    }
    for (const Card& card : cards_) {
        delete card.frame;
    }
    cards_.clear();
    // Must be reset with the cards: a refilled store could yield the same positions again, and
    // refresh_display would then take the feed as unchanged and not add the new cards to the
    // layout.
    shown_order_.clear();
}

// Builds the card for a finding the first time it is shown, so findings that are filtered out cost
// no widgets. The returned reference holds only until cards_ is resized again, which happens once
// store_ has grown.
IssueTab::Card& IssueTab::card_for(std::size_t index)
{
    if (cards_.size() < store_.size()) {
        cards_.resize(store_.size());
    }
    Card& card = cards_[index];
    if (!card.frame) {
        card.frame = make_card(store_[index]);
        // Finds the label by the object name that make_card gives it; the two strings must match,
        // or the page count would no longer be updated.
        card.pages = card.frame->findChild<QLabel*>(QStringLiteral("impacted_pages"));
        card.pages_shown = store_[index].pages_count;
    }
    return card;
}

void IssueTab::refresh_display()
{
    const QString pillar_filter = current_pillar_filter_.trimmed().toLower();
    const QString severity_choice = severity_filter->currentText();

    // Sorts positions instead of store_ itself, because index_ and cards_ refer to findings by
    // position. The stable sort keeps findings of equal severity in order of arrival: severities
    // 5, 10, 5 give positions 1, 0, 2.
    std::vector<std::size_t> sorted(store_.size());
    for (std::size_t index = 0; index < sorted.size(); ++index) {
        sorted[index] = index;
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [this](std::size_t a, std::size_t b) { return store_[a].severity > store_[b].severity; });
    std::vector<std::size_t> shown;
    for (const std::size_t index : sorted) {
        const IssueEntry& entry = store_[index];
        // Any filter text containing "all" matches every pillar, which covers both "All Issues"
        // and "All". None of the pillar names contains those letters, and a new one must not
        // either.
        const bool pillar_match =
            pillar_filter.contains(QLatin1String("all")) || pillar_filter == entry.pillar_name.toLower();
        // A severity without a name of its own reads "Info", which the combo box does not offer,
        // so it shows only under "All Severities".
        const bool severity_match =
            severity_choice == QLatin1String("All Severities") || severity_choice == get_severity_text(entry.severity);
        if (pillar_match && severity_match) {
            shown.push_back(index);
        }
    }

    // Every page refreshes the feed. Cards are built once per finding and only re-laid out when
    // the set or order of cards shown changes; otherwise only their page counts move.
    const bool same_cards = !shown.empty() && shown == shown_order_;
    // With 1, 0 on display, a result of 1, 0 only updates texts, while 1, 0, 2 lays the feed out
    // anew. An empty result never counts as unchanged, so the previous label is removed before
    // another is added.
    if (!same_cards) {
        while (QLayoutItem* item = feed_layout_->takeAt(0)) {
            QWidget* widget = item->widget();
            delete item;
            if (widget && widget->property(DESCRIPTION_PROPERTY).isValid()) {
                // Taken out of the layout, the card is still a child of feed_ and would stay
                // visible at its old place. It is kept for a later filter change instead of being
                // deleted.
                widget->hide();
            } else {
                delete widget; // the empty-feed label
            }
        }
    }
    for (const std::size_t index : shown) {
        Card& card = card_for(index);
        const IssueEntry& entry = store_[index];
        // Touches the label only when the number has changed, which spares a relayout for each
        // untouched card.
        if (card.pages && card.pages_shown != entry.pages_count) {
            card.pages->setText(QStringLiteral("Impacted Pages: ") + QString::number(entry.pages_count));
            card.pages_shown = entry.pages_count;
        }
        if (!same_cards) {
            feed_layout_->addWidget(card.frame);
            // A widget hidden explicitly is not shown again just by joining a layout.
            card.frame->show();
        }
    }
    // shown is moved from here, so the code below has to read shown_order_.
    shown_order_ = std::move(shown);
    if (shown_order_.empty()) {
        QLabel* empty = plain_label(EMPTY_FEED_TEXT, feed_,
                                    QStringLiteral("color: #94a3b8; font-size: 14px; font-style: italic; "
                                                   "padding: 40px;"));
        empty->setAlignment(Qt::AlignCenter);
        feed_layout_->addWidget(empty);
    }
}

// Only creates the card; refresh_display places it in the layout. With feed_ as parent, Qt deletes
// cards still alive together with the feed, even those hidden at the time.
QWidget* IssueTab::make_card(const IssueEntry& entry) const
{
    const QString accent = severity_accent(entry.severity);
    auto* card = new QFrame(feed_);
    card->setObjectName(QStringLiteral("issue_card"));
    card->setProperty(DESCRIPTION_PROPERTY, entry.description);
    card->setProperty("accent", accent);
    // The object name in the selector keeps border and background on the card itself; a bare
    // QFrame rule would also reach the labels inside, since QLabel derives from QFrame.
    card->setStyleSheet(QStringLiteral("QFrame#issue_card { background-color: #ffffff; border: 1px solid #e2e8f0; "
                                       "border-radius: 10px; }"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(18, 14, 18, 16);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout();
    header->setSpacing(12);
    QLabel* title = plain_label(entry.description, card,
                                QStringLiteral("color: #1e293b; font-size: 15px; font-weight: 700; border: none;"));
    title->setWordWrap(true);
    header->addWidget(title, 1);
    QLabel* badge = plain_label(entry.pillar_name.toUpper(), card,
                                QStringLiteral("color: #475569; background-color: #f1f5f9; border: none; "
                                               "border-radius: 9px; padding: 3px 10px; font-size: 10px; "
                                               "font-weight: 700; letter-spacing: 0.5px;"));
    header->addWidget(badge, 0, Qt::AlignTop);
    layout->addLayout(header);

    QLabel* pages =
        plain_label(QStringLiteral("Impacted Pages: ") + QString::number(entry.pages_count), card,
                    QStringLiteral("color: %1; font-size: 12px; font-weight: 600; border: none;").arg(accent));
    pages->setObjectName(QStringLiteral("impacted_pages"));
    layout->addWidget(pages);

    auto* advice = new QFrame(card);
    advice->setObjectName(QStringLiteral("recommendation_box"));
    advice->setStyleSheet(QStringLiteral("QFrame#recommendation_box { background-color: #f8fafc; border: none; "
                                         "border-left: 3px solid %1; border-radius: 4px; }")
                              .arg(accent));
    auto* advice_layout = new QVBoxLayout(advice);
    advice_layout->setContentsMargins(12, 8, 12, 8);
    auto* advice_text = new QLabel(advice);
    // Rich text is needed for the bold lead-in, which is why the recommendation is escaped before
    // it is appended.
    advice_text->setTextFormat(Qt::RichText);
    advice_text->setWordWrap(true);
    advice_text->setStyleSheet(QStringLiteral("color: #475569; font-size: 12px; border: none;"));
    advice_text->setText(QStringLiteral("<b style=\"color: #1e293b;\">Recommendation:</b> ") +
                         entry.recommendation.toHtmlEscaped());
    advice_layout->addWidget(advice_text);
    layout->addWidget(advice);
    return card;
}

// Reads the feed's layout rather than store_, so it gives the descriptions in display order with
// filters applied. An empty feed yields one entry, the text of its label; right after clear_feed
// the list is empty.
QStringList IssueTab::shown_cards() const
{
    QStringList shown;
    for (int index = 0; index < feed_layout_->count(); ++index) {
        const QWidget* widget = feed_layout_->itemAt(index)->widget();
        if (!widget) {
            continue;
        }
        const QVariant description = widget->property(DESCRIPTION_PROPERTY);
        if (description.isValid()) {
            shown << description.toString();
        } else if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            shown << label->text();
        }
    }
    return shown;
}

} // namespace orvane
