/*
 * Presents one pillar's issues in two tabs: counts per severity, and a table with one row per
 * issue. The constructor reduces the input to a list and hands it to build_summary and
 * build_issue_list, which each return a finished page or a short note when the list is empty.
 * Severity bands are shared by convention: 7 and up is high, 4 to 6 medium, anything lower is low.
 * The issues are copied into table text, so the dialog does not need the caller's JSON once it is
 * built.
 */
#include "ui/tabs/pillar_details_dialog.h"

#include "ui/tabs/tab_values.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace orvane {

namespace {

// The dots are used by severity_text and by the summary labels, which keeps the colours of both
// tabs in step.
const QString RED_DOT = QStringLiteral("🔴");
const QString YELLOW_DOT = QStringLiteral("🟡");
const QString GREEN_DOT = QStringLiteral("🟢");

QLabel* make_label(const QString& text, QWidget* parent, const QString& style)
{
    auto* label = new QLabel(text, parent);
    // Names and descriptions are shown literally, even if they contain something that looks like
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    return label;
}

QTableWidgetItem* read_only_item(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    // Leaving out the editable flag makes the cell read-only while it can still be selected.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

QLabel* empty_note(const QString& text, QWidget* parent)
{
    QLabel* label = make_label(text, parent, QStringLiteral("color: #64748b; font-size: 14px; padding: 40px;"));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

PillarDetailsDialog::PillarDetailsDialog(int pillar_id, const QString& name, const QString& description,
                                         const Json& issues, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Pillar %1 Details").arg(pillar_id));
    setMinimumSize(800, 600);
    setModal(true);
    setStyleSheet(QStringLiteral("QDialog { background-color: #ffffff; }"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(8);
    layout->addWidget(make_label(name, this, QStringLiteral("font-size: 20px; font-weight: 700; color: #1e293b;")));
    layout->addWidget(make_label(description, this, QStringLiteral("font-size: 13px; color: #64748b;")));
    layout->addSpacing(8);

    // Anything but an array, null included, becomes an empty list, so both builders can iterate
    // without checking the type.
    const Json list = issues.is_array() ? issues : Json::array();
    // This variable shares its name with the tabs namespace. Calls such as tabs::int_of still
    // resolve, because a name before :: is looked up among namespaces and types, not variables.
    tabs = new QTabWidget(this);
    // The pages are created without a parent; addTab hands them to the tab widget, which then owns
    // them.
    tabs->addTab(build_summary(list), QStringLiteral("Summary"));
    tabs->addTab(build_issue_list(list), QStringLiteral("Detailed Issues"));
    layout->addWidget(tabs, 1);

    auto* close_btn = new QPushButton(QStringLiteral("Close"), this);
    close_btn->setObjectName(QStringLiteral("primary_btn"));
    close_btn->setMinimumWidth(120);
    connect(close_btn, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(close_btn);
    buttons->addStretch(1);
    layout->addLayout(buttons);
}

// For example, 7 gives a red dot and "7", 4 a yellow dot and "4", 3 a green dot and "3".
// build_summary repeats the same limits, so they have to change together.
QString PillarDetailsDialog::severity_text(int severity)
{
    const QString& dot = severity >= 7 ? RED_DOT : severity >= 4 ? YELLOW_DOT : GREEN_DOT;
    return dot + u' ' + QString::number(severity);
}

// Picks the most specific text there is: details that are not a record are shown as text, with
// null giving an empty cell; a record is searched for an example, then for its own explanation,
// and the vendor sentence is the last resort.
QString PillarDetailsDialog::details_text(const Json& issue)
{
    const Json& details = member_or_null(issue, "details");
    if (!details.is_object()) {
        return details.is_null() ? QString() : QString::fromStdString(json_as_text(details));
    }
    const QString example = tabs::text_of(details, "example_details", QString());
    if (!example.isEmpty()) {
        return example;
    }
    // The consent finding keeps its explanation under "details"; a vendor sentence would say nothing.
    const QString own_text = tabs::text_of(details, "details", QString());
    if (!own_text.isEmpty()) {
        return own_text;
    }
    // The fallbacks keep the sentence complete: with no domain and a page count of 3 it reads
    // "Vendor found on N/A. Impacting 3 pages."
    return QStringLiteral("Vendor found on %1. Impacting %2 pages.")
        .arg(tabs::text_of(details, "domain", QStringLiteral("N/A")))
        .arg(tabs::int_of(details, "pages_count", 1));
}

QWidget* PillarDetailsDialog::build_summary(const Json& issues)
{
    auto* page = new QWidget();
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    // On this path summary_table is not assigned, so code that reads it has to allow for an empty
    // list.
    if (issues.empty()) {
        layout->addWidget(empty_note(QStringLiteral("✓ No critical issues detected for this pillar"), page));
        layout->addStretch(1);
        return page;
    }

    int high = 0;
    int medium = 0;
    int low = 0;
    for (const Json& issue : issues) {
        // The nested condition below selects the counter itself, and += 1 raises it. Severities 9,
        // 7, 5 and 2 give high 2, medium 1, low 1. An issue whose severity falls back to 0 counts
        // as low.
        const int severity = tabs::int_of(issue, "severity", 0);
        (severity >= 7 ? high : severity >= 4 ? medium : low) += 1;
    }

    layout->addWidget(make_label(QStringLiteral("Issue Summary"), page,
                                 QStringLiteral("font-size: 14px; font-weight: 700; color: #1e293b;")));
    summary_table = new QTableWidget(4, 2, page);
    summary_table->setObjectName(QStringLiteral("orvane_data_table"));
    summary_table->horizontalHeader()->hide();
    summary_table->verticalHeader()->hide();
    summary_table->setShowGrid(false);
    summary_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    summary_table->setSelectionMode(QAbstractItemView::NoSelection);
    summary_table->setFocusPolicy(Qt::NoFocus);
    summary_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    summary_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const QStringList labels{QStringLiteral("Total Issues:"), RED_DOT + QStringLiteral(" High Severity:"),
                             YELLOW_DOT + QStringLiteral(" Medium Severity:"),
                             GREEN_DOT + QStringLiteral(" Low Severity:")};
    // The order must match the labels above, as both arrays are read by row number. Each issue
    // falls in one band, so the last three add up to the first.
    const int counts[] = {static_cast<int>(issues.size()), high, medium, low};
    for (int row = 0; row < 4; ++row) {
        summary_table->setItem(row, 0, read_only_item(labels.at(row)));
        QTableWidgetItem* count = read_only_item(QString::number(counts[row]));
        QFont bold = count->font();
        bold.setBold(true);
        count->setFont(bold);
        summary_table->setItem(row, 1, count);
        summary_table->setRowHeight(row, 34);
    }
    summary_table->setColumnWidth(0, 220);
    summary_table->setColumnWidth(1, 80);
    // The width is the two columns plus 2 (220 + 80 + 2) and the height is four rows of 34 plus 2.
    // The scroll bars are off, so a change to a column, row or label count has to be carried over
    // here or cells are cut off.
    summary_table->setFixedSize(302, 4 * 34 + 2);
    layout->addWidget(summary_table);

    // One issue of severity 7 or more is enough to show the warning box.
    if (high > 0) {
        auto* note = new QFrame(page);
        note->setObjectName(QStringLiteral("critical_note"));
        // Selecting by name keeps the border and the red left edge off the labels inside, which
        // are QFrames too.
        note->setStyleSheet(QStringLiteral("QFrame#critical_note { background-color: #fef2f2; border: 1px solid "
                                           "#fecaca; border-left: 4px solid #ef4444; border-radius: 6px; }"));
        auto* note_layout = new QVBoxLayout(note);
        note_layout->setContentsMargins(14, 10, 14, 10);
        note_layout->addWidget(make_label(QStringLiteral("⚠️ Critical Issues Detected"), note,
                                          QStringLiteral("font-weight: 700; color: #b91c1c; border: none;")));
        note_layout->addWidget(make_label(QStringLiteral("High severity issues require immediate attention. Focus "
                                                         "on fixing unmanaged tags and security risks first."),
                                          note, QStringLiteral("color: #7f1d1d; border: none;")));
        layout->addWidget(note);
    }
    layout->addStretch(1);
    return page;
}

// Like build_summary, returns a page without a parent, and leaves issues_table unassigned when
// there is nothing to list.
QWidget* PillarDetailsDialog::build_issue_list(const Json& issues)
{
    auto* page = new QWidget();
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(12, 12, 12, 12);
    if (issues.empty()) {
        layout->addWidget(empty_note(QStringLiteral("No detailed issues to display"), page));
        layout->addStretch(1);
        return page;
    }

    issues_table = new QTableWidget(static_cast<int>(issues.size()), 3, page);
    issues_table->setObjectName(QStringLiteral("orvane_data_table"));
    issues_table->setHorizontalHeaderLabels(
        {QStringLiteral("Severity"), QStringLiteral("Issue"), QStringLiteral("Details")});
    issues_table->verticalHeader()->hide();
    issues_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    issues_table->setWordWrap(true);
    issues_table->setAlternatingRowColors(true);
    issues_table->setShowGrid(false);
    issues_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Sorting is still off here, so the row counter and the position of the cells stay in step
    // while the table is filled.
    int row = 0;
    for (const Json& issue : issues) {
        issues_table->setItem(row, 0, read_only_item(severity_text(tabs::int_of(issue, "severity", 0))));
        issues_table->setItem(row, 1, read_only_item(tabs::text_of(issue, "description", QStringLiteral("Unknown"))));
        issues_table->setItem(row, 2, read_only_item(details_text(issue)));
        ++row;
    }
    QHeaderView* header = issues_table->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::Interactive);
    issues_table->setColumnWidth(1, 260);
    // The details column takes the remaining width, while the issue column starts at 260 and can
    // be dragged.
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    // Row heights follow the wrapped text, so long details are shown over several lines instead of
    // being cut.
    issues_table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Rows stay in list order (highest severity first) until a column is picked.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    // Has to follow both the fill loop and the indicator reset, because enabling sorting sorts at
    // once by whichever column is marked.
    issues_table->setSortingEnabled(true);
    layout->addWidget(issues_table);
    return page;
}

} // namespace orvane
