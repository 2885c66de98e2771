#pragma once

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>

namespace orvane {

/// Holds the signed-in user's id and gives out that user's profile from the cache. Process-wide.
class UserService : public QObject {
    Q_OBJECT

public:
    static UserService& instance();
    /// Tests only: drop the instance.
    static void reset_for_tests();

    void initialize_session(const QString& uid);
    std::optional<QString> get_uid() const;
    /// The cached profile of the current user; null without a user or once the entry has expired.
    nlohmann::ordered_json get_user_data() const;
    void clear_session();

private:
    UserService() = default;

    mutable std::mutex mutex_;
    std::optional<QString> _current_uid;
};

} // namespace orvane
