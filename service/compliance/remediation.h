// The fixes the auditor asks for from the System Validation tab: each check
// name selects the tools that should make its condition hold. A fix is blind:
// it ignores the tools' exit statuses, and the next run of the checks shows
// whether it worked.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "baselines.h"
#include "service_steps.h"

namespace ombrel {

// One command of a fix. A fallback runs only when the command before it ended
// with a non-zero exit status.
struct FixCommand {
    std::vector<std::string> argv;
    bool fallback = false;
};

// The commands that fix the named check on the platform, in order; empty when
// the platform's table has no row of that exact name.
std::vector<FixCommand> fix_commands(Platform platform, const std::string& check_name);

class Remediation final : public RemediationStep {
public:
    Remediation(StepContext context, std::shared_ptr<Baselines> baselines);

    // Never fails towards its caller and writes no health row: a command
    // that cannot start ends the fix with one error line.
    void apply_fix(const std::string& check_name) override;

private:
    StepContext context_;
    std::shared_ptr<Baselines> baselines_;
};

}  // namespace ombrel
