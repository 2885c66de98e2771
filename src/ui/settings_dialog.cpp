/*
 * Lets the user edit crawler, performance, privacy and export preferences on four pages next to a
 * sidebar. The constructor builds the pages, which fills the control pointers, and then loads the
 * stored values into them, so loading has to follow building. After that the controls alone hold
 * the edits: Save Changes runs accept(), which calls save_settings(), and Cancel drops them. The
 * logger supplies and receives the privacy mode, telemetry and crash reporting; the settings
 * manager does so for the other stored values. If saving throws, the dialog shows the error and
 * stays open.
 */
#include "ui/settings_dialog.h"

#include "core/config.h"
#include "core/consent/consent.h"
#include "core/logger.h"
#include "core/settings_manager.h"
#include "ui/alert_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace orvane {

namespace {

using Json = nlohmann::ordered_json;

// Runs parallel to SettingsDialog::ASSET_KEYS: position 2 is "CSS Stylesheets" here and
// "stylesheet" there. build_performance_page indexes both lists with one counter, so an entry
// added, removed or moved in one needs the same change in the other.
const QStringList ASSET_LABELS = {QStringLiteral("Images (png, jpg, gif)"), QStringLiteral("Fonts (woff, ttf)"),
                                  QStringLiteral("CSS Stylesheets"), QStringLiteral("Media (video, audio)")};

/// A page: its title, then groups added by the builders, in a scroll area.
struct Page {
    // The outer widget, which a builder returns and the page stack then owns.
    QScrollArea* scroll = nullptr;
    // The layout of the scrolled content, to which the builders add their groups.
    QVBoxLayout* layout = nullptr;
};

// Creates the scroll area without a parent; it gets one when the constructor adds the finished
// page to the stack.
Page make_page(const QString& title)
{
    Page page;
    page.scroll = new QScrollArea();
    // Lets the content follow the width of the dialog. Without it the content would keep its own
    // size while the window is resized.
    page.scroll->setWidgetResizable(true);
    page.scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget();
    page.layout = new QVBoxLayout(content);
    page.layout->setContentsMargins(30, 25, 30, 25);
    page.layout->setSpacing(12);
    auto* heading = new QLabel(title, content);
    heading->setObjectName(QStringLiteral("settings_section_title"));
    page.layout->addWidget(heading);
    // The scroll area takes ownership of the content here. Groups added later through page.layout
    // still end up inside it, since the layout is already installed on the content.
    page.scroll->setWidget(content);
    return page;
}

// Upper-cases the text itself, so callers pass normal spelling. The label and the line need no
// parent here, because adding them to an installed layout gives them one.
void add_group_header(QVBoxLayout* layout, const QString& text)
{
    auto* label = new QLabel(text.toUpper());
    label->setStyleSheet(
        QStringLiteral("font-size: 12px; font-weight: bold; color: #64748b; letter-spacing: 1px; margin-top: 10px;"));
    layout->addWidget(label);
    // An empty frame serves as the rule under the header: the fixed height and the background
    // colour are all that is seen of it.
    auto* line = new QFrame();
    line->setFixedHeight(2);
    line->setStyleSheet(QStringLiteral("background-color: #e2e8f0; border: none;"));
    layout->addWidget(line);
}

// Returns the box so that the caller can keep the pointer for loading and saving. With an empty
// tooltip none is set.
QCheckBox* add_checkbox(QVBoxLayout* layout, const QString& text, const QString& tooltip = {})
{
    auto* box = new QCheckBox(text);
    if (!tooltip.isEmpty()) {
        box->setToolTip(tooltip);
    }
    layout->addWidget(box);
    return box;
}

// Puts label, combo and a stretch in one row; the stretch keeps both at the left edge. Filling an
// empty combo selects its first item, so the result has a selection even before stored values are
// loaded.
QComboBox* add_labelled_combo(QVBoxLayout* layout, const QString& label_text, const QStringList& items, int width,
                              const QString& tooltip)
{
    auto* row = new QHBoxLayout();
    auto* label = new QLabel(label_text);
    row->addWidget(label);
    auto* combo = new QComboBox();
    combo->addItems(items);
    combo->setFixedWidth(width);
    combo->setToolTip(tooltip);
    row->addWidget(combo);
    row->addStretch();
    // Gives the label and the combo their parent, which they lack until the row joins the page's
    // layout.
    layout->addLayout(row);
    return combo;
}

/// Selects the item with exactly this text; leaves the selection alone when there is none.
void select_text(QComboBox* combo, const QString& text)
{
    // findText() returns -1 when no item matches.
    const int index = combo->findText(text, Qt::MatchExactly);
    if (index >= 0) {
        combo->setCurrentIndex(index);
    }
}

/// The privacy combo's items in order.
constexpr PrivacyMode PRIVACY_COMBO_MODES[] = {PrivacyMode::Strict, PrivacyMode::Standard, PrivacyMode::Debug};

/// The combo's text as a whole number, or `fallback` when it is not one.
int combo_number(const QComboBox* combo, int fallback)
{
    // toInt() returns 0 for text that is no number, so ok is needed to tell that from a real 0.
    // "30" gives 30, while an empty text gives the fallback.
    bool ok = false;
    const int value = combo->currentText().trimmed().toInt(&ok);
    return ok ? value : fallback;
}

} // namespace

