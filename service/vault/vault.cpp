#include "vault.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "logging.h"
#include "ombrel_db.h"
#include "sha256.h"
#include "time_format.h"
#include "time_parse.h"

namespace ombrel {

namespace fs = std::filesystem;

namespace {

constexpr const char* STATE_TIME_FORMAT = "%Y-%m-%d %H:%M:%S";
constexpr std::chrono::seconds AUDIT_ROTATE_WAIT{2};

// The calendar date of a stored "%Y-%m-%d %H:%M:%S" value; the whole text
// must have that form.
std::chrono::year_month_day stored_date(const std::string& text) {
    const auto time = read_stored_time(text);
    if (!time)
        throw std::runtime_error("time data '" + text + "' does not match format '" + STATE_TIME_FORMAT + "'");
    return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(*time)};
}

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

void move_file(const std::string& from, const std::string& to) {
    // A vault file is never replaced: a clash leaves both files as they are.
    if (fs::exists(fs::symlink_status(to)))
        throw std::runtime_error("cannot move " + from + " to " + to + ": the destination exists");
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return;
    if (ec != std::errc::cross_device_link) throw fs::filesystem_error("cannot move file", from, to, ec);
    try {
        fs::copy_file(from, to, fs::copy_options::none);
    } catch (...) {
        std::error_code ignored;
        fs::remove(to, ignored);
        throw;
    }
    fs::remove(from);
}

VaultRotation::VaultRotation(ServiceConfig config, std::shared_ptr<CommandRunner> runner,
                             std::shared_ptr<Clock> clock, Platform platform, EventIngestor& ingestor,
                             std::string rotated_audit_log, Sleeper sleep)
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

void VaultRotation::rotate_logs() {
    log_info("Rotating logs...");
    const std::string stamp = rotation_stamp(clock_->now());
    if (platform_ == Platform::Windows) {
        rotate_windows(stamp);
    } else {
        rotate_linux(stamp);
    }
}

void VaultRotation::rotate_windows(const std::string& stamp) {
    for (const auto& [channel, label] : rotated_channels()) {
        try {
            const std::string filename = windows_vault_file_name(stamp, label);
            const std::string path = join_path(Platform::Windows, config_.vault_path, filename);
            Command command;
            command.argv = {"wevtutil", "cl", channel, "/bu:" + path};
            command.capture_stderr = true;
            const CommandResult result = runner_->run(command);
            if (result.exit_code != 0) {
                log_error(std::string("Failed to rotate ") + channel + ". Return code: " +
                          std::to_string(result.exit_code) + ". Stderr: " + result.err);
                continue;
            }
            hash_and_log_file(path, filename);
        } catch (const std::exception& e) {
            log_error(std::string("Exception rotating ") + channel + ": " + e.what());
        }
    }
}

void VaultRotation::rotate_linux(const std::string& stamp) {
    try {
        runner_->run(Command{{"service", "auditd", "rotate"}});
        sleep_(AUDIT_ROTATE_WAIT);
        if (!fs::exists(rotated_audit_log_)) return;
        const std::string filename = linux_vault_file_name(stamp);
        const std::string path = join_path(Platform::Linux, config_.vault_path, filename);
        move_file(rotated_audit_log_, path);
        hash_and_log_file(path, filename);
    } catch (const std::exception& e) {
        log_error(std::string("Failed to rotate linux audit log: ") + e.what());
    }
}

void VaultRotation::hash_and_log_file(const std::string& filepath, const std::string& filename) {
    if (!fs::exists(filepath)) return;
    const std::string hash = sha256_file_hex(filepath);
    update_health_check(config_.db_path, VAULT_ROW_PREFIX + filename, VAULT_ROW_STATUS, "Hash: " + hash,
                        clock_->now());
    log_info("Rotated to " + filename + " with hash " + hash);
}

}  // namespace ombrel
