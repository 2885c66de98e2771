#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Support shared by the fuzz targets. The same target sources build two ways: with libFuzzer (the
// fuzzing build) and with the corpus replay main (the normal test suite), so nothing here may
// depend on either.
namespace orvane::fuzz {

/**
 * Prepares the process once: private per-user folders in a temporary folder that lives as long as
 * the process, a QCoreApplication, and every cloud, analytics and update endpoint pointed at a
 * loopback port where nothing listens, so no input can make a target reach the network.
 */
void prepare_process();

/// The settings folder of the private profile (where settings.json, key.key and session.enc live).
std::filesystem::path settings_dir();

/// Drops every process-wide service (settings store, logger, privacy manager, telemetry, auth,
/// directory, cache, user service) so the next input starts from nothing.
void reset_services();

/// Writes a whole file, replacing it; aborts when it cannot (a broken harness, not a finding).
void write_file(const std::filesystem::path& path, std::string_view bytes);

/// Splits an input at its first `parts - 1` NUL bytes: one target input carrying several fields.
std::vector<std::string_view> split_nul(std::string_view input, std::size_t parts);

/// Reports a broken property and aborts, so libFuzzer records the input and the replay test fails.
[[noreturn]] void property_failed(const char* expression, const char* file, int line);

} // namespace orvane::fuzz

#define FUZZ_CHECK(condition)                                                                                        \
    do {                                                                                                             \
        if (!(condition)) {                                                                                          \
            ::orvane::fuzz::property_failed(#condition, __FILE__, __LINE__);                                         \
        }                                                                                                            \
    } while (false)