// These are the texts written to the BLOCK_ASSETS setting. With a changed spelling, a value stored
// under the old one would no longer tick its box.
const QStringList SettingsDialog::ASSET_KEYS = {QStringLiteral("image"), QStringLiteral("font"),
                                                QStringLiteral("stylesheet"), QStringLiteral("media")};

// is_logged_in only decides whether the performance page shows the guest page limit.
SettingsDialog::SettingsDialog(bool is_logged_in, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Orvane Settings"));
    setObjectName(QStringLiteral("settings_dialog"));
    setMinimumSize(700, 550);
    setModal(true);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* body = new QHBoxLayout();
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);

    auto* sidebar = new QFrame(this);
    sidebar->setObjectName(QStringLiteral("settings_sidebar"));
    sidebar->setFixedWidth(200);
    auto* sidebar_layout = new QVBoxLayout(sidebar);
    sidebar_layout->setContentsMargins(6, 20, 6, 20);
    sidebar_layout->setSpacing(4);

    pages = new QStackedWidget(this);
    // The order of these four calls sets the page indexes and must match nav_texts below: index 2
    // is the privacy page here and "Privacy & Compliance" there.
    pages->addWidget(build_crawler_page());
    pages->addWidget(build_performance_page(is_logged_in));
    pages->addWidget(build_privacy_page());
    pages->addWidget(build_export_page());

    const QStringList nav_texts = {QStringLiteral("Crawler"), QStringLiteral("Performance"),
                                   QStringLiteral("Privacy & Compliance"), QStringLiteral("Export")};
    for (int i = 0; i < nav_texts.size(); ++i) {
        // "&" would mark a shortcut key in a button text: doubled, it shows as itself.
        auto* button = new QPushButton(QString(nav_texts[i]).replace(QLatin1Char('&'), QStringLiteral("&&")), sidebar);
        button->setObjectName(QStringLiteral("nav_btn"));
        button->setFixedHeight(40);
        button->setCursor(Qt::PointingHandCursor);
        // A little less inset than the shared rule, so "Privacy & Compliance" fits the fixed sidebar.
        button->setStyleSheet(QStringLiteral("QPushButton#nav_btn { padding-left: 12px; padding-right: 4px; }"));
        // The index is captured by value, because the loop variable is gone by the time a button
        // is clicked.
        connect(button, &QPushButton::clicked, this, [this, i] { switch_page(i); });
        sidebar_layout->addWidget(button);
        // Kept in page order, so switch_page() can compare a button's position with the page
        // index.
        nav_buttons << button;
    }
    sidebar_layout->addStretch();

    body->addWidget(sidebar);
    // The stretch factor gives the pages all the width that the fixed sidebar leaves.
    body->addWidget(pages, 1);
    root->addLayout(body, 1);

    auto* footer = new QFrame(this);
    footer->setObjectName(QStringLiteral("settings_footer"));
    footer->setFixedHeight(65);
    auto* footer_layout = new QHBoxLayout(footer);
    footer_layout->setContentsMargins(20, 0, 20, 0);
    footer_layout->addStretch();
    cancel_btn = new QPushButton(QStringLiteral("Cancel"), footer);
    cancel_btn->setObjectName(QStringLiteral("secondary_btn"));
    cancel_btn->setFixedSize(100, 36);
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    save_btn = new QPushButton(QStringLiteral("Save Changes"), footer);
    save_btn->setObjectName(QStringLiteral("primary_btn"));
    save_btn->setFixedSize(120, 36);
    // Connects to this class's accept(), which saves before it closes; QDialog's own would close
    // without storing anything.
    connect(save_btn, &QPushButton::clicked, this, &SettingsDialog::accept);
    footer_layout->addWidget(cancel_btn);
    footer_layout->addWidget(save_btn);
    root->addWidget(footer);

    // Needs both the pages and the buttons, and marks the first button as active from the start.
    switch_page(0);
    load_current_values();
}

