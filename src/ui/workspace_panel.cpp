/*
 * Lays out a side panel for choosing an organization and its properties: a header with refresh
 * button and status icon, a status line, a loading row and two sections. The constructor creates
 * the widgets once and leaves the panel in its logged-out state, with the loading row, the
 * organization box, the property area and the add button hidden. It connects no signals, so the
 * buttons and lists trigger nothing by themselves. Afterwards the two setters change only the
 * status icon and the status line.
 */
#include "ui/workspace_panel.h"

#include "utils/resource_helper.h"

#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvane {

WorkspacePanel::WorkspacePanel(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("workspace_panel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 12, 10, 12);
    layout->setSpacing(8);

    // Created without a parent; addLayout below hands it to the panel's layout, which then owns
    // it.
    auto* header = new QHBoxLayout();
    auto* title = new QLabel(QStringLiteral("My Workspaces"), this);
    title->setStyleSheet(QStringLiteral("font-size: 11px; font-weight: bold; color: #64748b; letter-spacing: 1px;"));
    header->addWidget(title);
    header->addStretch();
    refresh_btn = new QPushButton(this);
    refresh_btn->setObjectName(QStringLiteral("refreshBtn"));
    refresh_btn->setFixedSize(24, 24);
    refresh_btn->setCursor(Qt::PointingHandCursor);
    refresh_btn->setToolTip(QStringLiteral("Refresh organizations and properties"));
    const QString icon_path = get_resource_path_qt(QStringLiteral("src/resources/icons/refresh.svg"));
    // QIcon reports no error for a missing file and the button would stay blank, so a text arrow
    // takes its place.
    if (QFile::exists(icon_path)) {
        refresh_btn->setIcon(QIcon(icon_path));
    } else {
        refresh_btn->setText(QStringLiteral("↻"));
    }
    header->addWidget(refresh_btn);
    status_icon = new QLabel(QStringLiteral("⚪"), this);
    status_icon->setObjectName(QStringLiteral("sidebar_status_icon"));
    status_icon->setTextFormat(Qt::PlainText);
    status_icon->setToolTip(QStringLiteral("No organization selected"));
    header->addWidget(status_icon);
    layout->addLayout(header);

    sidebar_status = new QLabel(QStringLiteral("Log in to access your properties"), this);
    sidebar_status->setObjectName(QStringLiteral("sidebar_status"));
    sidebar_status->setWordWrap(true);
    // Site and organisation names from the server appear in these texts: never read as markup.
    sidebar_status->setTextFormat(Qt::PlainText);
    layout->addWidget(sidebar_status);

    // The hourglass and the text share one wrapper widget, so a single setVisible on it shows or
    // hides both.
    loader_row = new QWidget(this);
    auto* loader_layout = new QHBoxLayout(loader_row);
    loader_layout->setContentsMargins(0, 0, 0, 0);
    loader_layout->addWidget(new QLabel(QStringLiteral("⌛"), loader_row));
    loader_text = new QLabel(QStringLiteral("Fetching data..."), loader_row);
    loader_text->setObjectName(QStringLiteral("sidebar_loader_text"));
    loader_text->setTextFormat(Qt::PlainText);
    loader_layout->addWidget(loader_text, 1);
    loader_row->setVisible(false);
    layout->addWidget(loader_row);

    org_section = new QWidget(this);
    org_section->setObjectName(QStringLiteral("org_section"));
    // The id selector keeps the background and rounding off the child label and box; it has to
    // match the object name set just above.
    org_section->setStyleSheet(QStringLiteral("#org_section { background: #f8fafc; border-radius: 8px; }"));
    auto* org_layout = new QVBoxLayout(org_section);
    org_layout->addWidget(new QLabel(QStringLiteral("Select Organization"), org_section));
    org_combo = new QComboBox(org_section);
    org_combo->setObjectName(QStringLiteral("org_combo"));
    org_combo->setFixedHeight(30);
    // Seen only while no entry is current, that is at index -1.
    org_combo->setPlaceholderText(QStringLiteral("Choose an organization..."));
    org_combo->setVisible(false);
    org_layout->addWidget(org_combo);
    layout->addWidget(org_section);

    props_section = new QWidget(this);
    auto* props_layout = new QVBoxLayout(props_section);
    props_layout->setContentsMargins(0, 0, 0, 0);
    props_layout->addWidget(new QLabel(QStringLiteral("My Properties"), props_section));
    prop_container = new QWidget(props_section);
    auto* container_layout = new QVBoxLayout(prop_container);
    container_layout->setContentsMargins(0, 0, 0, 0);
    properties_list = new QListWidget(prop_container);
    properties_list->setObjectName(QStringLiteral("properties_list"));
    properties_list->setStyleSheet(QStringLiteral(
        "QListWidget::item:selected { background: #e0f2fe; color: #0f172a; border-left: 3px solid #0284c7; }"));
    container_layout->addWidget(properties_list, 1);
    empty_state = new QLabel(QStringLiteral("No properties yet.\nClick + Add Property to get started"), prop_container);
    empty_state->setObjectName(QStringLiteral("properties_empty_state"));
    empty_state->setAlignment(Qt::AlignCenter);
    empty_state->setWordWrap(true);
    empty_state->setTextFormat(Qt::PlainText);
    container_layout->addWidget(empty_state);
    // Hides the list and the empty-state label together. Neither is hidden on its own, so showing
    // the container alone brings up both; to see just one, the other has to be hidden separately.
    prop_container->setVisible(false);
    props_layout->addWidget(prop_container, 1);
    add_property_btn = new QPushButton(QStringLiteral("+ Add New Property"), props_section);
    add_property_btn->setObjectName(QStringLiteral("primary_btn"));
    add_property_btn->setVisible(false);
    props_layout->addWidget(add_property_btn);
    // The stretch gives this section the spare height, so the list grows with the panel while the
    // rows above don't take a share.
    layout->addWidget(props_section, 1);
}

void WorkspacePanel::set_status(const QString& icon, const QString& tooltip)
{
    status_icon->setText(icon);
    status_icon->setToolTip(tooltip);
}

void WorkspacePanel::set_status_line(const QString& text, const QString& style)
{
    sidebar_status->setText(text);
    // An empty style keeps the earlier one: after a call with "color: red;", a call with an empty
    // style still shows red text. A given style replaces the old sheet as a whole; the two are not
    // merged.
    if (!style.isEmpty()) {
        sidebar_status->setStyleSheet(style);
    }
}

} // namespace orvane
