#include "ui/tabs/orvanebase_tab.h"

#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace orvane {

OrvaneBaseTab::OrvaneBaseTab(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    export_btn = new QPushButton(QStringLiteral("Export CSV"), this);
    table = new QTableWidget(this);
    table->setObjectName(QStringLiteral("orvane_data_table"));
    layout->addWidget(export_btn);
    layout->addWidget(table);
}

void OrvaneBaseTab::clear_results()
{
    table->setRowCount(0);
}

} // namespace orvane
