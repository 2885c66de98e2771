#include "core/cloud/workspace_workers.h"

#include "core/awaited_step.h"
#include "core/cloud/org_service.h"

namespace orvane {

void OrgLoadWorker::run()
{
    // A nested loop of this thread runs the lookups; it ends with the call, also when the call throws.
    auto outcome = QCoro::waitFor(caught(loader_ ? loader_() : OrgService::instance().get_user_organizations()));
    if (outcome.ok()) {
        emit finished(*outcome.value);
    } else {
        emit error(outcome.error);
    }
}

void SitesLoadWorker::run()
{
    auto outcome = QCoro::waitFor(caught(loader_ ? loader_(org_id_) : OrgService::instance().get_org_sites(org_id_)));
    if (outcome.ok()) {
        emit finished(*outcome.value, org_id_);
    } else {
        emit error(outcome.error, org_id_);
    }
}

} // namespace orvane
