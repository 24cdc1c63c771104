#include "vault.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "coverage_ledger.h"
#include "logging.h"
#include "ombrel_db.h"
#include "open_vault.h"
#include "platform/vault_files.h"
#include "seal_record.h"
#include "sha256.h"
#include "time_format.h"
#include "time_parse.h"

namespace ombrel {

namespace fs = std::filesystem;

namespace {

constexpr const char* STATE_TIME_FORMAT = "%Y-%m-%d %H:%M:%S";
constexpr std::chrono::seconds AUDIT_ROTATE_WAIT{2};
// A rotation postponed this long is a gap of its own in the ledger.
constexpr std::chrono::hours ROTATION_POSTPONE_LIMIT{1};
constexpr const char* ROTATION_SOURCE = "Log rotation";

// The calendar date of a stored "%Y-%m-%d %H:%M:%S" value; the whole text
// must have that form.
std::chrono::year_month_day stored_date(const std::string& text) {
    const auto time = read_stored_time(text);
    if (!time)
        throw std::runtime_error("time data '" + text + "' does not match format '" + STATE_TIME_FORMAT + "'");
    return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(*time)};
}

// Vault names tried in turn when one is taken: the name, then "-1", "-2", ...
// before its extension.
constexpr int MAX_NAME_SUFFIX = 1000;

std::chrono::year_month_day local_date(TimePoint t) {
    const std::tm tm = local_tm(t);
    return {std::chrono::year(tm.tm_year + 1900), std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
            std::chrono::day(static_cast<unsigned>(tm.tm_mday))};
}

}  // namespace

const std::vector<RotatedChannel>& rotated_channels() {
    static const std::vector<RotatedChannel> channels = {
        {"Security", "Security"},
        {"System", "System"},
        {"Application", "Application"},
        {"Setup", "Setup"},
        {"Microsoft-Windows-PrintService/Operational", "Print"},
    };
    return channels;
}

std::string rotation_stamp(TimePoint t) { return format_local(t, "%Y%m%d_%H%M%S"); }

std::string windows_vault_file_name(const std::string& stamp, const std::string& label) {
    return stamp + "_" + label + ".evtx";
}

std::string linux_vault_file_name(const std::string& stamp) { return stamp + "_audit.log"; }

std::string suffixed_vault_name(const std::string& name, int n) {
    if (n == 0)
        return name;
    const auto dot = name.rfind('.');
    const std::string suffix = "-" + std::to_string(n);
    return dot == std::string::npos ? name + suffix : name.substr(0, dot) + suffix + name.substr(dot);
}

VaultRotation::VaultRotation(ServiceConfig config, std::shared_ptr<CommandRunner> runner, std::shared_ptr<Clock> clock,
                             Platform platform, EventIngestor& ingestor, std::string rotated_audit_log, Sleeper sleep)
    : config_(std::move(config)),
      runner_(std::move(runner)),
      clock_(std::move(clock)),
      platform_(platform),
      ingestor_(ingestor),
      rotated_audit_log_(std::move(rotated_audit_log)),
      sleep_(std::move(sleep)) {}