// Like the other builders, creates the controls without their stored values; load_current_values()
// fills them in once all pages exist.
QWidget* SettingsDialog::build_crawler_page()
{
    Page page = make_page(QStringLiteral("Crawler Behavior"));
    add_group_header(page.layout, QStringLiteral("Basic Settings"));
    robots_cb = add_checkbox(page.layout, QStringLiteral("Respect robots.txt"),
                             QStringLiteral("When enabled, the crawler will obey website's robots.txt rules.\n"
                                            "Disable only for authorized testing on your own sites."));
    auto* ua_row = new QHBoxLayout();
    auto* ua_label = new QLabel(QStringLiteral("User Agent:"));
    ua_label->setFixedWidth(100);
    ua_row->addWidget(ua_label);
    ua_combo = new QComboBox();
    ua_combo->setEditable(false);
    // The agents are long: the combo takes the row's width instead of widening the page.
    ua_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ua_combo->setMinimumContentsLength(20);
    // The configured agents keep their order, because the first one is what load_current_values()
    // selects when no agent is stored.
    for (const auto& agent : APP_CONFIG.CRAWLER.USER_AGENTS) {
        ua_combo->addItem(QString::fromStdString(agent));
    }
    ua_combo->setToolTip(QStringLiteral("Select which browser identity the crawler should use.\n"
                                        "The default Orvane bot is recommended for compliance audits."));
    ua_row->addWidget(ua_combo, 1);
    page.layout->addLayout(ua_row);

    add_group_header(page.layout, QStringLiteral("Browser Settings"));
    headless_cb = add_checkbox(page.layout, QStringLiteral("Run browser in headless mode (no visible window)"),
                               QStringLiteral("Headless mode is faster and uses less memory.\n"
                                              "Disable to visually debug crawling issues."));
    show_browser_cb = add_checkbox(page.layout, QStringLiteral("Show browser window when crawling"));
    // The window option has no meaning in headless mode, so its box is greyed out. It keeps its
    // tick while disabled, and save_settings() stores that tick all the same.
    connect(headless_cb, &QCheckBox::toggled, this, [this](bool headless) { show_browser_cb->setEnabled(!headless); });
    page.layout->addStretch();
    return page.scroll;
}

