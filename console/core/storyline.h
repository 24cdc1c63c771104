// The storyline: the events of a scope told as plain sentences, oldest first.
// Each row becomes one sentence with an icon and a colour; what the auditor
// chose not to see (system activity, hidden signatures) is dropped, and
// consecutive repeats of a sentence on one day merge into one item with a
// count. Pure code: rows in, items out. The rows come from whatever reads the
// store; the items keep only the row ids of their merged events, so the texts
// are read again when an item is opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/chunked_array.h"
#include "core/row_ids.h"
#include "coverage_ledger.h"
#include "ombrel_config.h"

namespace ombrel {

// The icon keys of the storyline.
enum class StoryIcon : std::uint8_t {
    login,
    fail,
    logoff,
    lock,
    unlock,
    connect,
    time,
    system,
    power,
    sleep,
    wake,
    user,
    alert,
    warn,
    file,
    print,
    clean,
    usb,
    note
};

// The glyph of an icon: an emoji on Windows, a bracketed tag elsewhere.
std::string_view story_icon_glyph(StoryIcon icon, Platform platform);

// One audit_events row as the storyline reads it. The views must stay valid
// for the duration of the call they are passed to.
struct StoryRow {
    std::int64_t id = 0;
    std::string_view timestamp;
    std::string_view event_id;
    std::string_view category;
    std::string_view details;
};

// The story reading of a details text: pieces split at "|" (at "," when the
// text holds no "|"); a piece with ":" is a key and a value split at its first
// ":", one without ":" but with "=" is split at its first "="; both sides are
// trimmed, and a later piece with the same key replaces the earlier value.
class StoryFields {
public:
    StoryFields() = default;
    explicit StoryFields(std::string_view details);
    // Reads another details text in place of the last one (the room stays).
    void read(std::string_view details);
    // The value of a key; nullopt when absent.
    std::optional<std::string_view> get(std::string_view key) const;

private:
    std::vector<std::pair<std::string_view, std::string_view>> fields_;
};

// What one row says: its sentence (not yet shortened), icon and colour, and
// the facts the system filter needs.
struct StorySentence {
    std::string text;
    StoryIcon icon = StoryIcon::note;
    const char* color = COLOR_ACCENT;
};

struct StoryFacts {
    std::string user;              // "User", then "TargetUserName", else "Unknown User"
    bool outcome_failure = false;  // outcome "Failure" ("Success" when absent)
    bool failure = false;          // event "4625" or outcome "Failure"
};

StoryFacts story_facts(const StoryRow& row, const StoryFields& fields);
StorySentence story_sentence(const StoryRow& row, const StoryFields& fields, const StoryFacts& facts);

// "Monday, January 15, 2024" and "09:26" of a "%Y-%m-%d %H:%M:%S" stamp;
// nullopt when it does not parse.
struct StoryStamp {
    std::string date;
    std::string time;
};
std::optional<StoryStamp> parse_story_stamp(std::string_view timestamp);

// The hide signature: the event id, ":" and the shortened sentence.
std::string hide_signature(std::string_view event_id, std::string_view sentence);

// The longest sentence kept whole; longer ones are cut and end in "...".
inline constexpr std::size_t STORY_SENTENCE_LIMIT = 150;

// One entry of the storyline.
struct StoryItem {
    std::string date;   // "%A, %B %d, %Y" of the first event, or its raw stamp
    std::string time;   // "%H:%M" of the first event, or empty
    std::string icon;   // the glyph
    std::string color;  // "#rrggbb"
    std::string text;   // the sentence, shortened
    std::size_t count = 1;
    std::string event_id;               // of the first merged event
    std::vector<std::int64_t> row_ids;  // of the merged events, in order

    std::string signature() const { return hide_signature(event_id, text); }
};

struct StoryOptions {
    Platform platform = BUILD_PLATFORM;
    bool show_system = true;                 // the "Show System/Service Activity" box
    std::unordered_set<std::string> hidden;  // hide signatures
    // The system-account rule; asked once per distinct user, and only while
    // the box is off. Null counts as no system account.
    std::function<bool(const std::string& user)> is_system_account;
    // The ledger's gaps of the scope, oldest first: each becomes an item of
    // its own at its place in time, which neither the system filter nor a
    // hide removes. Entries that are no gap are left out.
    std::vector<LedgerEntry> gaps;
    // The page's own filter (a kind, a user): a row it refuses is not read
    // into the story at all. Null keeps every row; called from several
    // threads at once.
    std::function<bool(const StoryRow& row)> keep_row;
};

// The story built so far. Items are held compactly (shared texts, the row ids
// of all items in one array), so a scope of millions of events fits.
class Story {
public:
    Story() = default;
    Story(Story&&) = default;
    Story& operator=(Story&&) = default;
    Story(const Story&) = delete;
    Story& operator=(const Story&) = delete;

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    StoryItem item(std::size_t index) const;
    // An item's day and sentence without building the item; the views live
    // as long as the story.
    std::string_view date(std::size_t index) const { return texts_[styles_[items_[index].style].date]; }
    std::string_view text(std::size_t index) const { return texts_[items_[index].text]; }
    // Whether two items fall on the same day (one date text, one index).
    bool same_date(std::size_t a, std::size_t b) const {
        return styles_[items_[a].style].date == styles_[items_[b].style].date;
    }
    std::size_t count(std::size_t index) const;
    // The row ids of an item's merged events, in order.
    std::vector<std::int64_t> row_ids(std::size_t index) const;
    std::size_t rows_kept() const { return ids_.size(); }
    // Bytes held by the items and their row ids (the texts aside).
    std::size_t bytes() const { return items_.bytes() + ids_.bytes() + styles_.capacity() * sizeof(Style); }

