// Other systems have no event log subjects to compare with.
#include "process_account.h"

namespace ombrel {

ProcessAccount current_process_account() { return {}; }

}  // namespace ombrel
