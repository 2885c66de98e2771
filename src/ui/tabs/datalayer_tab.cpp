#include "ui/tabs/datalayer_tab.h"

#include <QTableWidget>

namespace orvane {

DataLayerTab::DataLayerTab(QWidget* parent) : OrvaneBaseTab(parent) {}

void DataLayerTab::add_event(const Json& /*event_data*/, const QString& /*page_url*/)
{
    table->setRowCount(table->rowCount() + 1);
}

} // namespace orvane
