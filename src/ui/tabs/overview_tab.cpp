/*
 * Builds a scrolling page of score cards, counters, vendor badges and a host table once, then
 * refreshes it in place from JSON records. The constructor creates the widgets and ends in
 * clear_results, which puts them in their start state. update_stats turns the given records into
 * label texts, badges and table rows and keeps the detailed issues in pillar_issues_, where
 * show_pillar_details looks them up when a Details button is clicked. Pillar ids run from 1 to 5
 * while the arrays behind them start at 0, so lookups subtract 1. Standard exceptions raised
 * during an update are logged, not passed on.
 */
#include "ui/tabs/overview_tab.h"

#include "core/logger.h"
#include "ui/tabs/flow_layout.h"
#include "ui/tabs/pillar_details_dialog.h"
#include "ui/tabs/tab_values.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <set>
#include <stdexcept>

namespace orvane {

namespace {

using Json = nlohmann::ordered_json;

// Host names are cut to this many characters before they go into the table.
constexpr int HOST_LIMIT = 100;
constexpr int HOST_ROW_HEIGHT = 34;

// The rule selects by object name because QLabel derives from QFrame: a plain QFrame selector
// would draw the card border around the labels inside as well.
const QString CARD_STYLE = QStringLiteral("QFrame#%1 { background-color: #ffffff; border: 1px solid #e2e8f0; "
                                          "border-radius: 10px; }");

// The key has two uses: it names the list in the active stack record and the entry in
// stack_groups_, so both sides must spell it the same way.
struct GroupLook {
    const char* key;
    const char* title;
    const char* foreground;
    const char* background;
};

// The `optimization` list has no group of its own: it only counts towards the vendor total.
constexpr GroupLook STACK_GROUPS[] = {
    {"tag_managers", "Tag Managers", "#006666", "#e6f2f2"},
    {"analytics", "Analytics", "#1d4ed8", "#dbeafe"},
    {"marketing", "Marketing", "#7e22ce", "#f3e8ff"},
    {"media_video", "Media & Video", "#92400e", "#fef3c7"},
};

// Read by vendor_count alone. A key added to STACK_GROUPS has to be added here too, or its badges
// would show without counting towards the total.
constexpr const char* STACK_KEYS[] = {"tag_managers", "analytics", "optimization", "marketing", "media_video"};

QFrame* make_card_frame(QWidget* parent, const QString& object_name)
{
    // The object name and the name put into CARD_STYLE must be equal, otherwise the selector
    // matches nothing and the card loses its border and background.
    auto* frame = new QFrame(parent);
    frame->setObjectName(object_name);
    frame->setStyleSheet(CARD_STYLE.arg(object_name));
    return frame;
}

QLabel* make_text(const QString& text, QWidget* parent, const QString& style)
{
    auto* label = new QLabel(text, parent);
    // A QLabel guesses the format by default and would render text that looks like markup as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style);
    return label;
}

const Json& pillar_record(const Json& summary, const char* key)
{
    return member_or_null(summary, key);
}

} // namespace

const std::array<OverviewTab::PillarInfo, 5>& OverviewTab::pillars()
{
    // The table is built on the first call and lives until the program ends, so callers may hold
    // references into it.
    static const std::array<PillarInfo, 5> table{{
        {QStringLiteral("Tracking Integrity"), QStringLiteral("Script management and tag compliance")},
        {QStringLiteral("Consent & Privacy"), QStringLiteral("Consent management and privacy compliance")},
        {QStringLiteral("Data Layer"), QStringLiteral("Data layer implementation and quality")},
        {QStringLiteral("Performance"), QStringLiteral("Script performance and load optimization")},
        {QStringLiteral("Governance"), QStringLiteral("Tag governance and vendor management")},
    }};
    return table;
}

OverviewTab::OverviewTab(QWidget* parent) : QWidget(parent), pillar_issues_(empty_pillar_issues())
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    // Lets the page follow the width of the viewport. Without it the page would keep its own size,
    // and with the horizontal bar off the overhang could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);