    // Whether next's first item joins this story's last one when next is
    // appended: the same sentence on the same day, neither a coverage gap.
    bool joins(const Story& next) const;
    // Appends the story of the rows that follow this story's rows (the next
    // day range of the same scope), as if the rows had been assembled in one
    // pass: see joins().
    void append(Story&& next);
    // Room for this many items and row ids in all.
    void reserve(std::size_t items, std::size_t rows);

private:
    friend class StoryAssembler;
    // What items share: the day, the event id, the colour and the icon,
    // each text by its index in texts_.
    struct Style {
        std::uint32_t date;
        std::uint32_t event_id;
        std::uint32_t color;
        StoryIcon icon;
        bool operator==(const Style&) const = default;
    };
    struct StyleHash {
        std::size_t operator()(const Style& s) const;
    };
    // One item in 16 bytes.
    struct Entry {
        std::uint32_t text;      // by its index in texts_
        std::uint32_t style;     // by its index in styles_
        std::uint32_t first_id;  // offset of its row ids in ids_
        std::int16_t minutes;    // minutes of the day, -1 without a time
    };
    std::uint32_t intern(std::string_view text);
    std::uint32_t intern_style(const Style& style);
    // A coverage gap holds no rows.
    bool is_gap(std::size_t index) const { return count(index) == 0; }

    ChunkedArray<Entry> items_;  // in blocks: the days' stories join without a second copy
    RowIds ids_;
    std::vector<Style> styles_;
    std::unordered_map<Style, std::uint32_t, StyleHash> style_index_;
    std::deque<std::string> texts_;  // stable: text_index_ views them
    std::unordered_map<std::string_view, std::uint32_t> text_index_;
    Platform platform_ = BUILD_PLATFORM;
};

// The first items (at most limit) of the stories appended one to the next,
// without joining them. The last one may still gain events from a story that
// follows those given; the others are final.
std::vector<StoryItem> first_joined_items(std::span<const Story* const> stories, std::size_t limit);

// Walks the rows in order (oldest first; equal stamps in the store's order)
// and builds the story.
class StoryAssembler {
public:
    explicit StoryAssembler(StoryOptions options);

    void add(const StoryRow& row);
    // Adds the gaps not yet placed; take_story() does it too.
    void finish();
    const Story& story() const { return story_; }
    Story take_story() {
        finish();
        return std::move(story_);
    }
    std::size_t rows_seen() const { return rows_seen_; }
    // How often the system-account rule was asked.
    std::size_t account_lookups() const { return account_lookups_; }

private:
    bool is_system(const std::string& user);
    // Places every gap that starts before the stamp (all of them without one).
    void place_gaps(std::optional<std::string_view> before);
    const std::string& date_text(std::string_view timestamp, int& minutes);

    StoryOptions options_;
    Story story_;
    std::size_t rows_seen_ = 0;
    std::size_t account_lookups_ = 0;
    std::unordered_map<std::string, bool> system_users_;
    std::unordered_map<int, std::string> dates_;  // yyyymmdd -> date text
    std::string date_buffer_;
    StoryFields fields_;
    std::string sentence_buffer_;
    std::string shortened_buffer_;
    std::string signature_buffer_;
    std::size_t next_gap_ = 0;
};

// All rows at once.
Story assemble_story(const std::vector<StoryRow>& rows, StoryOptions options);

// The texts of the detail popup of an item.
struct StoryEventText {
    std::string timestamp;
    std::string event_id;
    std::string category;
    std::string details;
};

// One block of the grouped popup: "[{timestamp}] Event ID: {id}", the details
// with "|" and ", " turned into line breaks, and a line of 40 "-".
std::string grouped_event_block(const StoryEventText& event);
// At most this many blocks are shown; the rest are counted.
inline constexpr std::size_t GROUPED_BLOCK_LIMIT = 500;
// The blocks of the events given (the first of the group), then
// "… and N more" when the group holds more than those.
std::string grouped_events_body(const std::vector<StoryEventText>& events, std::size_t total_count);

}  // namespace ombrel
