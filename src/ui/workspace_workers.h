#pragma once

#include "core/json_metatype.h"

#include <QString>
#include <QThread>

#include <nlohmann/json.hpp>

namespace orvane {

/**
 * Loads the signed-in user's organisations on a thread of its own. Its `finished(list)` and
 * `error(text)` take the place of the thread's own finished signal for callers; the thread's
 * `QThread::finished` still marks its end.
 */
class OrgLoadWorker : public QThread {
    Q_OBJECT

public:
    explicit OrgLoadWorker(QObject* parent = nullptr) : QThread(parent) {}

signals:
    void finished(const nlohmann::ordered_json& orgs);
    void error(const QString& message);

protected:
    void run() override;
};

/// Loads the sites of one organisation on a thread of its own; both signals name that organisation.
class SitesLoadWorker : public QThread {
    Q_OBJECT

public:
    explicit SitesLoadWorker(QString org_id, QObject* parent = nullptr) : QThread(parent), org_id_(std::move(org_id)) {}
    const QString& org_id() const { return org_id_; }

signals:
    void finished(const nlohmann::ordered_json& sites, const QString& org_id);
    void error(const QString& message, const QString& org_id);

protected:
    void run() override;

private:
    QString org_id_;
};

} // namespace orvane
