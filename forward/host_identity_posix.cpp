#include "host_identity.h"

#include <fstream>
#include <unistd.h>

#include "text_util.h"

namespace ombrel::forward {

std::string local_host_name() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0)
        return "localhost";
    return buf;
}

std::string read_machine_id(const std::string& machine_id_path) {
    std::ifstream in(machine_id_path);
    std::string line;
    if (!in || !std::getline(in, line))
        return "";
    return trim(line);
}

}  // namespace ombrel::forward
