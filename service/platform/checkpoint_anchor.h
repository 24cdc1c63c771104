// A second place for every signed checkpoint, one the auditors group cannot
// rewrite: the systemd journal on Linux (a fixed MESSAGE_ID), the Application
// event log on Windows.
#pragma once

#include <memory>
#include <string>

namespace ombrel {

// The journal's MESSAGE_ID of a checkpoint entry (find them with
// `journalctl MESSAGE_ID=...`).
inline constexpr const char* CHECKPOINT_MESSAGE_ID = "5b1c0e7a9d3f4c2e8a6b0d4f1e3c5a79";
inline constexpr const char* CHECKPOINT_IDENTIFIER = "ombrel_svc";

class CheckpointAnchor {
public:
    virtual ~CheckpointAnchor() = default;
    // Sends one checkpoint line; throws std::runtime_error when the system
    // refuses it.
    virtual void send(const std::string& checkpoint_line) = 0;
};

std::unique_ptr<CheckpointAnchor> make_system_checkpoint_anchor();

}  // namespace ombrel
