// Entry of ombrel_verify: checks the sealed evidence and says so in one line
// (intact) or one line per finding.
#include <iostream>

#include "ombrel_config.h"
#include "verify_cli.h"

int main(int argc, char** argv) {
    using namespace ombrel;
    const VerifyCommand command =
        parse_verify_command(std::vector<std::string>(argv + 1, argv + argc), DATA_DIR, SEAL_DIR);
    if (command.help) {
        std::cout << verify_usage_text();
        return VERIFY_EXIT_INTACT;
    }
    if (command.version) {
        std::cout << "ombrel_verify " << VERSION << "\n";
        return VERIFY_EXIT_INTACT;
    }
    if (command.error) {
        std::cerr << verify_usage_text() << "\nombrel_verify: error: " << *command.error << "\n";
        return VERIFY_EXIT_CANNOT;
    }
    try {
        return run_verify(command, std::cout);
    } catch (const std::exception& e) {
        std::cout << "Could not verify: " << e.what() << "\n";
        return VERIFY_EXIT_CANNOT;
    }
}
