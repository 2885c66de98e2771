#pragma once

#include "core/json_metatype.h"

#include <QDialog>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <optional>

class QLabel;
class QPushButton;

namespace orvane {

class UpdateWorker;

/**
 * "About Orvane Crawler": version, scope, system environment and a manual update check. The check
 * runs in an `UpdateWorker`; closing the dialog while it runs is safe, the late answer is dropped
 * with the dialog. Deleted when closed.
 */
class AboutDialog : public QDialog {
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent = nullptr);

    void check_updates();
    void on_check_finished(bool has_update, const nlohmann::ordered_json& data);
    /// "Install Now": the update prompt for the pending document, then the box back to its start.
    void install_now();

    QLabel* status_label = nullptr;
    QPushButton* update_btn = nullptr;
    QPushButton* close_btn = nullptr;
    QPointer<UpdateWorker> worker;
    std::optional<nlohmann::ordered_json> pending_update;

private:
    void set_status(const QString& text, const QString& color);
    void reset_update_box();
};

} // namespace orvane
