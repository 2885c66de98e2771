#pragma once

#include <QDialog>

#include <nlohmann/json.hpp>

class QPlainTextEdit;
class QPushButton;

namespace orvane {

/// A modal view of one event's parameters as indented JSON, with a copy button.
class ParameterInspector : public QDialog {
    Q_OBJECT

public:
    explicit ParameterInspector(const nlohmann::ordered_json& payload, QWidget* parent = nullptr);

    QPlainTextEdit* text_area = nullptr;
    QPushButton* copy_btn = nullptr;
    QPushButton* close_btn = nullptr;
};

} // namespace orvane
