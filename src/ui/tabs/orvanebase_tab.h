#pragma once

#include <QWidget>

#include <nlohmann/json.hpp>

class QPushButton;
class QTableWidget;

namespace orvane {

/// Base of the table tabs: an action bar with search, filters, counter and CSV export above a table.
class OrvaneBaseTab : public QWidget {
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;

    explicit OrvaneBaseTab(QWidget* parent = nullptr);

    QPushButton* export_btn = nullptr;
    QTableWidget* table = nullptr;

    virtual void clear_results();
};

} // namespace orvane