    auto* page = new QWidget(scroll);
    page->setObjectName(QStringLiteral("overview_page"));
    page->setStyleSheet(QStringLiteral("QWidget#overview_page { background-color: #f8fafc; }"));
    scroll->setWidget(page);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    auto* pillar_row = new QHBoxLayout();
    pillar_row->setSpacing(12);
    for (int pillar = 1; pillar <= 5; ++pillar) {
        // The equal stretch factor of 1 shares the row's width evenly among the five cards.
        pillar_row->addWidget(build_pillar_card(pillar), 1);
    }
    // The cards were created with the tab as parent. Adding the row to the page's layout makes
    // them children of the page, so that they scroll with it.
    layout->addLayout(pillar_row);

    auto* counter_row = new QHBoxLayout();
    counter_row->setSpacing(12);
    counter_row->addWidget(build_counter_card(QStringLiteral("Total Pages"), total_pages_label), 1);
    counter_row->addWidget(build_counter_card(QStringLiteral("Total Vendors"), total_vendors_label), 1);
    counter_row->addWidget(build_counter_card(QStringLiteral("Unique Scripts"), unique_scripts_label), 1);
    counter_row->addWidget(build_counter_card(QStringLiteral("Critical Issues"), critical_issues_label), 1);
    layout->addLayout(counter_row);

    layout->addWidget(build_stack_card());
    build_domain_table();
    layout->addWidget(domain_table);
    // Takes up spare height below the table, so the cards above are not stretched on a tall
    // window.
    layout->addStretch(1);

    // Has to stay last: it dereferences the counters, score labels, stack groups, placeholder
    // label and table that the build steps above create.
    clear_results();
}

// Fills slot pillar_id - 1 of score_labels_ and details_buttons_ as a side effect. The at() calls
// throw std::out_of_range for an id outside 1 to 5.
QWidget* OverviewTab::build_pillar_card(int pillar_id)
{
    QFrame* card = make_card_frame(this, QStringLiteral("pillar_card_%1").arg(pillar_id));
    card->setMinimumWidth(150);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(6);

    layout->addWidget(make_text(QStringLiteral("PILLAR %1").arg(pillar_id), card,
                                QStringLiteral("color: #94a3b8; font-size: 10px; font-weight: 800; "
                                               "letter-spacing: 1px; border: none;")));
    QLabel* name = make_text(pillars().at(pillar_id - 1).name, card,
                             QStringLiteral("color: #1e293b; font-size: 13px; font-weight: 700; border: none;"));
    name->setWordWrap(true);
    layout->addWidget(name);

    // Left without text here, since clear_results and set_score supply both text and style.
    auto* score = new QLabel(card);
    score->setMinimumHeight(40);
    score_labels_.at(pillar_id - 1) = score;
    layout->addWidget(score);
    layout->addStretch(1);

    auto* details = new QPushButton(QStringLiteral("Details"), card);
    details->setObjectName(QStringLiteral("secondary_btn"));
    details->setCursor(Qt::PointingHandCursor);
    // pillar_id is captured by value, because the parameter is gone by the time the button is
    // clicked.
    connect(details, &QPushButton::clicked, this, [this, pillar_id] { show_pillar_details(pillar_id); });
    details_buttons_.at(pillar_id - 1) = details;
    layout->addWidget(details, 0, Qt::AlignLeft);
    return card;
}

