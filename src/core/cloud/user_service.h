#pragma once

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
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

    /// The signed-in user and a number that changes with every sign-in and sign-out, so that work begun
    /// for one session can tell that it ended meanwhile, even when the same user signed in again.
    struct Session {
        std::optional<QString> uid;
        std::uint64_t generation = 0;
    };

    void initialize_session(const QString& uid);
    std::optional<QString> get_uid() const;
    Session current_session() const;
    /// The cached profile of the current user; null without a user or once the entry has expired.
    nlohmann::ordered_json get_user_data() const;
    void clear_session();

private:
    UserService() = default;

    mutable std::mutex mutex_;
    std::optional<QString> _current_uid;
    std::uint64_t generation_ = 0;
};

} // namespace orvane