QWidget* SettingsDialog::build_performance_page(bool is_logged_in)
{
    Page page = make_page(QStringLiteral("Performance Settings"));
    add_group_header(page.layout, QStringLiteral("Concurrency & Timing"));
    // The items have to be bare whole numbers: loading finds the stored number by its text, and
    // saving parses the text back with combo_number().
    concurrency_combo =
        add_labelled_combo(page.layout, QStringLiteral("Max concurrent pages:"),
                           {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                            QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("8"), QStringLiteral("10")},
                           80,
                           QStringLiteral("Higher values crawl faster but use more CPU/memory.\n"
                                          "Recommended: 2-4 for most sites, 1 for shared hosting."));
    // The items are seconds, while the setting holds milliseconds: "30" is saved as 30000, and
    // 30000 is shown as "30".
    timeout_combo = add_labelled_combo(page.layout, QStringLiteral("Request timeout (seconds):"),
                                       {QStringLiteral("10"), QStringLiteral("15"), QStringLiteral("20"),
                                        QStringLiteral("30"), QStringLiteral("45"), QStringLiteral("60")},
                                       80,
                                       QStringLiteral("How long to wait for a page to load before timing out.\n"
                                                      "Increase for slow sites, decrease for faster crawling."));

    // Guests see the limit as a plain label. It is no control, and save_settings() takes nothing
    // from it.
    if (!is_logged_in) {
        add_group_header(page.layout, QStringLiteral("Page Limits"));
        auto* row = new QHBoxLayout();
        row->addWidget(new QLabel(QStringLiteral("Max pages per crawl:")));
        auto* limit = new QLabel(QStringLiteral("50 pages (Guest mode)"));
        limit->setObjectName(QStringLiteral("guest_page_limit"));
        limit->setStyleSheet(QStringLiteral("font-weight: bold; color: #f59e0b;"));
        row->addWidget(limit);
        row->addStretch();
        page.layout->addLayout(row);
    }

    add_group_header(page.layout, QStringLiteral("Asset Blocking (Speed Optimization)"));
    auto* grid = new QGridLayout();
    // Places the boxes in two columns, with i / 2 as the row and i % 2 as the column: the fourth
    // box, i = 3, lands in row 1, column 1.
    for (int i = 0; i < ASSET_LABELS.size(); ++i) {
        auto* box = new QCheckBox(QStringLiteral("Block ") + ASSET_LABELS[i]);
        QString tooltip = QStringLiteral("Blocking ") + ASSET_LABELS[i].toLower() +
                          QStringLiteral(" speeds up crawling but may break some sites.");
        if (ASSET_KEYS[i] == QLatin1String("stylesheet")) {
            // What the crawl does: a consent banner's stylesheet decides which of its controls show.
            tooltip += QStringLiteral("\nConsent-aware runs (refusing consent, or comparing consent) never block "
                                      "stylesheets: they decide what a consent banner shows.");
        }
        box->setToolTip(tooltip);
        // Ties the box to its stored key, so loading and saving depend neither on its label nor on
        // its place in the grid.
        box->setProperty("asset_key", ASSET_KEYS[i]);
        grid->addWidget(box, i / 2, i % 2);
        asset_checkboxes << box;
    }
    page.layout->addLayout(grid);
    auto* note =
        new QLabel(QStringLiteral("⚠️ Blocking assets can speed up crawling by 2-3x but may break sites that "
                                  "depend on CSS/fonts for rendering."));
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("font-size: 11px; color: #f59e0b;"));
    page.layout->addWidget(note);
    page.layout->addStretch();
    return page.scroll;
}

