// Builds without the systemd journal (Windows, or a system without
// libsystemd): there are no kernel messages to read from it.
#include "journal.h"

namespace ombrel {

std::unique_ptr<KernelJournal> open_kernel_journal(const std::string&) { return nullptr; }

}  // namespace ombrel
