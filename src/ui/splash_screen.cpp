/*
 * Shows a frameless card made of child widgets over a transparent pixmap, and turns weighted
 * startup steps into its progress and status text. The constructor builds the widgets before it
 * starts the timer, because the timer's ticks write to the spinner label. The setters repaint at
 * once, so changes appear even while startup work keeps the event loop from running.
 * StartupProgress holds the step list and pushes the completed and total weights to the splash it
 * points to.
 */
#include "ui/splash_screen.h"

#include "core/config.h"
#include "ui/card_widgets.h"

#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace orvane {

namespace {

// The pixmap gives the splash window its size. It must be filled, since a new QPixmap has
// undefined contents, and transparency leaves the area outside the card's rounded corners
// see-through.
QPixmap transparent_pixmap()
{
    QPixmap pixmap(OrvaneSplashScreen::WIDTH, OrvaneSplashScreen::HEIGHT);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// The size and weight go into both the QFont and the style sheet, and the style sheet wins where
// they differ. So weight and css_weight must describe the same thing, such as ExtraBold with 800.
// A letter_spacing of zero keeps the font's own spacing.
QLabel* make_text(QWidget* parent, const QString& text, int pixel_size, QFont::Weight weight, int css_weight,
                  const QString& color, qreal letter_spacing = 0)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(pixel_size);
    font.setWeight(weight);
    if (letter_spacing > 0) {
        font.setLetterSpacing(QFont::AbsoluteSpacing, letter_spacing);
    }
    label->setFont(font);
    // Each arg() call replaces the lowest remaining marker, so the order must stay colour, size,
    // weight.
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: %2px; font-weight: %3; "
                                        "background: transparent; }")
                             .arg(color)
                             .arg(pixel_size)
                             .arg(css_weight));
    return label;
}

} // namespace

// Deliberately not stay-on-top: the card must not cover other applications while the user waits.
OrvaneSplashScreen::OrvaneSplashScreen()
    : QSplashScreen(transparent_pixmap(), Qt::FramelessWindowHint | Qt::SplashScreen)
{
    setAttribute(Qt::WA_TranslucentBackground);
    build_ui();

    spinner_timer_ = new QTimer(this);
    connect(spinner_timer_, &QTimer::timeout, this, &OrvaneSplashScreen::update_spinner);
    spinner_timer_->start(120);

    center_on_screen();
}

void OrvaneSplashScreen::build_ui()
{
    auto* content = new QFrame(this);
    content->setObjectName(QStringLiteral("splash_content"));
    content->setGeometry(0, 0, WIDTH, HEIGHT);
    // The selector names this one frame because QLabel derives from QFrame; a bare QFrame rule
    // would draw the border and background on the labels inside as well.
    content->setStyleSheet(QStringLiteral("QFrame#splash_content { background-color: #ffffff; "
                                          "border: 1px solid %1; border-radius: 12px; }")
                               .arg(card::BORDER));

    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(30, 30, 30, 30);
    layout->setSpacing(16);

    layout->addWidget(new card::AccentBar(content, 4, ORVANE_TEAL, 2));
    layout->addWidget(make_text(content, QStringLiteral("Orvane"), 32, QFont::ExtraBold, 800, ORVANE_TEAL, 4));
    layout->addWidget(make_text(content, QStringLiteral("CRAWLER"), 14, QFont::DemiBold, 600, TEXT_LIGHT, 4));
    layout->addSpacing(20);

    auto* progress_block = new QVBoxLayout;
    progress_block->setSpacing(12);
    spinner_label_ = card::make_spinner_label(content, 32, card::spinner_frames().constFirst());
    progress_block->addWidget(spinner_label_);
    status_label_ = make_text(content, QStringLiteral("Initializing..."), 13, QFont::Medium, 500, TEXT_DARK);
    progress_block->addWidget(status_label_);
    progress_bar_ = card::make_slim_progress_bar(content);
    progress_block->addWidget(progress_bar_);
    layout->addLayout(progress_block);

    layout->addStretch();
    layout->addWidget(make_text(content, QStringLiteral("Version ") + QString::fromStdString(APP_CONFIG.VERSION), 11,
                                QFont::Normal, 400, TEXT_LIGHT));
}

void OrvaneSplashScreen::center_on_screen()
{
    // Without a screen there is nothing to centre on, and the window keeps its position.
    const QScreen* target = screen();
    if (!target) {
        return;
    }
    const QRect area = target->availableGeometry();
    // The area's origin is added because a second monitor need not start at zero. With an area at
    // x = 1920 that is 200 pixels wider than the card, the card lands at 1920 + 100 = 2020.
    move(area.x() + card::floor_div(area.width() - width(), 2),
         area.y() + card::floor_div(area.height() - height(), 2));
}

void OrvaneSplashScreen::set_progress(int value, int max_value)
{
    const auto percent = card::clamped_percent(value, max_value);
    // With no percentage to show, the stored value and the bar stay as they were and no repaint
    // happens.
    if (!percent) {
        return;
    }
    progress_value_ = *percent;
    progress_bar_->setValue(progress_value_);
    // QSplashScreen::repaint() also processes pending events, so a spinner tick or another slot
    // can run inside this call.
    repaint();
}

void OrvaneSplashScreen::set_status(const QString& text)
{
    status_label_->setText(text);
    repaint();
}

void OrvaneSplashScreen::update_spinner()
{
    if (isVisible()) {
        spinner_label_->setText(card::next_spinner_frame(spinner_index_));
    }
}

void OrvaneSplashScreen::closeEvent(QCloseEvent* event)
{
    // Closing a widget hides it but need not delete it, so the timer is stopped here. Nothing in
    // this class starts it again afterwards.
    spinner_timer_->stop();
    QSplashScreen::closeEvent(event);
}

// The splash is borrowed, not owned, and must outlive this object. A null pointer is allowed:
// steps are still tracked, but nothing is displayed.
StartupProgress::StartupProgress(OrvaneSplashScreen* splash) : splash_(splash) {}

// Weights count relative to their sum. A step added after others have completed raises the total,
// so the displayed share can drop.
void StartupProgress::add_step(const QString& name, int weight)
{
    steps_.push_back(Step{name, weight, false});
    total_steps_ += weight;
}

void StartupProgress::start_step(const QString& name)
{
    current_step_name_ = name;
    if (splash_) {
        splash_->set_status(QStringLiteral("Loading: ") + name + QStringLiteral("..."));
    }
}

void StartupProgress::complete_step(const QString& name)
{
    // Only the first unfinished step with this name is marked, so duplicates complete one per call
    // in the order added. An unknown or already finished name changes no step.
    const auto step = std::find_if(steps_.begin(), steps_.end(), [&name](const Step& candidate) {
        return !candidate.completed && candidate.name == name;
    });
    if (step != steps_.end()) {
        step->completed = true;
    }
    // The sum is rebuilt from the flags, so steps may finish in any order. With weights 10, 30 and
    // 60, finishing the second gives 30 of 100, and finishing the first next gives 40.
    int done = 0;
    for (const Step& candidate : steps_) {
        if (candidate.completed) {
            done += candidate.weight;
        }
    }
    if (splash_) {
        // A total that is not positive has no share to show; set_progress ignores it.
        splash_->set_progress(done, total_steps_);
    }
}

// Sets the display to its end state whatever the steps say; their completed flags are left
// untouched.
void StartupProgress::complete()
{
    if (splash_) {
        splash_->set_progress(100);
        splash_->set_status(QStringLiteral("Ready!"));
    }
}

} // namespace orvane
