// Checkpoints into the systemd journal, one entry each.
#include <cstring>
#include <stdexcept>
#include <systemd/sd-journal.h>

#include "checkpoint_anchor.h"

namespace ombrel {

namespace {

class JournalAnchor final : public CheckpointAnchor {
public:
    void send(const std::string& line) override {
        // Each argument is a printf-style format followed by its value, and nullptr ends the list.
        // The line is stored bare in OMBREL_CHECKPOINT too, so a reader can take it without
        // cutting the prefix off MESSAGE.
        const int r = sd_journal_send("MESSAGE=Ombrel Audit evidence checkpoint: %s", line.c_str(), "MESSAGE_ID=%s",
                                      CHECKPOINT_MESSAGE_ID, "SYSLOG_IDENTIFIER=%s", CHECKPOINT_IDENTIFIER,
                                      "OMBREL_CHECKPOINT=%s", line.c_str(), "PRIORITY=6", nullptr);
        // The call returns a negative errno, hence the sign flip for strerror.
        if (r < 0)
            throw std::runtime_error(std::string("sd_journal_send failed: ") + std::strerror(-r));
    }
};

}  // namespace

std::unique_ptr<CheckpointAnchor> make_system_checkpoint_anchor() { return std::make_unique<JournalAnchor>(); }

}  // namespace ombrel
