#include "ui/tabs/scripts_tab.h"

#include <QTableWidget>

namespace orvane {

ScriptsTab::ScriptsTab(QWidget* parent) : OrvaneBaseTab(parent) {}

void ScriptsTab::add_script_entry(const Json& /*script*/)
{
    table->setRowCount(table->rowCount() + 1);
}

} // namespace orvane
