#include "ui/tabs/network_tab.h"

#include <QTableWidget>

namespace orvane {

NetworkTab::NetworkTab(QWidget* parent) : OrvaneBaseTab(parent) {}

void NetworkTab::add_network_entry(const QString&, const QString&, const QString&, const QString&, const QString&,
                                   const Json&, bool, const QString&, int)
{
    table->setRowCount(table->rowCount() + 1);
}

} // namespace orvane
