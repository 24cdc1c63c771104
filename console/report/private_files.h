// Private temporary files for the report: a folder only the console's user
// can enter, and files created exclusively with owner-only rights, so nothing
// is ever written through a file or link that someone else prepared and no
// other user can read the evidence on its way to the PDF.
#pragma once

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

namespace ombrel {

class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A new folder with a unique name under parent, open to its owner only,
// removed with everything in it when the object goes.
class PrivateDir {
public:
    explicit PrivateDir(const std::string& parent, const std::string& prefix = "ombrel-report-");
    ~PrivateDir();
    PrivateDir(const PrivateDir&) = delete;
    PrivateDir& operator=(const PrivateDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const;

private:
    std::string path_;
};

// The file in a private folder that names the process that made it.
inline constexpr const char* PRIVATE_DIR_OWNER_FILE = "owner.pid";

// Removes the private folders under parent that a run of this user left when
// it was killed: its own folders whose owning process is gone. Folders of
// other users, of live processes, or without an owner file stay.
void remove_stale_private_dirs(const std::string& parent, const std::string& prefix = "ombrel-report-");

// An output stream on a file that did not exist before (owner-only rights).
// Throws FileError when the file exists or cannot be created.
std::unique_ptr<std::ostream> create_exclusive(const std::string& path);

// A new, empty, owner-only file with a unique name in folder, its name made
// of stem, a random part and suffix; returns its path. Throws FileError.
std::string create_unique_file(const std::string& folder, const std::string& stem, const std::string& suffix);

// A new, empty, owner-only temporary file in the folder of target, named
// ".<target's name>.<random>.tmp", so moving it onto target cannot cross file
// systems. Throws FileError.
std::string create_temp_beside(const std::string& target);

// Flushes and checks a stream made by create_exclusive; throws FileError
// naming path when anything failed to be written.
void close_checked(std::unique_ptr<std::ostream>& out, const std::string& path);

// Moves from onto to, replacing to (same file system). Throws FileError.
void replace_file(const std::string& from, const std::string& to);
// Gives a finished report its rights: owner read/write and group read
// (0640, less what the umask takes), so other users cannot read the
// evidence. A folder with a default access list says otherwise: then the
// file keeps the rights a newly saved file gets there.
void set_report_file_mode(const std::string& path);

// Whether the process runs with administrative rights (root on Linux).
bool running_as_root();

// The folder for the report's private folder: TEMP on Windows, this build's
// /tmp elsewhere.
std::string report_temp_root();

}  // namespace ombrel
