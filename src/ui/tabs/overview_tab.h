#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <array>

class QLabel;
class QPushButton;
class QTableWidget;

namespace orvane {

class FlowLayout;

/// The audit at a glance: pillar score cards, counters, the active stack and the hosts that served scripts.
class OverviewTab : public QWidget {
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;

    struct PillarInfo {
        QString name;
        QString description;
    };
    /// Pillars 1 to 5 at indexes 0 to 4.
    static const std::array<PillarInfo, 5>& pillars();

    explicit OverviewTab(QWidget* parent = nullptr);

    void clear_results();
    /// Shows the aggregator's latest records; a null or empty argument counts as not given.
    void update_stats(int pages_count, const Json& vendor_map, const Json& containers, const Json& detailed_issues,
                      const Json& pillar_summary, const Json& active_stack_vendors);

    /// Opens the details dialog of pillar 1 to 5 (modal).
    void show_pillar_details(int pillar_id);

    /// The score of pillar 1 to 5 from a pillar summary record.
    static int pillar_score(int pillar_id, const Json& pillar_summary);
    /// The colour band of a score.
    static QString score_color(int score);
    /// Number of distinct vendors in an active stack: texts compared up to their first " (".
    static int vendor_count(const Json& active_stack);

    QLabel* score_label(int pillar_id) const { return score_labels_.at(pillar_id - 1); }
    QPushButton* details_button(int pillar_id) const { return details_buttons_.at(pillar_id - 1); }
    QLabel* total_pages_label = nullptr;
    QLabel* total_vendors_label = nullptr;
    QLabel* unique_scripts_label = nullptr;
    QLabel* critical_issues_label = nullptr;
    QLabel* no_vendors_label = nullptr;
    QTableWidget* domain_table = nullptr;

    /// The badge group of an active-stack key (`tag_managers`, `analytics`, `marketing`, `media_video`).
    QWidget* stack_group(const QString& key) const { return stack_groups_.value(key).box; }
    /// The texts of a group's badges, in order.
    QStringList stack_badges(const QString& key) const;
    /// The pillar issues of the last update, keyed "1" to "5".
    const Json& pillar_issues() const { return pillar_issues_; }

private:
    struct StackGroup {
        QWidget* box = nullptr;
        FlowLayout* badges = nullptr;
        QString foreground;
        QString background;
    };

    QWidget* build_pillar_card(int pillar_id);
    QWidget* build_counter_card(const QString& title, QLabel*& value_label);
    QWidget* build_stack_card();
    void build_domain_table();

    void set_score(int pillar_id, int score);
    void rebuild_domain_table(const Json& vendor_map);
    void fit_domain_table();
    void rebuild_active_stack(const Json& active_stack);
    void clear_badges();
    static Json empty_pillar_issues();

    std::array<QLabel*, 5> score_labels_{};
    std::array<QPushButton*, 5> details_buttons_{};
    QMap<QString, StackGroup> stack_groups_;
    Json pillar_issues_;
};

} // namespace orvane