VaultRotation::Sleeper VaultRotation::default_sleep() {
    return [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

void VaultRotation::check_rotation_needed() {
    try {
        const TimePoint now = clock_->now();
        const auto stored = get_state(config_.db_path, LAST_ROTATION_KEY);
        if (!stored || stored->empty()) {
            set_state(config_.db_path, LAST_ROTATION_KEY, format_local_datetime(now));
            return;
        }
        // Calendar dates, not 24-hour spans: the first cycle after local
        // midnight rotates, and a clock set back waits until the date has
        // passed the stored one again.
        if (local_date(now) > stored_date(*stored)) {
            log_info("Scheduled log rotation triggered.");
            ingestor_.collect_logs();
            rotate_logs();
            set_state(config_.db_path, LAST_ROTATION_KEY, format_local_datetime(now));
        }
    } catch (const std::exception& e) {
        log_error(std::string("Error checking rotation schedule: ") + e.what());
    }
}

bool VaultRotation::collection_complete() {
    const TimePoint now = clock_->now();
    const std::string stamp = format_local_datetime(now);
    if (ingestor_.last_collection_complete()) {
        if (!get_state(config_.db_path, ROTATION_POSTPONED_KEY).value_or("").empty()) {
            set_state(config_.db_path, ROTATION_POSTPONED_KEY, "");
            record_ledger(config_.db_path, LedgerWrite{{}, {}, {{GAP_SOURCE_UNREADABLE, ROTATION_SOURCE}}});
        }
        return true;
    }
    // The logs stay where they are until a collection has read them whole.
    auto since = get_state(config_.db_path, ROTATION_POSTPONED_KEY).value_or("");
    if (since.empty()) {
        since = stamp;
        set_state(config_.db_path, ROTATION_POSTPONED_KEY, since);
    }
    const auto began = read_stored_time(since);
    const auto present = read_stored_time(stamp);
    if (began && present && *began + ROTATION_POSTPONE_LIMIT < *present)
        record_ledger(config_.db_path,
                      LedgerWrite{{},
                                  {LedgerEntry{GAP_SOURCE_UNREADABLE, ROTATION_SOURCE, since, stamp, std::nullopt,
                                               "The rotation has waited since " + since +
                                                   " for a collection that reads the logs whole.",
                                               true}},
                                  {}});
    return false;
}

void VaultRotation::rotate_logs() {
    if (!collection_complete())
        throw std::runtime_error("rotation postponed: the collection before it did not complete");
    log_info("Rotating logs...");
    const std::string stamp = rotation_stamp(clock_->now());
    if (platform_ == Platform::Windows) {
        rotate_windows(stamp);
    } else {
        rotate_linux(stamp);
    }
}

void VaultRotation::rotate_windows(const std::string& stamp) {
    // The vault is checked once and held open (it cannot be swapped for a
    // junction meanwhile); a vault that is a reparse point gets nothing.
    std::unique_ptr<VaultFolder> vault;
    try {
        vault = open_vault(config_.vault_path);
    } catch (const std::exception& e) {
        log_error(e.what());
        return;
    }
    for (const auto& [channel, label] : rotated_channels()) {
        try {
            const std::string filename = free_name(*vault, windows_vault_file_name(stamp, label));
            const std::string path = join_path(Platform::Windows, config_.vault_path, filename);
            Command command;
            command.argv = {"wevtutil", "cl", channel, "/bu:" + path};
            command.capture_stderr = true;
            const CommandResult result = runner_->run(command);
            if (result.exit_code != 0) {
                log_error(std::string("Failed to rotate ") + channel +
                          ". Return code: " + std::to_string(result.exit_code) + ". Stderr: " + result.err);
                continue;
            }
            // What reached the channel after the last collection is only in
            // the saved file now: it is stored before the file is hashed. A
            // file that cannot be read still gets its row; its events stay
            // in the vault.
            try {
                ingestor_.collect_saved_log(channel, path);
            } catch (const std::exception& e) {
                log_error("Failed to collect the saved " + std::string(channel) + " log " + filename + ": " + e.what());
            }
            hash_and_log_file(path, filename);
        } catch (const std::exception& e) {
            log_error(std::string("Exception rotating ") + channel + ": " + e.what());
        }
    }
}

std::string VaultRotation::free_name(const VaultFolder& vault, const std::string& name) {
    for (int n = 0; n <= MAX_NAME_SUFFIX; ++n) {
        const std::string candidate = suffixed_vault_name(name, n);
        if (!vault.has(candidate))
            return candidate;
    }
    throw std::runtime_error("no free vault name for " + name);
}

void VaultRotation::rotate_linux(const std::string& stamp) {
    try {
        runner_->run(Command{{"service", "auditd", "rotate"}});
        sleep_(AUDIT_ROTATE_WAIT);
        if (file_kind(rotated_audit_log_) == FileKind::Missing)
            return;
        // What the daemon wrote between the last collection and its rotation
        // is in the rotated file: the ingestor finishes that file first, and
        // a file it could not finish stays where it is.
        ingestor_.collect_logs();
        if (!ingestor_.last_collection_complete())
            throw std::runtime_error("the rotated audit log was not collected; it stays at " + rotated_audit_log_);
        // Moved relative to the opened vault: a vault swapped for a link is
        // refused, a taken name (planted or not) gives the next free one.
        const auto vault = open_vault(config_.vault_path);
        const std::string wanted = linux_vault_file_name(stamp);
        for (int n = 0; n <= MAX_NAME_SUFFIX; ++n) {
            const std::string filename = suffixed_vault_name(wanted, n);
            if (const auto hash = vault->move_in(rotated_audit_log_, filename)) {
                record_vault_file(filename, *hash);
                return;
            }
        }
        throw std::runtime_error("no free vault name for " + wanted);
    } catch (const std::exception& e) {
        log_error(std::string("Failed to rotate linux audit log: ") + e.what());
    }
}

std::string VaultRotation::cleared_source(const std::string& filename) const {
    if (platform_ == Platform::Windows) {
        for (const auto& [channel, label] : rotated_channels())
            if (filename.find(std::string("_") + label) != std::string::npos)
                return channel;
        return filename;
    }
    // The live log the daemon's rotated file came from.
    const std::string suffix = ".1";
    const std::string& rotated = rotated_audit_log_;
    if (rotated.size() > suffix.size() && rotated.compare(rotated.size() - suffix.size(), suffix.size(), suffix) == 0)
        return rotated.substr(0, rotated.size() - suffix.size());
    return rotated;
}

void VaultRotation::hash_and_log_file(const std::string& filepath, const std::string& filename) {
    if (!fs::exists(filepath))
        return;
    record_vault_file(filename, sha256_file_hex(filepath));
}

void VaultRotation::record_vault_file(const std::string& filename, const std::string& hash) {
    update_health_check(config_.db_path, VAULT_ROW_PREFIX + filename, VAULT_ROW_STATUS, "Hash: " + hash, clock_->now());
    const std::string stamp = format_local_datetime(clock_->now());
    record_ledger(config_.db_path,
                  LedgerWrite{{LedgerEntry{GAP_ROTATION_CLEAR, cleared_source(filename), stamp, stamp, std::nullopt,
                                           "Saved to the vault as " + filename + ".", false}},
                              {},
                              {}});
    log_info("Rotated to " + filename + " with hash " + hash);
    // The seal's own list of vault files, in the root-only seal folder: the
    // next checkpoint signs it.
    if (config_.seal_dir.empty())
        return;
    try {
        append_vault_entry(config_.seal_dir, {filename, hash});
    } catch (const std::exception& e) {
        log_error(std::string("Error sealing vault file ") + filename + ": " + e.what());
    }
}

}  // namespace ombrel
