// The command line of ombrel_svc on Windows when it is not started by the
// service control manager: installing, updating, controlling and removing the
// service. Pure parsing, so it is tested on every system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel {

enum class ServiceVerb { Install, Update, Remove, Start, Stop, Restart, Help };
enum class StartType { Auto, Manual, Disabled };

struct ServiceCommand {
    ServiceVerb verb = ServiceVerb::Help;
    std::optional<StartType> start_type;  // install and update only
    std::string error;                    // set when the arguments are not understood
};

// Reads the arguments after the program name (at least one).
ServiceCommand parse_service_command(const std::vector<std::string>& args);

// The text printed for help and after a usage error.
std::string service_usage(std::string_view program);

}  // namespace ombrel
