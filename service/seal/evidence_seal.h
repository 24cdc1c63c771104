// The collector's side of the evidence seal. Each cycle it appends the leaves
// of the events stored since the last cycle to the seal folder, takes in the
// vault files the rotation recorded there, the coverage ledger rows closed
// since, checks the tail of what is already
// sealed, signs a checkpoint when anything is new (and at least once a day and
// at every start) and writes its health row. A store made before sealing is
// sealed from its rows at the first start.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/checkpoint_anchor.h"
#include "seal_record.h"
#include "service_steps.h"

namespace ombrel {

class EvidenceSeal final : public SealStep {
public:
    EvidenceSeal(ServiceConfig config, std::shared_ptr<Clock> clock, std::shared_ptr<CheckpointAnchor> anchor);

    void seal_evidence() override;

private:
    // Reads the folder once: key, leaves, vault entries, checkpoints; repairs
    // what a crash left half written. nullopt when ready, else what failed.
    std::optional<std::string> open();
    void load_or_make_key(bool sealed_before);
    void seal_existing_vault_rows(Connection& c);
    void repair_checkpoint_log(Connection& c);
    std::optional<std::string> seal_new_events(Connection& c);
    std::optional<std::string> seal_new_ledger_rows(Connection& c);
    void take_vault_entries();
    std::optional<std::string> check_tail(Connection& c);
    void checkpoint_if_due(Connection& c);
    void report(const std::optional<std::string>& finding);

    ServiceConfig config_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<CheckpointAnchor> anchor_;

    bool opened_ = false;
    std::optional<SigningKey> key_;
    std::int64_t events_ = 0;  // leaves in the seal folder
    std::string event_head_;   // the last checkpoint's
    std::string pending_;      // the leaves after the last checkpoint
    std::string last_leaf_;
    std::int64_t ledger_rows_ = 0;  // ledger leaves in the seal folder
    std::string ledger_head_;       // the last checkpoint's
    std::string ledger_pending_;    // the ledger leaves after the last checkpoint
    std::string last_ledger_leaf_;
    std::int64_t vault_entries_ = 0;
    std::string vault_head_;
    std::optional<Checkpoint> last_;
    std::optional<TimePoint> last_made_;  // this run's last checkpoint
    std::optional<std::string> last_finding_;
};

}  // namespace ombrel
