#pragma once

#include "core/json_metatype.h"

#include <QDialog>

#include <nlohmann/json.hpp>

class QLabel;
class QPushButton;
class QTextBrowser;

namespace orvane {

/**
 * "Software Update Available": the installed and latest versions and the release highlights.
 * Accepted means the user wants the installer; rejected ("Skip this version") only closes.
 *
 * The version document comes from the network, so its texts are outside input: the version is
 * escaped, and a changelog entry keeps only simple inline markup (bold, italics, underline, line
 * breaks, lists); any other tag is shown as text, so an entry can neither load a resource nor
 * carry a link.
 */
class UpdatePromptDialog : public QDialog {
    Q_OBJECT

public:
    explicit UpdatePromptDialog(const nlohmann::ordered_json& update_data, QWidget* parent = nullptr);

    /**
     * Shows the prompt modally; on acceptance opens the installer link (`download_link_for`) in the
     * default browser when it is a safe download link, and explains the refusal otherwise. True when
     * the user accepted.
     */
    static bool offer(const nlohmann::ordered_json& update_data, QWidget* parent);

    /// The changelog as the box shows it: a bulleted list, one item per entry.
    static QString changelog_html(const nlohmann::ordered_json& update_data);
    /// One entry with its simple inline markup kept and everything else escaped.
    static QString safe_inline_html(const QString& entry);

    QLabel* version_label = nullptr;
    QTextBrowser* changelog_box = nullptr;
    QPushButton* skip_btn = nullptr;
    QPushButton* install_btn = nullptr;
};

} // namespace orvane