QWidget* SettingsDialog::build_privacy_page()
{
    Page page = make_page(QStringLiteral("Privacy & Compliance"));
    add_group_header(page.layout, QStringLiteral("Logging Privacy"));
    privacy_combo = new QComboBox();
    // The item order must match PRIVACY_COMBO_MODES, since loading and saving translate by index
    // alone: item 0 is Strict, 1 is Standard, 2 is Debug.
    privacy_combo->addItems({QStringLiteral("🔒 Strict (Minimum Data - No URLs)"),
                             QStringLiteral("✓ Standard (Domain Only - Recommended)"),
                             QStringLiteral("⚠️ Debug (Full URLs - Opt-in)")});
    privacy_combo->setToolTip(QStringLiteral("Strict: Only error types logged\n"
                                             "Standard: Domain names only (example.com)\n"
                                             "Debug: Full URLs (requires consent)"));
    page.layout->addWidget(privacy_combo);
    telemetry_cb = add_checkbox(page.layout, QStringLiteral("Send anonymous usage statistics"),
                                QStringLiteral("Helps improve Orvane Crawler. No personal data or URLs collected.\n"
                                               "Only feature usage and error rates."));
    crash_reports_cb =
        add_checkbox(page.layout, QStringLiteral("Send crash reports (recommended)"),
                     QStringLiteral("When the app crashes, send anonymous error details to help fix bugs.\n"
                                    "No personal data or URLs included."));

    add_group_header(page.layout, QStringLiteral("Cookie Consent"));
    bypass_consent_cb = add_checkbox(page.layout, QStringLiteral("Auto-accept cookie consent banners"),
                                     QStringLiteral("Automatically clicks 'Accept All' on common consent banners.\n"
                                                    "Use with caution - may affect GDPR compliance testing."));
    // The visible texts are for the user only. The value that is saved sits in each item's data,
    // set below, so a label can be reworded without affecting stored settings.
    consent_action_combo = add_labelled_combo(
        page.layout, QStringLiteral("Consent:"),
        {QStringLiteral("Accept"), QStringLiteral("Refuse"), QStringLiteral("Leave untouched")}, 160,
        QStringLiteral("What the crawl does with a consent banner while auto-accept is on:\n"
                       "Accept clicks its accept control, Refuse its reject control (a banner without one is left "
                       "as it is), Leave untouched clicks nothing."));
    consent_action_combo->setObjectName(QStringLiteral("consent_action_combo"));
    // Listed in the order of the item texts above. The loop runs to the combo's item count, so a
    // further item needs a further action here, or the loop reads past the end of the array.
    const consent::Action actions[] = {consent::Action::accept, consent::Action::refuse, consent::Action::none};
    for (int i = 0; i < consent_action_combo->count(); ++i) {
        const std::string_view value = consent::to_text(actions[i]);
        // The length is passed along because a string_view need not end in a zero character. This
        // text is what loading searches for and what saving writes.
        consent_action_combo->setItemData(i, QString::fromLatin1(value.data(), qsizetype(value.size())));
    }
    // Without auto-accept the crawl leaves every banner untouched, whatever is chosen here.
    connect(bypass_consent_cb, &QCheckBox::toggled, consent_action_combo, &QWidget::setEnabled);
    page.layout->addStretch();
    return page.scroll;
}

QWidget* SettingsDialog::build_export_page()
{
    Page page = make_page(QStringLiteral("Export & Reporting"));
    add_group_header(page.layout, QStringLiteral("Save Location"));
    auto* row = new QHBoxLayout();
    export_dir_input = new QLineEdit();
    export_dir_input->setPlaceholderText(QStringLiteral("Select export directory..."));
    export_dir_input->setFixedHeight(36);
    row->addWidget(export_dir_input, 1);
    browse_btn = new QPushButton(QStringLiteral("Browse..."));
    browse_btn->setObjectName(QStringLiteral("browse_btn"));
    browse_btn->setFixedSize(100, 36);
    // The chosen folder only goes into the text field and is stored with the other values on save.
    connect(browse_btn, &QPushButton::clicked, this, &SettingsDialog::browse_export_dir);
    row->addWidget(browse_btn);
    page.layout->addLayout(row);

    add_group_header(page.layout, QStringLiteral("Report Preferences"));
    auto_open_cb = add_checkbox(page.layout, QStringLiteral("Auto-open CSV after export"));
    timestamp_cb = add_checkbox(page.layout, QStringLiteral("Include timestamp in filenames"));
    for (QCheckBox* box : {auto_open_cb, timestamp_cb}) {
        box->setFocusPolicy(Qt::NoFocus);
        box->setStyleSheet(QStringLiteral("QCheckBox { outline: none; }"));
    }

    add_group_header(page.layout, QStringLiteral("Export Format"));
    format_combo = new QComboBox();
    format_combo->addItems({QStringLiteral("CSV"), QStringLiteral("JSON"), QStringLiteral("Excel (coming soon)")});
    format_combo->setEnabled(false);
    format_combo->setFixedWidth(200);
    page.layout->addWidget(format_combo);
    page.layout->addStretch();
    return page.scroll;
}

