/*
 * Builds a modal prompt from the update document and acts on the answer. offer runs the whole
 * exchange: it shows the dialog, whose two buttons only end exec as accepted or rejected, and
 * after acceptance takes the download link from the same document. The link is opened only if it
 * passes is_safe_download_url; otherwise a warning is logged and an error shown. The changelog
 * markup comes from the namespace functions that share their names with the static members.
 */
#include "ui/update_prompt_dialog.h"

#include "core/config.h"
#include "core/json_text.h"
#include "core/logger.h"
#include "core/update/changelog_html.h"
#include "core/update/update_manager.h"
#include "ui/alert_dialog.h"
#include "ui/desktop_links.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace orvane {

namespace {

using Json = nlohmann::ordered_json;

/// A text box that never fetches anything a document refers to (images, style sheets), local or remote.
class OfflineTextBrowser : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;

    // An empty QVariant means there is no such resource; it is returned for every type and URL, so
    // the base class lookup is not run.
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

} // namespace

QString UpdatePromptDialog::safe_inline_html(const QString& entry)
{
    // The orvane:: prefix matters: without it the name finds this member function first, and the
    // call would recurse without end.
    return orvane::safe_inline_html(entry);
}

QString UpdatePromptDialog::changelog_html(const Json& update_data)
{
    return orvane::changelog_html(update_data);
}

UpdatePromptDialog::UpdatePromptDialog(const Json& update_data, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Software Update Available"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFixedWidth(480);
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(25, 25, 25, 20);
    layout->setSpacing(15);

    auto* headline = new QLabel(QStringLiteral("A new version of Orvane Crawler is ready."), this);
    headline->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold; color: #008080;"));
    layout->addWidget(headline);

    // A document that is not an object, or has no "latest" key, gives an empty text; the label
    // then ends after "Latest: ".
    const auto latest = update_data.is_object() ? update_data.find("latest") : update_data.end();
    const QString latest_text = update_data.is_object() && latest != update_data.end()
                                    ? QString::fromStdString(text_or_json(*latest))
                                    : QString();
    version_label = new QLabel(this);
    version_label->setObjectName(QStringLiteral("update_versions"));
    version_label->setTextFormat(Qt::RichText);
    // The label is read as rich text for the sake of the bold part, so both versions are escaped:
    // a version "<i>2" is shown with its brackets instead of switching to italics.
    version_label->setText(QStringLiteral("Installed: ") + QString::fromStdString(APP_CONFIG.VERSION).toHtmlEscaped() +
                           QStringLiteral("  →  <b>Latest: ") + latest_text.toHtmlEscaped() + QStringLiteral("</b>"));
    version_label->setStyleSheet(QStringLiteral("color: #64748b; font-size: 12px;"));
    layout->addWidget(version_label);

    auto* highlights = new QLabel(QStringLiteral("Release Highlights:"), this);
    highlights->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 12px; color: #1e293b;"));
    layout->addWidget(highlights);

    changelog_box = new OfflineTextBrowser(this);
    changelog_box->setObjectName(QStringLiteral("update_changelog"));
    changelog_box->setReadOnly(true);
    // Both link settings are off, so a click neither navigates the box nor starts a browser.
    changelog_box->setOpenLinks(false);
    changelog_box->setOpenExternalLinks(false);
    changelog_box->setFixedHeight(160);
    changelog_box->setStyleSheet(QStringLiteral(
        "QTextBrowser { background-color: #f8fafc; border: 1px solid #e2e8f0; border-radius: 6px; padding: 10px; }"));
    changelog_box->setHtml(changelog_html(update_data));
    layout->addWidget(changelog_box);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 10, 0, 0);
    skip_btn = new QPushButton(QStringLiteral("Skip this version"), this);
    skip_btn->setObjectName(QStringLiteral("skip_update_btn"));
    skip_btn->setFlat(true);
    skip_btn->setCursor(Qt::PointingHandCursor);
    skip_btn->setStyleSheet(QStringLiteral(
        "QPushButton { color: #64748b; text-decoration: underline; border: none; background: transparent; }"
        "QPushButton:hover { color: #334155; }"));
    // Escape and closing the window reject as well, so offer treats them like this button.
    connect(skip_btn, &QPushButton::clicked, this, &QDialog::reject);
    install_btn = new QPushButton(QStringLiteral("Download and Install"), this);
    install_btn->setObjectName(QStringLiteral("install_update_btn"));
    install_btn->setFixedWidth(180);
    install_btn->setCursor(Qt::PointingHandCursor);
    install_btn->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #008080; color: white; font-weight: bold; border-radius: 4px; padding: 10px; }"
        "QPushButton:hover { background-color: #006666; }"));
    connect(install_btn, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(skip_btn);
    buttons->addStretch();
    buttons->addWidget(install_btn);
    layout->addLayout(buttons);
}

bool UpdatePromptDialog::offer(const Json& update_data, QWidget* parent)
{
    UpdatePromptDialog dialog(update_data, parent);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    // Strict parsing makes a malformed link an invalid QUrl instead of letting Qt repair it before
    // the check.
    const QUrl link(download_link_for(update_data), QUrl::StrictMode);
    if (!is_safe_download_url(link)) {
        logger().log(QStringLiteral("Refused to open an update download link that is not https"), LogLevel::Warning,
                     QStringLiteral("Update"));
        // The prompt has already closed here, so the message is given the caller's parent widget.
        AlertDialog::error(parent, QStringLiteral("Download Unavailable"),
                           QStringLiteral("The download link of this update is not a secure (https) link, so it was "
                                          "not opened. Please download the update from the Orvane website."));
        // True reports the user's answer, not that a page was opened: after a refused link the
        // caller still gets true.
        return true;
    }
    open_web_page(link);
    return true;
}

} // namespace orvane
