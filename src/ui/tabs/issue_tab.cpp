#include "ui/tabs/issue_tab.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace orvane {

IssueTab::IssueTab(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    export_btn = new QPushButton(QStringLiteral("Export PDF"), this);
    layout->addWidget(export_btn);
}

void IssueTab::clear_feed() {}

void IssueTab::update_with_page_result(const Json&, const Json&) {}

} // namespace orvane
