#include "ui/tabs/overview_tab.h"

namespace orvane {

OverviewTab::OverviewTab(QWidget* parent) : QWidget(parent) {}

void OverviewTab::clear_results() {}

void OverviewTab::update_stats(int, const Json&, const Json&, const Json&, const Json&, const Json&) {}

} // namespace orvane
