// The account this process runs as, the way the event log names the subject
// of what the process does (the clears of our own rotation, for one).
#pragma once

#include <string>
#include <vector>

namespace ombrel {

struct ProcessAccount {
    std::string sid;                 // "S-1-5-18"; empty when not known
    std::vector<std::string> names;  // the account's names an event may carry instead of the SID
};

// The process's own account on Windows; an empty account elsewhere.
ProcessAccount current_process_account();

}  // namespace ombrel