// value_label is a reference to the caller's pointer, which is how the constructor gets its public
// counter members set while the returned card goes into the layout.
QWidget* OverviewTab::build_counter_card(const QString& title, QLabel*& value_label)
{
    QFrame* card = make_card_frame(this, QStringLiteral("counter_card"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(4);
    layout->addWidget(make_text(title.toUpper(), card,
                                QStringLiteral("color: #64748b; font-size: 11px; font-weight: 700; "
                                               "letter-spacing: 1px; border: none;")));
    value_label = make_text(QStringLiteral("0"), card,
                            QStringLiteral("color: #1e293b; font-size: 26px; font-weight: 800; border: none;"));
    layout->addWidget(value_label);
    return card;
}

// Creates one box per entry of STACK_GROUPS and registers it in stack_groups_. The boxes stay for
// the life of the tab; later updates swap their badges and toggle their visibility.
QWidget* OverviewTab::build_stack_card()
{
    QFrame* card = make_card_frame(this, QStringLiteral("stack_card"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(18, 14, 18, 16);
    layout->setSpacing(12);
    layout->addWidget(make_text(QStringLiteral("ACTIVE STACK"), card,
                                QStringLiteral("color: #64748b; font-size: 11px; font-weight: 800; "
                                               "letter-spacing: 1px; border: none;")));
    for (const GroupLook& look : STACK_GROUPS) {
        auto* box = new QWidget(card);
        auto* box_layout = new QVBoxLayout(box);
        box_layout->setContentsMargins(0, 0, 0, 0);
        box_layout->setSpacing(6);
        box_layout->addWidget(make_text(QLatin1String(look.title), box,
                                        QStringLiteral("color: #475569; font-size: 12px; font-weight: 600;")));
        auto* badge_area = new QWidget(box);
        auto* flow = new FlowLayout(badge_area, 6);
        box_layout->addWidget(badge_area);
        // An explicit hide keeps the box out of sight when the page itself is shown, until
        // rebuild_active_stack finds vendors for it.
        box->hide();
        layout->addWidget(box);
        stack_groups_.insert(QLatin1String(look.key),
                             {box, flow, QLatin1String(look.foreground), QLatin1String(look.background)});
    }
    no_vendors_label = make_text(QStringLiteral("No vendors detected"), card,
                                 QStringLiteral("color: #94a3b8; font-size: 13px; font-style: italic; border: none;"));
    layout->addWidget(no_vendors_label);
    return card;
}

void OverviewTab::build_domain_table()
{
    domain_table = new QTableWidget(0, 3, this);
    domain_table->setObjectName(QStringLiteral("orvane_data_table"));
    domain_table->setHorizontalHeaderLabels(
        {QStringLiteral("Domain / Vendor"), QStringLiteral("Unique Scripts"), QStringLiteral("Pages Found")});
    domain_table->setShowGrid(false);
    domain_table->verticalHeader()->hide();
    // The vertical header still governs row heights although it is hidden. Fixed mode with the
    // default size gives each row HOST_ROW_HEIGHT, which fit_domain_table then adds up.
    domain_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    domain_table->verticalHeader()->setDefaultSectionSize(HOST_ROW_HEIGHT);
    domain_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    domain_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    domain_table->setAlternatingRowColors(true);
    domain_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Scrolling is left to the surrounding page, so the height set by fit_domain_table has to
    // cover all rows; rows beyond it would be cut off.
    domain_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    domain_table->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QHeaderView* header = domain_table->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::Fixed);
    header->setSectionResizeMode(2, QHeaderView::Fixed);
    domain_table->setColumnWidth(1, 160);
    domain_table->setColumnWidth(2, 160);
    // With no column marked as sorted, the first setSortingEnabled(true) in rebuild_domain_table
    // leaves the rows in the order they were filled.
    header->setSortIndicator(-1, Qt::AscendingOrder);
}

// Gives each pillar an empty array under its id as text, so a lookup before the first update finds
// an empty list.
OverviewTab::Json OverviewTab::empty_pillar_issues()
{
    Json issues = Json::object();
    for (int pillar = 1; pillar <= 5; ++pillar) {
        issues[std::to_string(pillar)] = Json::array();
    }
    return issues;
}

// Pillars 1, 2 and 5 start at 100 and lose points per finding, with a cap on each deduction so
// that one kind of finding cannot use up the whole score alone. An unknown id gives 0.
int OverviewTab::pillar_score(int pillar_id, const Json& summary)
{
    using tabs::flag_of;
    using tabs::int_of;
    int score = 0;
    switch (pillar_id) {
    case 1: {
        const Json& tracking = pillar_record(summary, "1_tracking_integrity");
        // The caps add up to 60 + 30 + 10 = 100. With 3 unmanaged vendors, 2 hardcoded tags and
        // conflicting analytics the result is 100 - 45 - 20 - 10 = 25.
        score = 100 - std::min(15 * int_of(tracking, "unmanaged_vendors", 0), 60) -
                std::min(10 * int_of(tracking, "hardcoded_tags", 0), 30) -
                (flag_of(tracking, "conflicting_analytics", false) ? 10 : 0);
        break;
    }
    case 2: {
        const Json& consent = pillar_record(summary, "2_consent_privacy");
        // A missing consent platform costs 50 at once. Without one, 3 firings before consent give
        // 100 - 50 - 30 = 20, and from 5 firings on the score is 0.
        score = 100 - (flag_of(consent, "cmp_detected", false) ? 0 : 50) -
                std::min(10 * int_of(consent, "pre_consent_firings", 0), 50);
        break;
    }
    case 3:
        // Returned directly from the record, without the lower bound applied at the end.
        return int_of(pillar_record(summary, "3_data_layer_quality"), "quality_score", 0);
    case 4:
        score = 100 - int_of(pillar_record(summary, "4_performance"), "tag_bloat_score", 0);
        break;
    case 5: {
        const Json& governance = pillar_record(summary, "5_governance");
        // With several tag managers, 2 shadow pixels and 3 inline trackers this gives 100 - 30 -
        // 20 - 15 = 35.
        score = 100 - (flag_of(governance, "multiple_tag_managers", false) ? 30 : 0) -
                std::min(10 * int_of(governance, "shadow_pixels", 0), 40) -
                std::min(5 * int_of(governance, "inline_tracking", 0), 30);
        break;
    }
    default:
        return 0;
    }
    // The capped deductions of pillars 1, 2 and 5 reach 0 at the lowest, so this bound matters for
    // pillar 4: a bloat score of 130 yields 0 instead of -30.
    return std::max(score, 0);
}

// Lower bounds are inclusive: 80 is teal, 79 and 60 are orange, 59 and 40 are amber, and 39 is
// red.
QString OverviewTab::score_color(int score)
{
    if (score >= 80) {
        return QStringLiteral("#008080");
    }
    if (score >= 60) {
        return QStringLiteral("#f97316");
    }
    return score >= 40 ? QStringLiteral("#f59e0b") : QStringLiteral("#ef4444");
}

int OverviewTab::vendor_count(const Json& active_stack)
{
    // One set serves all the lists, so a vendor named in two categories counts once.
    std::set<QString> names;
    for (const char* key : STACK_KEYS) {
        const Json& list = member_or_null(active_stack, key);
        // A category that is missing or holds something other than a list adds nothing to the
        // total.
        if (!list.is_array()) {
            continue;
        }
        for (const Json& item : list) {
            const QString text = QString::fromStdString(json_as_text(item));
            const qsizetype cut = text.indexOf(QLatin1String(" ("));
            // Drops a trailing part in brackets: "Acme (A1)" and "Acme (B2)" both become "Acme"
            // and count as one vendor.
            names.insert(cut >= 0 ? text.left(cut) : text);
        }
    }
    return static_cast<int>(names.size());
}

void OverviewTab::set_score(int pillar_id, int score)
{
    QLabel* label = score_label(pillar_id);
    label->setText(QString::number(score) + u'%');
    label->setStyleSheet(
        QStringLiteral("color: %1; font-size: 28px; font-weight: bold; border: none;").arg(score_color(score)));
}

void OverviewTab::update_stats(int pages_count, const Json& vendor_map, const Json& containers,
                               const Json& detailed_issues, const Json& pillar_summary,
                               const Json& active_stack_vendors)
{
    // The steps below are not undone on failure. If one throws, widgets set before it keep their
    // new values, those after it keep the old ones, and the error goes to the log.
    try {
        // Without a summary the scores and the two counters below keep what they showed before.
        if (truthy(pillar_summary)) {
            for (int pillar = 1; pillar <= 5; ++pillar) {
                set_score(pillar, pillar_score(pillar, pillar_summary));
            }
            critical_issues_label->setText(QString::number(
                tabs::int_of(pillar_record(pillar_summary, "1_tracking_integrity"), "unmanaged_vendors", 0)));
            unique_scripts_label->setText(
                QString::number(tabs::int_of(pillar_record(pillar_summary, "4_performance"), "total_scripts", 0)));
        }
        total_pages_label->setText(QString::number(pages_count));

        // The vendor total comes from the first source given: the distinct names in the active
        // stack, then the governance record's own count, then the number of hosts in the vendor
        // map.
        if (truthy(active_stack_vendors)) {
            total_vendors_label->setText(QString::number(vendor_count(active_stack_vendors)));
        } else if (truthy(pillar_summary)) {
            total_vendors_label->setText(
                QString::number(tabs::int_of(pillar_record(pillar_summary, "5_governance"), "vendor_count", 0)));
        } else if (truthy(vendor_map)) {
            total_vendors_label->setText(QString::number(vendor_map.size()));
        }

        if (truthy(vendor_map)) {
            rebuild_domain_table(vendor_map);
        }
        if (truthy(detailed_issues)) {
            // Replaces the issues of all pillars at once; nothing is merged with the previous
            // update.
            pillar_issues_ = detailed_issues;
        }
        if (truthy(active_stack_vendors)) {
            rebuild_active_stack(active_stack_vendors);
        } else if (truthy(containers)) {
            clear_badges();
        }
    } catch (const std::exception& error) {
        logger().log(QStringLiteral("Overview Update Error: ") + QString::fromUtf8(error.what()), LogLevel::Error);
    }
}

void OverviewTab::rebuild_domain_table(const Json& vendor_map)
{
    // Checked before the table is touched, so a bad map leaves the old rows in place. update_stats
    // catches and logs the exception.
    if (!vendor_map.is_object()) {
        throw std::invalid_argument("the vendor map is not a record of hosts");
    }
    // With sorting on, setItem could move the row being filled, and the next cell would land in
    // another host's row.
    domain_table->setSortingEnabled(false);
    // Going through zero rows discards the old items before the new rows are made.
    domain_table->setRowCount(0);
    domain_table->setRowCount(static_cast<int>(vendor_map.size()));
    int row = 0;
    // An ordered_json iterates in insertion order, so the hosts appear in the order of the map
    // unless a sort column is picked.
    for (const auto& [host, record] : vendor_map.items()) {
        const QString texts[] = {QString::fromStdString(host).left(HOST_LIMIT),
                                 QString::number(tabs::int_of(record, "script_count", 0)),
                                 QString::number(tabs::int_of(record, "page_count", 0))};
        for (int column = 0; column < 3; ++column) {
            auto* item = new QTableWidgetItem(texts[column]);
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            domain_table->setItem(row, column, item);
        }
        ++row;
    }
    // Needs the final row count, so it comes after the fill.
    fit_domain_table();
    // Turning sorting back on sorts at once by the marked column, so a column the user picked
    // stays in force across updates.
    domain_table->setSortingEnabled(true);
}

void OverviewTab::fit_domain_table()
{
    // The page scrolls, not the table: it is exactly as tall as its rows.
    int height = domain_table->horizontalHeader()->sizeHint().height() + 2;
    for (int row = 0; row < domain_table->rowCount(); ++row) {
        height += domain_table->rowHeight(row);
    }
    // With three rows of 34 the height is the header's hint plus 2 plus 102. It must be set again
    // whenever the number of rows changes, as both callers do.
    domain_table->setFixedHeight(height);
}

void OverviewTab::clear_badges()
{
    // The const view avoids detaching the implicitly shared map, which plain iteration could
    // cause.
    for (const StackGroup& group : std::as_const(stack_groups_)) {
        group.badges->clear();
    }
}

// Expects the groups made by build_stack_card. Old badges go first, since new ones are appended to
// the same layouts.
void OverviewTab::rebuild_active_stack(const Json& active_stack)
{
    clear_badges();
    bool any = false;
    for (const GroupLook& look : STACK_GROUPS) {
        // The key comes from the same array that filled the map, so operator[] finds an existing
        // entry and does not insert one with null pointers.
        const StackGroup& group = stack_groups_[QLatin1String(look.key)];
        const Json& list = member_or_null(active_stack, look.key);
        const bool shown = list.is_array() && !list.empty();
        if (shown) {
            QWidget* area = group.badges->parentWidget();
            for (const Json& item : list) {
                // The blanks on both sides are part of the label's text, so stack_badges returns
                // them too, as in " Acme ".
                auto* badge = new QLabel(u' ' + QString::fromStdString(json_as_text(item)) + u' ', area);
                // Badge texts come from the audit data and must not be read as rich text.
                badge->setTextFormat(Qt::PlainText);
                badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: %2; border-radius: 10px; "
                                                    "padding: 3px 8px; font-size: 12px; font-weight: 600; }")
                                         .arg(group.foreground, group.background));
                group.badges->addWidget(badge);
            }
        }
        // A group without vendors disappears with its title, and the placeholder shows when no
        // group is left.
        group.box->setVisible(shown);
        any = any || shown;
    }
    no_vendors_label->setVisible(!any);
}

// Reads the texts back from the badge widgets themselves. An unknown key gives an empty list, and
// constFind does not add the key to the map.
QStringList OverviewTab::stack_badges(const QString& key) const
{
    QStringList texts;
    const auto group = stack_groups_.constFind(key);
    if (group == stack_groups_.cend()) {
        return texts;
    }
    for (int index = 0; index < group->badges->count(); ++index) {
        if (const auto* badge = qobject_cast<QLabel*>(group->badges->itemAt(index)->widget())) {
            texts << badge->text();
        }
    }
    return texts;
}

// Brings the tab back to its start state. The constructor relies on it too, so a new widget that
// shows results needs its reset here.
void OverviewTab::clear_results()
{
    for (QLabel* counter : {total_pages_label, total_vendors_label, unique_scripts_label, critical_issues_label}) {
        counter->setText(QStringLiteral("0"));
    }
    for (QLabel* score : score_labels_) {
        // A neutral start value, not a computed score: its green and smaller font differ from what
        // set_score applies.
        score->setText(QStringLiteral("100%"));
        score->setStyleSheet(QStringLiteral("color: #22c55e; font-size: 22px; font-weight: bold; border: none;"));
    }
    pillar_issues_ = empty_pillar_issues();
    clear_badges();
    for (const StackGroup& group : std::as_const(stack_groups_)) {
        group.box->hide();
    }
    no_vendors_label->show();
    domain_table->setRowCount(0);
    // Shrinks the table to its header now that the rows are gone.
    fit_domain_table();
}

void OverviewTab::show_pillar_details(int pillar_id)
{
    // Throws std::out_of_range for an id outside 1 to 5, before a dialog is created.
    const PillarInfo& info = pillars().at(pillar_id - 1);
    const Json& issues = member_or_null(pillar_issues_, std::to_string(pillar_id));
    PillarDetailsDialog dialog(pillar_id, info.name, info.description, issues, this);
    // Blocks in a nested event loop until the dialog closes. Its tables were filled as text in the
    // constructor, so an update arriving meanwhile does not change what is open.
    dialog.exec();
}

} // namespace orvane
