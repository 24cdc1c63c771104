// The evidence vault: the daily rotation schedule, saving and clearing the
// system logs into the vault, and the SHA-256 row of every saved file.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "check_names.h"
#include "service_steps.h"
#include "state_keys.h"

namespace ombrel {

class VaultFolder;

// A Windows channel that rotation saves, and the name its vault file takes.
struct RotatedChannel {
    const char* channel;
    const char* file_label;
};
// In the order they are saved.
const std::vector<RotatedChannel>& rotated_channels();

// The vault file names of one rotation: "%Y%m%d_%H%M%S" local time, then
// "_<label>.evtx" on Windows or "_audit.log" on Linux.
std::string rotation_stamp(TimePoint t);
std::string windows_vault_file_name(const std::string& stamp, const std::string& label);
std::string linux_vault_file_name(const std::string& stamp);
// The n-th name tried when a vault name is taken: "-n" before the extension
// ("…_audit.log" -> "…_audit-1.log"); the name itself for 0.
std::string suffixed_vault_name(const std::string& name, int n);

class VaultRotation final : public RotationStep {
public:
    using Sleeper = std::function<void(std::chrono::milliseconds)>;

    // `ingestor` must outlive the rotation: it collects before every
    // scheduled rotation. `rotated_audit_log` is the audit daemon's last
    // rotated file (Linux only).
    VaultRotation(ServiceConfig config, std::shared_ptr<CommandRunner> runner, std::shared_ptr<Clock> clock,
                  Platform platform, EventIngestor& ingestor,
                  std::string rotated_audit_log = host_path("/var/log/audit/audit.log.1"),
                  Sleeper sleep = default_sleep());

    void check_rotation_needed() override;
    // Throws, moving nothing, when the collection just before it did not
    // complete: a log is never moved with events not yet stored.
    void rotate_logs() override;
    // Hashes one saved file and writes its vault row; nothing when no file
    // is at the path. Read and store failures reach the caller.
    void hash_and_log_file(const std::string& filepath, const std::string& filename);
    // Writes the vault row of a file whose hash is known, and logs it.
    void record_vault_file(const std::string& filename, const std::string& hash);

    static Sleeper default_sleep();

private:
    // True when the collection just before holds everything; otherwise the
    // rotation waits, and a wait past an hour is a ledger entry.
    bool collection_complete();
    // What a vault file's clear emptied: the channel, or the live audit log.
    std::string cleared_source(const std::string& filename) const;
    void rotate_windows(const std::string& stamp);
    void rotate_linux(const std::string& stamp);
    // The first of the name and its suffixed forms that is free in the vault.
    static std::string free_name(const VaultFolder& vault, const std::string& name);

    ServiceConfig config_;
    std::shared_ptr<CommandRunner> runner_;
    std::shared_ptr<Clock> clock_;
    Platform platform_;
    EventIngestor& ingestor_;
    std::string rotated_audit_log_;
    Sleeper sleep_;
};

}  // namespace ombrel
