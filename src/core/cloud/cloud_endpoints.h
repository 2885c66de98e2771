#pragma once

#include <QString>
#include <QUrl>

namespace orvane::cloud {

/// The name of the project's Firestore database.
inline constexpr char FIRESTORE_DATABASE_ID[] = "talvorin-db";

/**
 * Where the cloud services are: the deployment values of the configuration (build-time defaults,
 * each overridable by its environment variable when the configuration is built).
 */
struct CloudEndpoints {
    QString identity_toolkit_base;
    QString identity_toolkit_v3_base;
    QString secure_token_base;
    QString firestore_base;
    QString api_key;
    QString project_id;

    /// The values of the process-wide configuration as it stands.
    static CloudEndpoints from_config();

    /// The Identity Toolkit accounts endpoint.
    QString auth_url() const;
    /// The documents base of the project's database.
    QString documents_base() const;
    /// The full resource name of a document ("projects/P/databases/D/documents/" + path).
    QString document_resource_name(const QString& document_path) const;

    QUrl sign_in_url() const;
    QUrl account_lookup_url() const;
    QUrl token_refresh_url() const;
    /// A document (or collection) URL below the documents base; `path` has no leading slash.
    QUrl document_url(const QString& path) const;
};

} // namespace orvane::cloud
