// The organisation directory against the Cloud Firestore emulator, signed in through the
// Authentication emulator: the organisation list for 5 and for 60 organisations (requests per list
// and time), and a site lookup by URL cold (caches emptied) and warm.
#include "../tests/integration/cloud/cloud_peers.h"
#include "../tests/integration/cloud/workspace_seed.h"

#include "core/cloud/auth_manager.h"
#include "core/cloud/cache_manager.h"
#include "core/cloud/org_service.h"
#include "core/config.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <cstdlib>

namespace {

using namespace orvane;
using Json = nlohmann::ordered_json;

// Averages per round, not totals, for one operation as measure() ran it.
struct Figure {
    double mean_ms = 0;
    double requests = 0;
};

// Runs the call the given number of times and returns the mean time and mean number of requests.
// The number of rounds must be above zero, since both totals are divided by it.
template <typename Call>
Figure measure(int rounds, bool cold, Call call)
{
    OrgService& directory = OrgService::instance();
    double total_ms = 0;
    int requests = 0;
    for (int i = 0; i < rounds; ++i) {
        // The caches are emptied ahead of each cold round and before the timer starts, so the cost
        // of clearing them stays out of the figure.
        if (cold) {
            CacheManager::instance().clear_cache();
        }
        // The directory's counter runs on across rounds and measurements, so only the difference
        // around the call belongs to this round.
        const int before = directory.requests_sent();
        QElapsedTimer timer;
        timer.start();
        call();
        // Nanoseconds divided by 1e6 keep the fraction of a millisecond: 250,000 ns count as 0.25
        // ms.
        total_ms += static_cast<double>(timer.nsecsElapsed()) / 1e6;
        requests += directory.requests_sent() - before;
    }
    // The cast keeps the fraction in the request count as well: 5 requests in 2 rounds give 2.5,
    // not 2.
    return {total_ms / rounds, static_cast<double>(requests) / rounds};
}

// Starts an account from freshly reset sign-in and cache singletons, then logs in and waits for
// the answer. The password must be the one main() gives to create_user().
bool sign_in(const std::string& email)
{
    AuthManager::reset_for_tests();
    CacheManager::reset_for_tests();
    return AuthManager::instance()
        .login(QString::fromStdString(email), QStringLiteral("Bench-Password-1"), false)
        .first;
}

} // namespace

int main(int argc, char** argv)
{
    // Declared first, so the folder outlives the application object and the emulators; it is
    // removed when main() returns.
    QTemporaryDir home;
    ::setenv("APPDATA", (home.path() + QStringLiteral("/appdata")).toUtf8().constData(), 1);
    // Set before the first QSettings object exists, because QSettings does not apply a new path to
    // objects already created.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path() + QStringLiteral("/config"));
    QCoreApplication app(argc, argv);

    orvane::test::FirestoreEmulator firestore;
    orvane::test::AuthEmulator auth;
    // The second emulator is not started if the first one fails. A machine without emulators ends
    // the program with exit code 0 and the reasons on standard output.
    if (!firestore.start() || !auth.start()) {
        std::printf("emulators unavailable: %s %s\n", firestore.skip_reason.c_str(), auth.skip_reason.c_str());
        return 0;
    }
    ::setenv("ORVANE_IDENTITY_TOOLKIT_BASE", auth.identity_toolkit_base().c_str(), 1);
    ::setenv("ORVANE_IDENTITY_TOOLKIT_V3_BASE", auth.identity_toolkit_v3_base().c_str(), 1);
    ::setenv("ORVANE_SECURE_TOKEN_BASE", auth.secure_token_base().c_str(), 1);
    ::setenv("ORVANE_FIRESTORE_BASE", firestore.base().c_str(), 1);
    ::setenv("ORVANE_FIREBASE_API_KEY", "bench-key", 1);
    ::setenv("ORVANE_FIREBASE_PROJECT_ID", "demo-talvorin", 1);
    // The base addresses are known only once the emulators run, so the configuration is reloaded
    // after the variables have been set.
    orvane::testing::reload_app_config();

    const std::string few = auth.create_user("few@orvane.test", "Bench-Password-1");
    const std::string many = auth.create_user("many@orvane.test", "Bench-Password-1");
    {
        orvane::test::WorkspaceSeed seed(firestore);
        // 60 organisations with 10 sites each make 600 sites. One account is a member of all 60,
        // the other only of org-100 to org-104.
        for (int i = 0; i < 60; ++i) {
            const std::string org = "org-" + std::to_string(100 + i);
            seed.org(org, "Org " + std::to_string(i)).member(many, org, "editor");
            if (i < 5) {
                seed.member(few, org, "editor");
            }
            for (int s = 0; s < 10; ++s) {
                // Site numbers run on across organisations: i = 4 and s = 9 give site49, i = 59
                // and s = 9 give site599.
                seed.site(org, "s" + std::to_string(s), "https://site" + std::to_string(i * 10 + s) + ".bench.test",
                          "Site");
            }
        }
    }
    OrgService& directory = OrgService::instance();
    const auto orgs = [&] {
        QCoro::waitFor(directory.get_user_organizations());
    };
    // The last site of the user's last organisation: a cold lookup reads every list.
    QString target;
    // Captures the target by reference, so it must be assigned before each account's lookups are
    // measured.
    const auto lookup = [&] { QCoro::waitFor(directory.get_site_by_url(target)); };

    std::printf("%-44s %10s %10s\n", "operation", "mean ms", "requests");
    if (sign_in("few@orvane.test")) {
        target = QStringLiteral("https://www.site49.bench.test/page");
        const Figure f = measure(20, true, orgs);
        std::printf("%-44s %10.2f %10.1f\n", "organisation list, 5 organisations (cold)", f.mean_ms, f.requests);
        const Figure cold = measure(10, true, lookup);
        std::printf("%-44s %10.2f %10.1f\n", "site lookup by URL, 5 organisations, cold", cold.mean_ms, cold.requests);
        // Runs after the cold measurement, whose last round is not followed by another clearing.
        const Figure warm = measure(20, false, lookup);
        std::printf("%-44s %10.2f %10.1f\n", "site lookup by URL, 5 organisations, warm", warm.mean_ms, warm.requests);
    }
    if (sign_in("many@orvane.test")) {
        target = QStringLiteral("https://www.site599.bench.test/page");
        const Figure f = measure(20, true, orgs);
        std::printf("%-44s %10.2f %10.1f\n", "organisation list, 60 organisations (cold)", f.mean_ms, f.requests);
        const Figure cold = measure(5, true, lookup);
        std::printf("%-44s %10.2f %10.1f\n", "site lookup by URL, 60 organisations, cold", cold.mean_ms, cold.requests);
        const Figure warm = measure(20, false, lookup);
        std::printf("%-44s %10.2f %10.1f\n", "site lookup by URL, 60 organisations, warm", warm.mean_ms, warm.requests);
    }
    // Done while the emulators and the application object still exist.
    OrgService::reset_for_tests();
    AuthManager::reset_for_tests();
    auth.stop();
    firestore.stop();
    return 0;
}
