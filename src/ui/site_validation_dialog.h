#pragma once

#include <QDialog>
#include <QLatin1String>
#include <QString>

#include <nlohmann/json.hpp>

class QPushButton;

namespace orvane {

/**
 * Asks a signed-in user what to do with a URL that no organisation of theirs has registered: add the
 * site in the web app ("add_site"), crawl it in guest mode ("guest") or give up ("cancel"). It only
 * returns the choice; the caller carries it out.
 */
class SiteValidationDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr QLatin1String ORVANE_TEAL{"#008080"};
    static constexpr QLatin1String ORVANE_TEAL_HOVER{"#006666"};
    static constexpr QLatin1String TEXT_MAIN{"#1e293b"};
    static constexpr QLatin1String TEXT_SUB{"#475569"};

    SiteValidationDialog(QWidget* parent, QString site_url, nlohmann::ordered_json orgs);

    /// Runs the dialog modally and returns the choice text.
    QString exec_choice();

    QString site_url;
    nlohmann::ordered_json orgs;
    QString result = QStringLiteral("cancel");

    QPushButton* add_site_btn = nullptr;
    QPushButton* guest_btn = nullptr;
    QPushButton* cancel_btn = nullptr;

private:
    void choose(const QString& choice);
};

/// Shows the site validation dialog and returns "add_site", "guest" or "cancel".
class SiteValidationHandler {
public:
    static QString show_site_validation_dialog(QWidget* parent, const QString& site_url,
                                               const nlohmann::ordered_json& orgs);
};

} // namespace orvane
