// What the vault tests share: a store and a vault in a temporary folder, a
// fixed clock, a recording runner, an ingestor that notes its passes, and
// one journal in which collections and commands appear in the order they
// happened.
#pragma once

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "captured_log.h"
#include "ombrel_db.h"
#include "recording_runner.h"
#include "service_steps.h"
#include "test_support.h"
#include "time_format.h"
#include "vault.h"

namespace ombrel::test {

// Answers through the recording runner; a command that succeeds then has
// the effect on the files that the real tool would have.
class EffectRunner final : public CommandRunner {
public:
    explicit EffectRunner(std::shared_ptr<RecordingRunner> recorder) : recorder_(std::move(recorder)) {}
    void on_success(const std::string& program, std::function<void(const Command&)> effect) {
        effects_[program] = std::move(effect);
    }
    CommandResult run(const Command& command) override {
        CommandResult result = recorder_->run(command);
        const auto it = effects_.find(command.argv.at(0));
        if (result.exit_code == 0 && it != effects_.end())
            it->second(command);
        return result;
    }

private:
    std::shared_ptr<RecordingRunner> recorder_;
    std::map<std::string, std::function<void(const Command&)>> effects_;
};

struct JournalIngestor final : EventIngestor {
    std::vector<std::string>* journal;
    bool complete = true;
    explicit JournalIngestor(std::vector<std::string>* j) : journal(j) {}
    void collect_logs() override { journal->push_back("collect_logs"); }
    bool last_collection_complete() const override { return complete; }
};

class VaultFixture : public ::testing::Test {
protected:
    VaultFixture() {
        config.data_dir = tmp.str();
        config.db_path = tmp.str("ombrel_audit.db");
        config.vault_path = tmp.str("Vault");
        config.log_dir = tmp.str("Logs");
        fs::create_directories(config.vault_path);
        fs::create_directories(tmp.path() / "audit");
        init_db(config.db_path);
        recorder->fallback(CommandResult{});
    }

    std::unique_ptr<VaultRotation> make_rotation(Platform platform) {
        return std::make_unique<VaultRotation>(
            config, runner, clock, platform, ingestor, rotated_log(),
            [this](std::chrono::milliseconds d) { journal.push_back("sleep " + std::to_string(d.count())); });
    }

    std::string rotated_log() const { return tmp.str("audit/audit.log.1"); }
    std::string live_log() const { return tmp.str("audit/audit.log"); }

    // The "service auditd rotate" of a running audit daemon: the live log
    // becomes the rotated file.
    void stub_audit_daemon() {
        runner->on_success("service", [this](const Command& c) {
            journal.push_back(describe_command(c.argv));
            fs::rename(live_log(), rotated_log());
        });
    }

    std::optional<std::string> state(const std::string& key) const { return get_state(config.db_path, key); }

    // Vault rows by check name.
    std::map<std::string, HealthCheckRow> vault_rows() const {
        std::map<std::string, HealthCheckRow> out;
        for (auto& row : get_health_checks(config.db_path))
            if (row.check_name.rfind(VAULT_ROW_PREFIX, 0) == 0)
                out[row.check_name] = row;
        return out;
    }

    // The digest as the system's own sha256sum prints it.
    static std::string sha256sum(const std::string& path) {
        const auto result = make_system_runner()->run(Command{{"sha256sum", "--zero", path}});
        return result.out.substr(0, 64);
    }

    TempDir tmp;
    ServiceConfig config;
    std::shared_ptr<RecordingRunner> recorder = std::make_shared<RecordingRunner>();
    std::shared_ptr<EffectRunner> runner = std::make_shared<EffectRunner>(recorder);
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(from_local_fields(2025, 3, 14, 10, 15, 0));
    std::vector<std::string> journal;
    JournalIngestor ingestor{&journal};
    CapturedLog log;
};

}  // namespace ombrel::test