// Shows the page and marks its button, clearing the mark on the others, so exactly one button is
// active for a valid index.
void SettingsDialog::switch_page(int index)
{
    pages->setCurrentIndex(index);
    for (int i = 0; i < nav_buttons.size(); ++i) {
        QPushButton* button = nav_buttons[i];
        button->setProperty("active", i == index);
        // Qt does not re-apply style sheet rules when a dynamic property changes. Removing and
        // applying the style again makes rules that depend on "active" take effect.
        button->style()->unpolish(button);
        button->style()->polish(button);
    }
}

void SettingsDialog::browse_export_dir()
{
    // Opens at the folder now in the field, even if it is not saved yet. Cancelling returns an
    // empty string, and the field then keeps its text.
    const QString folder =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Select Export Directory"), export_dir_input->text());
    if (!folder.isEmpty()) {
        export_dir_input->setText(folder);
    }
}

// Copies the stored values into the controls. Values that match no item get a rule of their own
// where it matters, since whatever a control shows is written back on save.
void SettingsDialog::load_current_values()
{
    const SettingsManager& settings = SettingsManager::get_instance();
    robots_cb->setChecked(settings.get(setting::FOLLOW_ROBOTS));
    headless_cb->setChecked(settings.get(setting::HEADLESS_MODE));
    show_browser_cb->setChecked(settings.get(setting::SHOW_BROWSER_WINDOW));
    // toggled() is emitted only when the state changes, and the headless box starts unchecked, so
    // a stored false sends no signal. Setting the state directly makes it right in both cases.
    show_browser_cb->setEnabled(!headless_cb->isChecked());

    const QString agent = QString::fromStdString(settings.get(setting::USER_AGENT));
    // With no agent stored, the first configured one is selected, and a save then stores its text.
    if (agent.isEmpty()) {
        ua_combo->setCurrentIndex(0);
    } else if (ua_combo->findText(agent, Qt::MatchExactly) < 0) {
        // A stored agent outside the configured list is added as an item of its own and selected.
        // Otherwise the combo would show another agent, and the next save would replace the user's
        // value with it.
        ua_combo->addItem(agent);
        ua_combo->setCurrentIndex(ua_combo->count() - 1);
    } else {
        select_text(ua_combo, agent);
    }

    select_text(concurrency_combo, QString::number(settings.get(setting::MAX_CONCURRENT_PAGES)));
    // Converts milliseconds to the seconds shown in the combo: 15000 becomes "15".
    select_text(timeout_combo, QString::number(settings.get(setting::REQUEST_TIMEOUT) / 1000));

    const TextList blocked = settings.get(setting::BLOCK_ASSETS);
    for (QCheckBox* box : asset_checkboxes) {
        const std::string key = box->property("asset_key").toString().toStdString();
        // Sets each box either way, so a key missing from the stored list clears its box.
        box->setChecked(std::find(blocked.begin(), blocked.end(), key) != blocked.end());
    }

    export_dir_input->setText(QString::fromStdString(settings.get(setting::DEFAULT_EXPORT_DIR)));
    auto_open_cb->setChecked(settings.get(setting::AUTO_OPEN_REPORT));
    timestamp_cb->setChecked(settings.get(setting::INCLUDE_TIMESTAMP));

    const auto shown =
        std::find(std::begin(PRIVACY_COMBO_MODES), std::end(PRIVACY_COMBO_MODES), logger().privacy_mode());
    // The position in the array is the combo index. A mode not found there gives 3, which is past
    // the last item and leaves the combo without a selection; save_settings() turns that into
    // Standard.
    privacy_combo->setCurrentIndex(int(shown - std::begin(PRIVACY_COMBO_MODES)));
    telemetry_cb->setChecked(logger().telemetry_enabled());
    crash_reports_cb->setChecked(logger().crash_reporting_enabled());

    bypass_consent_cb->setChecked(settings.get(setting::BYPASS_CONSENT));
    // Needed because a stored false leaves the unchecked box unchanged and so emits no toggled():
    // without this line the combo would stay enabled while auto-accept is off.
    consent_action_combo->setEnabled(bypass_consent_cb->isChecked());
    // A stored value that is none of the three reads as accept, as the crawl reads it.
    const int action = consent_action_combo->findData(QString::fromStdString(settings.get(setting::CONSENT_ACTION)));
    // findData() returns -1 when nothing matches, and max() turns that into 0, the Accept item.
    consent_action_combo->setCurrentIndex(std::max(action, 0));
}

