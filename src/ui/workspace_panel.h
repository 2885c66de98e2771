#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace orvane {

/**
 * The workspace sidebar's widgets: header with refresh button and status icon, status line, loader
 * row, organisation selector, property list with its empty state and the add-property button. The
 * main window drives them; this class only lays them out.
 */
class WorkspacePanel : public QWidget {
    Q_OBJECT

public:
    explicit WorkspacePanel(QWidget* parent = nullptr);

    QPushButton* refresh_btn = nullptr;
    QLabel* status_icon = nullptr;
    QLabel* sidebar_status = nullptr;
    QWidget* loader_row = nullptr;
    QLabel* loader_text = nullptr;
    QWidget* org_section = nullptr;
    QComboBox* org_combo = nullptr;
    QWidget* props_section = nullptr;
    QWidget* prop_container = nullptr;
    QListWidget* properties_list = nullptr;
    QLabel* empty_state = nullptr;
    QPushButton* add_property_btn = nullptr;

    void set_status(const QString& icon, const QString& tooltip);
    void set_status_line(const QString& text, const QString& style = {});
};

} // namespace orvane
