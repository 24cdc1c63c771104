// The options ombrel_svc answers itself before it starts a host: --version
// on every platform and, on Linux, where other arguments are ignored, --help.
// On Windows every other command line goes to the service's own handling.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ombrel_config.h"

namespace ombrel {

// The help text of the Linux program (the man page ombrel_svc(8) says the same).
std::string svc_usage_text();

// The exit status when the arguments asked for the version or the help, which
// were printed to out; nothing when the service is to run.
std::optional<int> answer_svc_options(const std::vector<std::string>& args, Platform platform, std::ostream& out);

}  // namespace ombrel