// Gathers the values from all pages, disabled controls included, and hands them to the settings
// manager in one call before it touches the logger. It catches nothing itself; accept() deals with
// exceptions.
void SettingsDialog::save_settings()
{
    // Rebuilt from the ticked boxes, in the order of ASSET_KEYS. With no box ticked the list is
    // empty and is stored as such, so blocking can be switched off completely.
    TextList blocked;
    for (QCheckBox* box : asset_checkboxes) {
        if (box->isChecked()) {
            blocked.push_back(box->property("asset_key").toString().toStdString());
        }
    }
    SettingsChanges values;
    values.set(setting::USER_AGENT, ua_combo->currentText().toStdString())
        .set(setting::DEFAULT_EXPORT_DIR, export_dir_input->text().toStdString())
        .set(setting::BLOCK_ASSETS, blocked)
        .set(setting::AUTO_OPEN_REPORT, auto_open_cb->isChecked())
        .set(setting::INCLUDE_TIMESTAMP, timestamp_cb->isChecked())
        .set(setting::FOLLOW_ROBOTS, robots_cb->isChecked())
        .set(setting::MAX_CONCURRENT_PAGES, combo_number(concurrency_combo, 1))
        .set(setting::REQUEST_TIMEOUT, combo_number(timeout_combo, 15) * 1000)
        .set(setting::HEADLESS_MODE, headless_cb->isChecked())
        .set(setting::SHOW_BROWSER_WINDOW, show_browser_cb->isChecked())
        .set(setting::BYPASS_CONSENT, bypass_consent_cb->isChecked())
        .set(setting::CONSENT_ACTION, consent_action_combo->currentData().toString().toStdString());
    // Comes before the logger calls, so if this throws, privacy mode, telemetry and crash
    // reporting stay as they were.
    SettingsManager::get_instance().save(values);

    const int index = privacy_combo->currentIndex();
    // The range check covers a combo without a selection, whose index is -1 and must not be used
    // on the array; Standard is set instead.
    logger().set_privacy_mode(index >= 0 && index < 3 ? PRIVACY_COMBO_MODES[index] : PrivacyMode::Standard);
    logger().set_telemetry_enabled(telemetry_cb->isChecked());
    logger().set_crash_reporting_enabled(crash_reports_cb->isChecked());
}

// Closes the dialog as accepted only after save_settings() has returned normally, so a caller that
// sees Accepted can rely on the save having gone through without an exception.
void SettingsDialog::accept()
{
    try {
        save_settings();
    } catch (const std::exception& error) {
        AlertDialog::error(this, QStringLiteral("Save Error"),
                           QStringLiteral("Could not save settings: ") + QString::fromUtf8(error.what()));
        // Returning without QDialog::accept() keeps the dialog open with all edits in place, so
        // the user can try again or cancel.
        return;
    }
    QDialog::accept();
}

} // namespace orvane
