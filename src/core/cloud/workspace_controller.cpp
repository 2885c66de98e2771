/*
 * Starts background workers that load organisations and sites, and passes their results on as its
 * own signals through queued connections. Every worker goes through track() before it starts,
 * which arranges its deletion and lets wait_for_loaders find it later. The refresh methods keep a
 * cooldown based on times the caller supplies.
 */
#include "core/cloud/workspace_controller.h"

#include "core/cloud/workspace_workers.h"

#include <cmath>

namespace orvane {

WorkspaceController::WorkspaceController(QObject* parent) : QObject(parent) {}

WorkspaceController::~WorkspaceController() = default;

void WorkspaceController::track(QThread* loader)
{
    connect(loader, &QThread::finished, loader, &QObject::deleteLater);
    // Deleted workers leave null pointers behind; clearing them at each new load keeps the list
    // from growing.
    std::erase_if(loaders_, [](const QPointer<QThread>& done) { return done.isNull(); });
    loaders_.push_back(loader);
}

void WorkspaceController::load_orgs()
{
    auto* loader = new OrgLoadWorker();
    connect(loader, &OrgLoadWorker::finished, this, &WorkspaceController::orgs_loaded, Qt::QueuedConnection);
    connect(loader, &OrgLoadWorker::error, this, &WorkspaceController::orgs_load_error, Qt::QueuedConnection);
    track(loader);
    loader->start();
}

void WorkspaceController::load_sites(const QString& org_id, const QString& org_name)
{
    current_org_id_ = org_id;
    current_org_name_ = org_name;
    auto* loader = new SitesLoadWorker(org_id);
    connect(loader, &SitesLoadWorker::finished, this, &WorkspaceController::sites_loaded, Qt::QueuedConnection);
    connect(loader, &SitesLoadWorker::error, this, &WorkspaceController::sites_load_error, Qt::QueuedConnection);
    track(loader);
    sites_loader_ = loader;
    loader->start();
}

std::optional<int> WorkspaceController::refresh_wait_seconds(double now) const
{
    const double elapsed = now - last_refresh_time_;
    if (last_refresh_time_ > 0 && elapsed < REFRESH_COOLDOWN_SECONDS) {
        // Rounds up so the wait is never reported as 0: 2.4 seconds left gives 3.
        return static_cast<int>(std::trunc(REFRESH_COOLDOWN_SECONDS - elapsed)) + 1;
    }
    return std::nullopt;
}

void WorkspaceController::begin_refresh(double now)
{
    last_refresh_time_ = now;
    refreshing_ = true;
}

bool WorkspaceController::wait_for_loaders(unsigned long wait_ms)
{
    bool ended = true;
    for (const QPointer<QThread>& loader : loaders_) {
        // The limit applies to each loader in turn, so the total wait can reach their number times
        // wait_ms. One time-out does not stop the others from being waited for.
        if (loader && loader->isRunning() && !loader->wait(wait_ms)) {
            ended = false;
        }
    }
    loaders_.clear();
    return ended;
}

SitesLoadWorker* WorkspaceController::sites_loader_for_test() const
{
    return sites_loader_;
}

} // namespace orvane
