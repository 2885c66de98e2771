/*
 * Each run() blocks its own thread until the OrgService lookup ends, then emits one outcome
 * signal: the JSON on success, a text on failure.
 */
#include "ui/workspace_workers.h"

#include "core/cloud/org_service.h"

#include <QCoro/QCoroTask>

#include <exception>

namespace orvane {

void OrgLoadWorker::run()
{
    // An exception that left run() would terminate the program, so the catch-all stays last.
    try {
        // A nested loop of this thread runs the lookups; it ends with the call.
        const nlohmann::ordered_json orgs = QCoro::waitFor(OrgService::instance().get_user_organizations());
        emit finished(orgs);
    } catch (const std::exception& failure) {
        emit error(QString::fromStdString(failure.what()));
    } catch (...) {
        emit error(QStringLiteral("Unknown error"));
    }
}

void SitesLoadWorker::run()
{
    try {
        const nlohmann::ordered_json sites = QCoro::waitFor(OrgService::instance().get_org_sites(org_id_));
        emit finished(sites, org_id_);
    } catch (const std::exception& failure) {
        // The id goes out with failures too, so a receiver can match them to their organisation.
        emit error(QString::fromStdString(failure.what()), org_id_);
    } catch (...) {
        emit error(QStringLiteral("Unknown error"), org_id_);
    }
}

} // namespace orvane
