/*
 * Turns configured base addresses, key and project id into the URLs that cloud requests use.
 * `from_config` takes a snapshot and strips trailing slashes, which lets the other methods join
 * paths that begin with a slash. The sign-in, lookup and token URLs carry the API key as a query;
 * document URLs do not.
 */
#include "core/cloud/cloud_endpoints.h"

#include "core/config.h"

#include <QUrlQuery>

namespace orvane::cloud {

namespace {

// Removes every trailing slash, so "base//" becomes "base"; an empty value stays empty.
QString without_trailing_slash(const std::string& value)
{
    QString text = QString::fromStdString(value);
    while (text.endsWith(QLatin1Char('/'))) {
        text.chop(1);
    }
    return text;
}

QUrl with_key(const QString& url, const QString& api_key)
{
    QUrl result(url);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("key"), api_key);
    // Replaces the whole query, so a query already present in `url` would be lost.
    result.setQuery(query);
    return result;
}

} // namespace

CloudEndpoints CloudEndpoints::from_config()
{
    const AppConfig& config = APP_CONFIG;
    CloudEndpoints endpoints;
    endpoints.identity_toolkit_base = without_trailing_slash(config.IDENTITY_TOOLKIT_BASE);
    endpoints.identity_toolkit_v3_base = without_trailing_slash(config.IDENTITY_TOOLKIT_V3_BASE);
    endpoints.secure_token_base = without_trailing_slash(config.SECURE_TOKEN_BASE);
    endpoints.firestore_base = without_trailing_slash(config.FIRESTORE_BASE);
    endpoints.api_key = QString::fromStdString(config.FIREBASE_API_KEY);
    endpoints.project_id = QString::fromStdString(config.FIREBASE_PROJECT_ID);
    return endpoints;
}

QString CloudEndpoints::auth_url() const
{
    return identity_toolkit_base + QStringLiteral("/v1/accounts");
}

QString CloudEndpoints::documents_base() const
{
    return firestore_base + QStringLiteral("/v1/projects/") + project_id + QStringLiteral("/databases/") +
           QLatin1String(FIRESTORE_DATABASE_ID) + QStringLiteral("/documents");
}

// A name used inside the API, not an address: unlike `documents_base` it has no host, no "/v1/"
// and no leading slash.
QString CloudEndpoints::document_resource_name(const QString& document_path) const
{
    return QStringLiteral("projects/") + project_id + QStringLiteral("/databases/") +
           QLatin1String(FIRESTORE_DATABASE_ID) + QStringLiteral("/documents/") + document_path;
}

QUrl CloudEndpoints::sign_in_url() const
{
    // The method name follows "accounts" after a colon, not a slash, as a custom verb on that
    // resource.
    return with_key(auth_url() + QStringLiteral(":signInWithPassword"), api_key);
}

QUrl CloudEndpoints::account_lookup_url() const
{
    return with_key(identity_toolkit_v3_base + QStringLiteral("/identitytoolkit/v3/relyingparty/getAccountInfo"),
                    api_key);
}

QUrl CloudEndpoints::token_refresh_url() const
{
    return with_key(secure_token_base + QStringLiteral("/v1/token"), api_key);
}

QUrl CloudEndpoints::document_url(const QString& path) const
{
    // The joined text is parsed as a URL, so a '?' or '#' belonging to a document id must arrive
    // percent-encoded.
    return QUrl(documents_base() + QLatin1Char('/') + path);
}

} // namespace orvane::cloud
