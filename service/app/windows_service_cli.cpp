/*
 * Turns the words of the Windows command line into a ServiceCommand without carrying anything out.
 * The first word selects the verb, the rest may only set the start type, and the first problem
 * found ends the parse with a message in error. The caller must therefore test error before it
 * uses the verb.
 */
#include "windows_service_cli.h"

#include <utility>

#include "ombrel_config.h"

namespace ombrel {

namespace {

// The match is exact and case-sensitive, so "Install" is unknown.
std::optional<ServiceVerb> verb_of(std::string_view word) {
    static const std::pair<std::string_view, ServiceVerb> verbs[] = {
        {"install", ServiceVerb::Install}, {"update", ServiceVerb::Update}, {"remove", ServiceVerb::Remove},
        {"start", ServiceVerb::Start},     {"stop", ServiceVerb::Stop},     {"restart", ServiceVerb::Restart},
        {"help", ServiceVerb::Help},       {"--help", ServiceVerb::Help},   {"-h", ServiceVerb::Help},
        {"/?", ServiceVerb::Help},
    };
    for (const auto& [name, verb] : verbs)
        if (word == name)
            return verb;
    return std::nullopt;
}

std::optional<StartType> start_type_of(std::string_view word) {
    if (word == "auto")
        return StartType::Auto;
    if (word == "manual")
        return StartType::Manual;
    if (word == "disabled")
        return StartType::Disabled;
    return std::nullopt;
}

// The other fields keep their defaults and carry no meaning beside a message.
ServiceCommand usage_error(std::string message) {
    ServiceCommand c;
    c.error = std::move(message);
    return c;
}

}  // namespace

ServiceCommand parse_service_command(const std::vector<std::string>& args) {
    if (args.empty())
        return usage_error("no command given");
    const auto verb = verb_of(args[0]);
    if (!verb)
        return usage_error("unknown command: " + args[0]);
    ServiceCommand command;
    command.verb = *verb;
    const bool takes_start_type = *verb == ServiceVerb::Install || *verb == ServiceVerb::Update;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::optional<std::string_view> value;
        if (arg == "--startup") {
            if (i + 1 == args.size())
                return usage_error("--startup needs a value: auto, manual or disabled");
            // Advancing i consumes the value, so the loop does not take it for a further argument.
            value = args[++i];
        } else if (arg.substr(0, 10) == "--startup=") {
            // The prefix is 10 characters long: "--startup=manual" leaves "manual", and
            // "--startup=" leaves an empty value that is refused below.
            value = arg.substr(10);
        } else {
            return usage_error("unexpected argument: " + args[i]);
        }
        // Tested after the value is read, so "stop --startup" complains of the missing value
        // first.
        if (!takes_start_type)
            return usage_error("--startup applies to install and update only");
        // A repeated option overwrites the earlier one: "--startup auto --startup=manual" ends as
        // Manual, but an unknown value anywhere is refused.
        command.start_type = start_type_of(*value);
        if (!command.start_type)
            return usage_error("unknown start type: " + std::string(*value));
    }
    // An unset start_type is kept, so that install and update can each apply their own default.
    return command;
}

std::string service_usage(std::string_view program) {
    std::string p(program);
    return "Usage: " + p +
           " [command]\n"
           "\n"
           "Without a command the program runs as the service " +
           std::string(SERVICE_NAME) +
           " under the service control manager.\n"
           "\n"
           "Commands (run as an administrator):\n"
           "  install [--startup auto|manual|disabled]  register the service (default: auto)\n"
           "  update  [--startup auto|manual|disabled]  point the service at this program again\n"
           "  remove                                    stop the service if it runs, then unregister it\n"
           "  start                                     start the service and wait until it runs\n"
           "  stop                                      stop the service and wait until it has stopped\n"
           "  restart                                   stop, then start the service\n"
           "  help                                      show this text\n";
}

}  // namespace ombrel
