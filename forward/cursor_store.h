// The forwarder's own store (forward.db under its state folder): the cursor
// of each destination, that is the last seq the receiver acknowledged, and
// the dead letters, records no receiver can take. The evidence store is
// never written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ombrel::forward {

struct DeadLetter {
    std::int64_t seq = 0;
    std::string reason;
    std::string record;
    std::string stored_at;
};

struct CursorState {
    std::int64_t seq = 0;
    std::string updated;       // local time of the last move
    std::string last_contact;  // local time the receiver last acknowledged anything
    std::string down_since;    // local time of the first failure since then; empty while fine
};

class CursorStore {
public:
    // Creates the folder, the file and its tables when missing.
    explicit CursorStore(std::string path);

    const std::string& path() const { return path_; }
    CursorState state(const std::string& destination) const;
    std::int64_t cursor(const std::string& destination) const { return state(destination).seq; }
    // Moves the cursor forward (never back) and records the contact.
    void advance(const std::string& destination, std::int64_t seq);
    // The destination failed; the first failure since the last contact is kept.
    void mark_down(const std::string& destination);

    void add_dead_letter(const std::string& destination, std::int64_t seq, const std::string& reason,
                         const std::string& record);
    std::vector<DeadLetter> dead_letters(const std::string& destination) const;

private:
    std::string path_;
};

std::string cursor_store_path(const std::string& state_dir);

// The state of one destination read without writing anything (for the
// collector's check); nullopt when the store or the destination's row is missing.
std::optional<CursorState> read_cursor_state(const std::string& path, const std::string& destination);
// The dead letters of a destination over all its streams, read the same way (0 without a store).
std::int64_t count_dead_letters(const std::string& path, const std::string& destination);

}  // namespace ombrel::forward
