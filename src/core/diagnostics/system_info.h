#pragma once

#include <string>

namespace orvane {

/**
 * Anonymous facts about the machine for support bundles and telemetry. Nothing here names the
 * user, the machine or a network address.
 */
struct SystemInfo {
    /// Operating system name: "Windows", "Linux", "Darwin", ...
    std::string os_type;
    /// The system's build version text (on Windows e.g. "10.0.19045", elsewhere the kernel build).
    std::string os_version;
    /// The system's release (on Windows "10" or "11", elsewhere the kernel release).
    std::string os_release;
    /// Version of the runtime the application runs on (the Qt library in use).
    std::string runtime_version;
    /// Processor architecture as the system reports it ("x86_64", "AMD64", "aarch64", ...).
    std::string machine_type;
    /// Total physical memory in GiB, not rounded; 0 when unknown.
    double memory_gb = 0;
    /// Free space of the volume holding the user's home folder in GiB; 0 when unknown.
    double disk_free_gb = 0;
};

SystemInfo query_system_info();

} // namespace orvane
