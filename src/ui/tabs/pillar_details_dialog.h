#pragma once

#include <QDialog>

#include <nlohmann/json.hpp>

class QTabWidget;
class QTableWidget;

namespace orvane {

/// The findings of one pillar: a summary by severity and the list of issues with their details.
class PillarDetailsDialog : public QDialog {
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;

    /// `issues` is the pillar's list of issue records (`severity`, `description`, `details`).
    PillarDetailsDialog(int pillar_id, const QString& name, const QString& description, const Json& issues,
                        QWidget* parent = nullptr);

    QTabWidget* tabs = nullptr;
    /// Null when the pillar has no issues.
    QTableWidget* summary_table = nullptr;
    QTableWidget* issues_table = nullptr;

    /// The text of an issue's "Details" cell.
    static QString details_text(const Json& issue);
    /// The severity cell: a coloured dot and the number.
    static QString severity_text(int severity);

private:
    QWidget* build_summary(const Json& issues);
    QWidget* build_issue_list(const Json& issues);
};

} // namespace orvane
