/*
 * Builds a modal prompt from a URL and a JSON list of organisations and hands back one of three
 * strings. The constructor lays out the widgets from top to bottom and wires the buttons to
 * choose(), which stores a string in result and closes the dialog. exec_choice() blocks while the
 * dialog is open and then reads result. Because result starts as "cancel", dismissing the window
 * without a button gives the same answer as the Cancel button. The static handler wraps all this
 * for callers that need only the string.
 */
#include "ui/site_validation_dialog.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvane {

namespace {

// Takes the first non-empty string under "name", then under "org_name". For example, an empty
// "name" with "org_name" set to "North" gives "North". A number or null under a key is passed
// over, and an entry that is not an object ends as "Unknown".
QString org_label(const nlohmann::ordered_json& org)
{
    for (const char* key : {"name", "org_name"}) {
        if (org.is_object()) {
            // The is_string() test has to come before get<std::string>(), which throws on a value
            // of another type.
            if (auto it = org.find(key); it != org.end() && it->is_string() && !it->get<std::string>().empty()) {
                return QString::fromStdString(it->get<std::string>());
            }
        }
    }
    return QStringLiteral("Unknown");
}

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("font-size: 11px; color: #94a3b8;"));
    return label;
}

} // namespace

// Both arguments are moved into the members, so the body must read site_url and orgs; url and
// organisations no longer hold reliable values. The parentheses around the JSON value matter too,
// since brace initialisation can wrap it in a one-element array.
SiteValidationDialog::SiteValidationDialog(QWidget* parent, QString url, nlohmann::ordered_json organisations)
    : QDialog(parent), site_url(std::move(url)), orgs(std::move(organisations))
{
    setObjectName(QStringLiteral("site_validation_dialog"));
    setWindowTitle(QStringLiteral("Site Not Registered"));
    setMinimumWidth(450);
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    layout->setContentsMargins(24, 24, 24, 24);

    auto* globe = new QLabel(QStringLiteral("🌐"), this);
    globe->setAlignment(Qt::AlignCenter);
    globe->setStyleSheet(QStringLiteral("font-size: 32px;"));
    layout->addWidget(globe);

    auto* heading = new QLabel(QStringLiteral("SITE NOT REGISTERED"), this);
    heading->setAlignment(Qt::AlignCenter);
    heading->setStyleSheet(
        QStringLiteral("font-size: 11px; font-weight: 800; color: %1; letter-spacing: 1.2px;").arg(ORVANE_TEAL));
    layout->addWidget(heading);

    // Plain text: the URL is the user's input and is shown as typed, never read as markup.
    auto* url_label = new QLabel(this);
    url_label->setObjectName(QStringLiteral("site_url_label"));
    url_label->setTextFormat(Qt::PlainText);
    url_label->setText(site_url);
    url_label->setWordWrap(true);
    url_label->setAlignment(Qt::AlignCenter);
    url_label->setStyleSheet(QStringLiteral("background: #f1f5f9; font-family: monospace; font-size: 12px; "
                                            "padding: 8px; border-radius: 6px;"));
    layout->addWidget(url_label);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: #e2e8f0;"));
    layout->addWidget(divider);

    // Null, a non-array value or an empty array leaves the box out entirely. Otherwise no entry is
    // filtered: two organisations give the heading plus two bullet lines, even if one of them
    // reads "Unknown".
    if (orgs.is_array() && !orgs.empty()) {
        QString lines = QStringLiteral("Your organizations:");
        for (const auto& org : orgs) {
            lines += QStringLiteral("\n• ") + org_label(org);
        }
        auto* box = new QLabel(lines, this);
        box->setObjectName(QStringLiteral("orgs_box"));
        // The names come from the JSON, so plain text keeps a name containing tags from being
        // rendered as markup, and the line breaks between bullets are kept.
        box->setTextFormat(Qt::PlainText);
        box->setWordWrap(true);
        box->setStyleSheet(
            QStringLiteral("color: %1; background: #f8fafc; padding: 10px; border-radius: 6px;").arg(TEXT_SUB));
        layout->addWidget(box);
    }

    auto* question = new QLabel(
        QStringLiteral("This site isn't registered under any of your organizations.\n\nWhat would you like to do?"),
        this);
    question->setAlignment(Qt::AlignCenter);
    question->setWordWrap(true);
    question->setStyleSheet(QStringLiteral("font-size: 13px; color: %1;").arg(TEXT_MAIN));
    layout->addWidget(question);

    add_site_btn = new QPushButton(QStringLiteral("Add Site to Workspace"), this);
    add_site_btn->setObjectName(QStringLiteral("add_site_btn"));
    add_site_btn->setCursor(Qt::PointingHandCursor);
    // The two-argument arg() fills %1 and %2 in one pass, with the normal colour first and the
    // hover colour second.
    add_site_btn->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; padding: 10px; "
                                               "border-radius: 6px; font-weight: 600; }"
                                               "QPushButton:hover { background: %2; }")
                                    .arg(ORVANE_TEAL, ORVANE_TEAL_HOVER));
    layout->addWidget(add_site_btn);
    layout->addWidget(
        caption(QStringLiteral("Registered sites get full access: saved crawls and exported reports"), this));
    layout->addSpacing(8);

    guest_btn = new QPushButton(QStringLiteral("Continue as Guest"), this);
    guest_btn->setObjectName(QStringLiteral("secondary_btn"));
    guest_btn->setCursor(Qt::PointingHandCursor);
    layout->addWidget(guest_btn);
    layout->addWidget(caption(QStringLiteral("Limited to 50 pages, no exports or cloud save"), this));
    layout->addSpacing(8);

    cancel_btn = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_btn->setObjectName(QStringLiteral("validation_cancel_btn"));
    cancel_btn->setFlat(true);
    cancel_btn->setCursor(Qt::PointingHandCursor);
    cancel_btn->setStyleSheet(QStringLiteral("QPushButton { color: #64748b; border: none; }"
                                             "QPushButton:hover { color: #dc2626; }"));
    layout->addWidget(cancel_btn);

    // The dialog is the context object of these connections, so the captured pointer is not used
    // after the dialog is destroyed. The three literals are the values callers compare against, so
    // changing one changes the contract of exec_choice().
    connect(add_site_btn, &QPushButton::clicked, this, [this] { choose(QStringLiteral("add_site")); });
    connect(guest_btn, &QPushButton::clicked, this, [this] { choose(QStringLiteral("guest")); });
    connect(cancel_btn, &QPushButton::clicked, this, [this] { choose(QStringLiteral("cancel")); });
}

// Every button, Cancel included, ends in accept(), so the dialog code cannot tell the choices
// apart and only the string does. The result member also hides QDialog::result() in this class.
void SiteValidationDialog::choose(const QString& choice)
{
    // Stored before closing, so that a slot reacting to accepted() or finished() already sees the
    // choice.
    result = choice;
    accept();
}

QString SiteValidationDialog::exec_choice()
{
    // The return code is dropped on purpose: Escape and the window's close button reject the
    // dialog without touching result, which then keeps its earlier value.
    QDialog::exec();
    return result;
}

QString SiteValidationHandler::show_site_validation_dialog(QWidget* parent, const QString& site_url,
                                                           const nlohmann::ordered_json& orgs)
{
    // A new dialog for each call means result starts from "cancel" again, and the widgets go away
    // with the stack object on return.
    SiteValidationDialog dialog(parent, site_url, orgs);
    return dialog.exec_choice();
}

} // namespace orvane
