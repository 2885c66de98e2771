#pragma once

#include "core/json_metatype.h"

#include <QString>
#include <QThread>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <functional>

namespace orvane {

/**
 * Loads the signed-in user's organisations on a thread of its own. Its `finished(list)` and
 * `error(text)` take the place of the thread's own finished signal for callers; the thread's
 * `QThread::finished` still marks its end.
 */
class OrgLoadWorker : public QThread {
    Q_OBJECT

public:
    /// The directory call the thread runs; empty means the organisation directory's own.
    using Loader = std::function<QCoro::Task<nlohmann::ordered_json>()>;

    explicit OrgLoadWorker(QObject* parent = nullptr, Loader loader = {}) : QThread(parent), loader_(std::move(loader))
    {}

signals:
    void finished(const nlohmann::ordered_json& orgs);
    void error(const QString& message);

protected:
    void run() override;

private:
    Loader loader_;
};

/// Loads the sites of one organisation on a thread of its own; both signals name that organisation.
class SitesLoadWorker : public QThread {
    Q_OBJECT

public:
    /// The directory call the thread runs for an organisation; empty means the directory's own.
    using Loader = std::function<QCoro::Task<nlohmann::ordered_json>(QString)>;

    explicit SitesLoadWorker(QString org_id, QObject* parent = nullptr, Loader loader = {})
        : QThread(parent), org_id_(std::move(org_id)), loader_(std::move(loader))
    {}
    const QString& org_id() const { return org_id_; }

signals:
    void finished(const nlohmann::ordered_json& sites, const QString& org_id);
    void error(const QString& message, const QString& org_id);

protected:
    void run() override;

private:
    QString org_id_;
    Loader loader_;
};

} // namespace orvane
