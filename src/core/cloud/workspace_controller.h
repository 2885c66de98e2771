#pragma once

#include "core/json_metatype.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace orvane {

class OrgLoadWorker;
class SitesLoadWorker;

/**
 * The workspace panel's state, without widgets: the loaders of the signed-in user's organisations
 * and of the selected organisation's sites, which organisation is selected, and the refresh rules.
 *
 * Loads run on threads of their own and report through this controller's signals (queued to its
 * thread, the GUI thread). A sites answer names its organisation: the receiver drops one for an
 * organisation the user has left (`is_current_org`).
 */
class WorkspaceController : public QObject {
    Q_OBJECT

public:
    /// Seconds between two refreshes the user asks for.
    static constexpr int REFRESH_COOLDOWN_SECONDS = 10;

    explicit WorkspaceController(QObject* parent = nullptr);
    ~WorkspaceController() override;

    /// Starts loading the user's organisations.
    void load_orgs();
    /// Selects an organisation and starts loading its sites.
    void load_sites(const QString& org_id, const QString& org_name);
    /// The answer for `org_id` belongs to the organisation still selected.
    bool is_current_org(const QString& org_id) const { return current_org_id_ == org_id; }
    QString current_org_name() const { return current_org_name_.value_or(QString()); }

    /// The wait before a refresh asked for at `now` (seconds since the epoch) may run, as the user is
    /// told it: the whole seconds left of the cooldown, plus one; nothing when it may run now.
    std::optional<int> refresh_wait_seconds(double now) const;
    /// A refresh starts at `now`: the cooldown counts from here.
    void begin_refresh(double now);
    void end_refresh() { refreshing_ = false; }
    bool refreshing() const { return refreshing_; }

    /// Waits up to `wait_ms` for each running loader; false when one is still running.
    bool wait_for_loaders(unsigned long wait_ms);

    /// Tests only: the thread loading the selected organisation's sites.
    SitesLoadWorker* sites_loader_for_test() const;

signals:
    void orgs_loaded(const nlohmann::ordered_json& orgs);
    void orgs_load_error(const QString& message);
    void sites_loaded(const nlohmann::ordered_json& sites, const QString& org_id);
    void sites_load_error(const QString& message, const QString& org_id);

private:
    void track(QThread* loader);

    std::vector<QPointer<QThread>> loaders_;
    QPointer<SitesLoadWorker> sites_loader_;
    std::optional<QString> current_org_id_;
    std::optional<QString> current_org_name_;
    double last_refresh_time_ = 0;
    bool refreshing_ = false;
};

} // namespace orvane
