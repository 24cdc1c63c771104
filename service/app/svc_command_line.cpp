/*
 * Answers the version and help options before the store or the log is touched; an empty result
 * lets main go on to the host.
 */
#include "svc_command_line.h"

namespace ombrel {

std::string svc_usage_text() {
    return "usage: ombrel_svc [-h] [--version]\n\n"
           "Ombrel Audit Collector: collects and rotates security audit logs for Ombrel Audit compliance.\n"
           "Runs in the foreground until SIGINT or SIGTERM; any other argument is ignored.\n\n"
           "options:\n"
           "  -h, --help  show this help message and exit\n"
           "  --version   show the program's version number and exit\n";
}

std::optional<int> answer_svc_options(const std::vector<std::string>& args, Platform platform, std::ostream& out) {
    // Counts only as the sole argument: on Linux "--version -h" prints the help, and "--version x"
    // starts the service.
    if (args.size() == 1 && args[0] == "--version") {
        out << "ombrel_svc " << VERSION << "\n";
        return 0;
    }
    if (platform == Platform::Linux)
        for (const auto& arg : args)
            if (arg == "-h" || arg == "--help") {
                out << svc_usage_text();
                return 0;
            }
    return std::nullopt;
}

}  // namespace ombrel
