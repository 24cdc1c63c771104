/*
 * Supplies the host's name and the id kept in a file, with "localhost" and an empty string as the
 * fallbacks.
 */
#include "host_identity.h"

#include <fstream>

#include "platform/host_info.h"
#include "text_util.h"

namespace ombrel::forward {

std::string local_host_name() {
    std::string name = host_name();
    return name.empty() ? "localhost" : name;
}

std::string read_machine_id(const std::string& machine_id_path) {
    std::ifstream in(machine_id_path);
    std::string line;
    if (!in || !std::getline(in, line))
        return "";
    return trim(line);
}

}  // namespace ombrel::forward
