/*
 * Turns event rows into storyline items and joins finished stories. StoryAssembler::add() takes
 * rows oldest first, splits the details into fields, derives the user and the failure flags, drops
 * what the options exclude, writes the sentence and either counts it onto the last item or adds a
 * new one. Story holds items as indexes into shared texts and styles plus an offset into one array
 * of row ids, and item() builds the readable form on demand. Order matters throughout: an item's
 * row count is the distance to the next item's offset, coverage gaps are placed by a cursor that
 * only moves forward, and finish() or take_story() must come last to place the remaining ones.
 */
#include "core/storyline.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/coverage_view.h"
#include "core/ombrel_utils.h"
#include "event_vocabulary.h"

namespace ombrel {

namespace {

// Blank, tab, line ends, vertical tab, form feed and the separators 28-31.
bool is_blank(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == ' ' || (u >= 9 && u <= 13) || (u >= 28 && u <= 31);
}

// The result views the same characters as the argument, so it lives no longer than they do. A text
// of blanks alone becomes an empty view.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Characters (code points) of a UTF-8 text: a continuation byte starts none.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (const char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

// The last n characters of a UTF-8 text.
std::string_view last_chars(std::string_view s, std::size_t n) {
    std::size_t i = s.size();
    std::size_t seen = 0;
    // Walks back from the end and stops on the byte that starts the n-th character, so a
    // multi-byte character is never cut in half. A text with fewer than n characters comes back
    // whole.
    while (i > 0) {
        --i;
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && ++seen == n)
            break;
    }
    return s.substr(i);
}

// The fallback stands in only for an absent key: "Reason:" with nothing after it gives an empty
// value, not the fallback. Use first_non_empty() where an empty value should count as absent.
std::string_view value_or(const StoryFields& f, std::string_view key, std::string_view fallback) {
    const auto v = f.get(key);
    return v ? *v : fallback;
}

// Tries key a, then key b, and passes over a value that is present but empty. The view returned
// points into the details text or into the fallback, so both must outlive its use.
std::string_view first_non_empty(const StoryFields& f, std::string_view a, std::string_view b,
                                 std::string_view fallback) {
    for (const auto key : {a, b})
        if (const auto v = f.get(key); v && !v->empty())
            return *v;
    return fallback;
}

// The parts written over out (whose room is kept for the next sentence).
void assign_concat(std::string& out, std::initializer_list<std::string_view> parts) {
    // The parts must not view out itself, since it is cleared before they are copied. Summing the
    // sizes first means at most one allocation, and none once the buffer has grown to fit.
    std::size_t n = 0;
    for (const auto p : parts)
        n += p.size();
    out.clear();
    out.reserve(n);
    for (const auto p : parts)
        out.append(p);
}

std::string concat(std::initializer_list<std::string_view> parts) {
    std::string out;
    assign_concat(out, parts);
    return out;
}

// How a kind's sentence is made.
enum class Kind {
    user_act,  // text, the user, after
    plain,     // text alone
    shutdown_request,
    wake,
    account,  // text is the action
    file_access,
    print,
};

// What text and after mean depends on the kind: the words around the user for user_act, the whole
// sentence for plain, the action for account. The other kinds leave both empty and word their
// sentence in write_sentence().
struct KindEntry {
    std::string_view id;
    Kind kind;
    std::string_view text;
    std::string_view after;
    StoryIcon icon;
    const char* color;  // file access chooses its own
};

// The first entry with a matching id wins. Several ids may share one sentence, as the device
// events do; such rows can merge into one item, because merging compares the sentence and the day
// but not the event id.
constexpr KindEntry KINDS[] = {
    {event_ids::LOGON_SUCCESS, Kind::user_act, "User ", " logged in.", StoryIcon::login, "#4caf50"},
    {event_ids::LOGON_FAILED, Kind::user_act, "User ", " failed to log in.", StoryIcon::fail, "#f44336"},
    {event_ids::LOGOFF, Kind::user_act, "User ", " logged off.", StoryIcon::logoff, "#9e9e9e"},
    {event_ids::SESSION_LOCKED, Kind::user_act, "User ", " locked the workstation.", StoryIcon::lock, COLOR_ACCENT},
    {event_ids::SESSION_UNLOCKED, Kind::user_act, "User ", " unlocked the workstation.", StoryIcon::unlock,
     COLOR_ACCENT},
    {event_ids::SESSION_RECONNECTED, Kind::user_act, "Session reconnected by ", ".", StoryIcon::connect, COLOR_ACCENT},
    {event_ids::SESSION_DISCONNECTED, Kind::user_act, "Session disconnected by ", ".", StoryIcon::connect,
     COLOR_ACCENT},
    {event_ids::SYSTEM_TIME_CHANGE, Kind::user_act, "System time was changed by ", ".", StoryIcon::time, "#ff9800"},
    {event_ids::SHUTDOWN_INITIATED, Kind::shutdown_request, {}, {}, StoryIcon::system, COLOR_ACCENT},
    {event_ids::UNEXPECTED_SHUTDOWN,
     Kind::plain,
     "Unexpected system reboot (Power loss/Crash).",
     {},
     StoryIcon::power,
     "#f44336"},
    {event_ids::SYSTEM_SLEEP, Kind::plain, "System entering sleep/hibernation.", {}, StoryIcon::sleep, "#9e9e9e"},
    {event_ids::WAKE_OR_TIME_CHANGE, Kind::wake, {}, {}, StoryIcon::wake, "#ff9800"},
    {event_ids::USER_CREATED, Kind::account, "created", {}, StoryIcon::user, "#ff9800"},
    {event_ids::USER_DELETED, Kind::account, "deleted", {}, StoryIcon::user, "#ff9800"},
    {event_ids::USER_LOCKED_OUT, Kind::account, "locked out", {}, StoryIcon::user, "#ff9800"},
    {event_ids::USER_UNLOCKED, Kind::account, "unlocked", {}, StoryIcon::user, "#ff9800"},
    {event_ids::USER_ENABLED, Kind::account, "enabled", {}, StoryIcon::user, "#ff9800"},
    {event_ids::USER_DISABLED, Kind::account, "disabled", {}, StoryIcon::user, "#ff9800"},
    {event_ids::PASSWORD_CHANGED, Kind::account, "password change", {}, StoryIcon::user, "#ff9800"},
    {event_ids::PASSWORD_RESET, Kind::account, "password reset", {}, StoryIcon::user, "#ff9800"},
    {event_ids::USER_CHANGED, Kind::account, "modified", {}, StoryIcon::user, "#ff9800"},
    {event_ids::FILE_ACCESS, Kind::file_access, {}, {}, StoryIcon::file, COLOR_ACCENT},
    {event_ids::FILE_ACCESS_REQUEST, Kind::file_access, {}, {}, StoryIcon::file, COLOR_ACCENT},
    {event_ids::DOCUMENT_PRINTED, Kind::print, {}, {}, StoryIcon::print, COLOR_ACCENT},
    {event_ids::AUDIT_LOG_CLEARED, Kind::plain, "Audit log cleared.", {}, StoryIcon::clean, "#f44336"},
    {event_ids::SYSTEM_STARTUP, Kind::plain, "System startup.", {}, StoryIcon::system, COLOR_ACCENT},
    {event_ids::SYSTEM_SHUTDOWN, Kind::plain, "System shutdown.", {}, StoryIcon::system, COLOR_ACCENT},
    {event_ids::DEVICE_ARRIVAL, Kind::plain, "USB/Driver event detected.", {}, StoryIcon::usb, "#ff9800"},
    {event_ids::DEVICE_REMOVAL, Kind::plain, "USB/Driver event detected.", {}, StoryIcon::usb, "#ff9800"},
    {event_ids::DEVICE_RECOGNIZED, Kind::plain, "USB/Driver event detected.", {}, StoryIcon::usb, "#ff9800"},
};

// The pointer leads into the constant table and stays valid for the whole run; null means the id
// has no entry and gets the generic sentence.
const KindEntry* kind_of(std::string_view event_id) {
    for (const auto& e : KINDS)
        if (e.id == event_id)
            return &e;
    return nullptr;
}

// A sentence's icon and colour; its text goes into a buffer.
struct SentenceLook {
    StoryIcon icon = StoryIcon::note;
    const char* color = COLOR_ACCENT;
};

SentenceLook file_access_sentence(std::string& out, const StoryFields& fields, const StoryFacts& facts) {
    std::string_view obj = first_non_empty(fields, "Object", "ObjectName", "a file");
    // Tested on the full object, before any shortening, so a long path is recognised even when
    // "Vault" stands in the part that would be cut. The match is case-sensitive, and these
    // sentences name the object uncut.
    if (obj.find("Vault") != std::string_view::npos) {
        if (facts.outcome_failure) {
            assign_concat(out, {"ALERT: Failed attempt to access Vault file '", obj, "' by ", facts.user, "."});
            return {StoryIcon::alert, "#ff0000"};
        }
        assign_concat(out, {"Vault file accessed/modified: '", obj, "' by ", facts.user, "."});
        return {StoryIcon::warn, "#ff9800"};
    }
    // Counted in characters, not bytes: an object of 50 characters stays whole, one of 51 becomes
    // "..." and its last 47, again 50 in all. The end is kept because that is where a path holds
    // the file name.
    std::string_view cut;  // "..." before the last 47 characters of a long object
    if (char_count(obj) > 50) {
        cut = "...";
        obj = last_chars(obj, 47);
    }
    if (facts.outcome_failure) {
        assign_concat(out, {"Failed access to '", cut, obj, "' by ", facts.user, "."});
        return {StoryIcon::fail, "#f44336"};
    }
    assign_concat(out, {"Access to protected item '", cut, obj, "' by ", facts.user, "."});
    return {StoryIcon::file, COLOR_ACCENT};
}

// The sentence of a row written over out, with its icon and colour.
SentenceLook write_sentence(std::string& out, const StoryRow& row, const StoryFields& fields, const StoryFacts& facts) {
    const std::string_view user = facts.user;
    const KindEntry* entry = kind_of(row.event_id);
    // An id outside the table still gets a sentence, from its category and id: category LOGON with
    // id 9999 reads "LOGON event (9999).", with "Failed: " in front when the outcome is a failure.
    if (entry == nullptr) {
        if (facts.outcome_failure) {
            assign_concat(out, {"Failed: ", row.category, " event (", row.event_id, ")."});
            return {StoryIcon::fail, "#f44336"};
        }
        assign_concat(out, {row.category, " event (", row.event_id, ")."});
        return {StoryIcon::note, COLOR_ACCENT};
    }
    switch (entry->kind) {
        case Kind::user_act: assign_concat(out, {entry->text, user, entry->after}); break;
        case Kind::plain: out.assign(entry->text); break;
        case Kind::shutdown_request:
            assign_concat(out,
                          {"System shutdown/restart by ", user, " (Reason: ", value_or(fields, "Reason", "N/A"), ")."});
            break;
        case Kind::wake:
            assign_concat(out, {"System woke up (", value_or(fields, "Source", "Unknown source"), ")."});
            break;
        case Kind::account: {
            // Only the target account is looked up here; the acting user comes from the facts.
            // When the details have no "User", the facts fall back to the same "TargetUserName",
            // and both places show one name.
            const std::string_view target = first_non_empty(fields, "TargetUserName", {}, "Unknown Account");
            assign_concat(out, {"Account '", target, "' ", entry->text, " by ", user, "."});
            break;
        }
        // Returns directly because icon and colour depend on the outcome and the object, so the
        // table's values for this kind are not used.
        case Kind::file_access: return file_access_sentence(out, fields, facts);
        case Kind::print:
            assign_concat(out, {"Printed '", value_or(fields, "Doc", "doc"), "' on ",
                                value_or(fields, "Printer", "printer"), " by ", user, "."});
            break;
    }
    return {entry->icon, entry->color};
}

// Fixed English names, so the date text does not change with the process locale. The weekdays
// start at Sunday to match c_encoding(), which gives 0 for Sunday.
const char* const WEEKDAYS[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const MONTHS[] = {"January", "February", "March",     "April",   "May",      "June",
                              "July",    "August",   "September", "October", "November", "December"};

// Reads 1..max_digits decimal digits at pos.
bool read_number(std::string_view s, std::size_t& pos, int min_digits, int max_digits, int& out) {
    // Takes no sign and no blanks. pos moves past the digits read even when there are too few, so
    // a caller must give up on false. The limit of four digits used here keeps n far from
    // overflow.
    int n = 0;
    int digits = 0;
    while (pos < s.size() && digits < max_digits && s[pos] >= '0' && s[pos] <= '9') {
        n = n * 10 + (s[pos] - '0');
        ++pos;
        ++digits;
    }
    out = n;
    return digits >= min_digits;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c)
        return false;
    ++pos;
    return true;
}

struct StampFields {
    int year, month, day, hour, minute, second;
};

std::optional<StampFields> read_stamp(std::string_view s) {
    StampFields f{};
    std::size_t pos = 0;
    // The parts are read strictly left to right, each step relying on the position the last one
    // left. One-digit parts pass except in the year, so "2024-1-5 9:05:07" is accepted; the final
    // test refuses anything after the seconds, such as a fraction or a zone.
    if (!read_number(s, pos, 4, 4, f.year) || !expect(s, pos, '-') || !read_number(s, pos, 1, 2, f.month) ||
        !expect(s, pos, '-') || !read_number(s, pos, 1, 2, f.day) || !expect(s, pos, ' ') ||
        !read_number(s, pos, 1, 2, f.hour) || !expect(s, pos, ':') || !read_number(s, pos, 1, 2, f.minute) ||
        !expect(s, pos, ':') || !read_number(s, pos, 1, 2, f.second) || pos != s.size())
        return std::nullopt;
    using namespace std::chrono;
    const year_month_day ymd{year{f.year}, month{static_cast<unsigned>(f.month)}, day{static_cast<unsigned>(f.day)}};
    // ok() refuses days the calendar lacks, such as February 30, and month 0 or 13, which
    // date_text_of() relies on when it indexes the month names. Seconds of 60 and 61 pass.
    if (f.year < 1 || !ymd.ok() || f.hour > 23 || f.minute > 59 || f.second > 61)
        return std::nullopt;
    return f;
}

std::string date_text_of(const StampFields& f) {
    using namespace std::chrono;
    // Needs fields that read_stamp() accepted. The longest result has the form "Wednesday,
    // September 30, 2024", 29 characters, well within the buffer.
    const year_month_day ymd{year{f.year}, month{static_cast<unsigned>(f.month)}, day{static_cast<unsigned>(f.day)}};
    const weekday wd{sys_days{ymd}};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %s %02d, %04d", WEEKDAYS[wd.c_encoding()], MONTHS[f.month - 1], f.day, f.year);
    return buf;
}

std::string time_text(int minutes) {
    char buf[16];
    // Minutes of the day, not negative: 566 gives "09:26", since 566 / 60 is 9 and 26 remain.
    std::snprintf(buf, sizeof buf, "%02d:%02d", minutes / 60, minutes % 60);
    return buf;
}

}  // namespace

std::string_view story_icon_glyph(StoryIcon icon, Platform platform) {
    struct Glyphs {
        std::string_view windows;
        std::string_view other;
    };
    // Indexed by the enum's value, so the rows must stay in the order of StoryIcon and a new icon
    // needs its row at the same place. The bracketed tags are not unique: unlock and user both
    // show "[U]".
    static constexpr Glyphs TABLE[] = {
        {"\U0001F513", "[+]"},        // login
        {"\u26D4", "[X]"},            // fail
        {"\U0001F512", "[-]"},        // logoff
        {"\U0001F510", "[L]"},        // lock
        {"\U0001F513", "[U]"},        // unlock
        {"\U0001F50C", "[C]"},        // connect
        {"\U0001F552", "[T]"},        // time
        {"\U0001F5A5\uFE0F", "[S]"},  // system
        {"\u26A1", "[P]"},            // power
        {"\U0001F319", "[Z]"},        // sleep
        {"\u2600\uFE0F", "[W]"},      // wake
        {"\U0001F464", "[U]"},        // user
        {"\U0001F6A8", "[!]"},        // alert
        {"\u26A0\uFE0F", "[!]"},      // warn
        {"\U0001F4C1", "[F]"},        // file
        {"\U0001F5A8\uFE0F", "[P]"},  // print
        {"\U0001F9F9", "[C]"},        // clean
        {"\U0001F50C", "[D]"},        // usb
        {"\U0001F4DD", "[i]"},        // note
    };
    const auto& g = TABLE[static_cast<std::size_t>(icon)];
    return platform == Platform::Windows ? g.windows : g.other;
}

// The fields are views into details, which must outlive this object's use.
StoryFields::StoryFields(std::string_view details) { read(details); }

void StoryFields::read(std::string_view details) {
    fields_.clear();
    // One "|" anywhere makes commas part of the values: "Object: a,b|User: x" gives Object "a,b",
    // while "Object: a,User: x" is split at the comma.
    const char sep = details.find('|') != std::string_view::npos ? '|' : ',';
    std::size_t start = 0;
    // The bound is inclusive so that the piece after the last separator is read even when empty;
    // after it, start is size + 1 and the loop ends. A piece with neither ":" nor "=" is dropped.
    while (start <= details.size()) {
        std::size_t end = details.find(sep, start);
        if (end == std::string_view::npos)
            end = details.size();
        const std::string_view piece = details.substr(start, end - start);
        // The first ":" wins wherever it stands, so "Object: C:\\x" keeps the rest of the path in
        // its value, and "=" is tried only in a piece without any ":".
        std::size_t split = piece.find(':');
        if (split == std::string_view::npos)
            split = piece.find('=');
        if (split != std::string_view::npos)
            fields_.emplace_back(trimmed(piece.substr(0, split)), trimmed(piece.substr(split + 1)));
        start = end + 1;
    }
}

std::optional<std::string_view> StoryFields::get(std::string_view key) const {
    // Searched from the back, which is what lets a later piece replace an earlier one with the
    // same key without removing it.
    for (auto it = fields_.rbegin(); it != fields_.rend(); ++it)
        if (it->first == key)
            return it->second;
    return std::nullopt;
}

StoryFacts story_facts(const StoryRow& row, const StoryFields& fields) {
    StoryFacts facts;
    facts.user = first_non_empty(fields, "User", "TargetUserName", "Unknown User");
    // The comparison is exact: only "Failure" in this spelling counts. A failed logon is a failure
    // whatever its outcome field says, and the failure flag is what carries a row past the system
    // filter in add().
    facts.outcome_failure = value_or(fields, "Outcome", "Success") == "Failure";
    facts.failure = row.event_id == event_ids::LOGON_FAILED || facts.outcome_failure;
    return facts;
}

// The form for callers who want a sentence of their own; add() calls write_sentence() with a
// reused buffer instead. The text is not shortened here.
StorySentence story_sentence(const StoryRow& row, const StoryFields& fields, const StoryFacts& facts) {
    StorySentence sentence;
    const SentenceLook look = write_sentence(sentence.text, row, fields, facts);
    sentence.icon = look.icon;
    sentence.color = look.color;
    return sentence;
}

std::optional<StoryStamp> parse_story_stamp(std::string_view timestamp) {
    const auto f = read_stamp(timestamp);
    if (!f)
        return std::nullopt;
    return StoryStamp{date_text_of(*f), time_text(f->hour * 60 + f->minute)};
}

// Must give the same form that add() builds in its signature buffer, or a signature taken from an
// item would no longer match the rows it should hide.
std::string hide_signature(std::string_view event_id, std::string_view sentence) {
    return concat({event_id, ":", sentence});
}

// Equal texts share one index, so within one story texts can be compared by index; between two
// stories the indexes mean nothing and the texts themselves must be compared. The map's key views
// the stored copy, not the argument, which may be a buffer about to be overwritten.
std::uint32_t Story::intern(std::string_view text) {
    if (const auto it = text_index_.find(text); it != text_index_.end())
        return it->second;
    const auto index = static_cast<std::uint32_t>(texts_.size());
    texts_.emplace_back(text);
    text_index_.emplace(texts_.back(), index);
    return index;
}

std::size_t Story::StyleHash::operator()(const Style& s) const {
    // Colour and icon are multiplied before the xor so that their small values spread over the
    // word instead of only disturbing the low bits of the event id. Equality compares all fields,
    // so a collision costs time, not correctness.
    const std::uint64_t a = (static_cast<std::uint64_t>(s.date) << 32) | s.event_id;
    const std::uint64_t b = (static_cast<std::uint64_t>(s.color) << 8) | static_cast<std::uint8_t>(s.icon);
    return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
}

std::uint32_t Story::intern_style(const Style& style) {
    static_assert(sizeof(Entry) == 16, "a story item stays small");
    if (const auto it = style_index_.find(style); it != style_index_.end())
        return it->second;
    const auto index = static_cast<std::uint32_t>(styles_.size());
    styles_.push_back(style);
    style_index_.emplace(style, index);
    return index;
}

std::size_t Story::count(std::size_t index) const {
    // An item's rows run up to the next item's offset, or to the end of the array for the last
    // item. With offsets 0, 3, 3 and five row ids, the counts are 3, 0 and 2; the 0 marks a
    // coverage gap.
    const std::size_t end = index + 1 < items_.size() ? items_[index + 1].first_id : ids_.size();
    return end - items_[index].first_id;
}

std::vector<std::int64_t> Story::row_ids(std::size_t index) const {
    return ids_.slice(items_[index].first_id, count(index));
}

void Story::reserve(std::size_t items, std::size_t rows) {
    items_.reserve(items);
    ids_.reserve(rows);
}

bool Story::joins(const Story& next) const {
    // The empty tests come first because size() - 1 would wrap around on an empty story. The
    // comparison is by text, since each story has its own indexes.
    if (empty() || next.empty() || is_gap(size() - 1) || next.is_gap(0))
        return false;
    return text(size() - 1) == next.text(0) && date(size() - 1) == next.date(0);
}

std::vector<StoryItem> first_joined_items(std::span<const Story* const> stories, std::size_t limit) {
    std::vector<StoryItem> out;
    const Story* last = nullptr;  // the story whose last item is out.back()
    for (const Story* story : stories) {
        if (out.size() >= limit)
            break;
        if (story->empty())
            continue;
        std::size_t i = 0;
        // The story's first item is counted onto the one already taken. If it was the story's only
        // item, nothing is added, yet last moves on to this story, so a repeat running over three
        // stories still ends up as one item.
        if (last != nullptr && last->joins(*story)) {
            StoryItem& joined = out.back();
            joined.count += story->count(0);
            const auto ids = story->row_ids(0);
            joined.row_ids.insert(joined.row_ids.end(), ids.begin(), ids.end());
            i = 1;
        }
        for (; i < story->size() && out.size() < limit; ++i)
            out.push_back(story->item(i));
        last = story;
    }
    return out;
}

void Story::append(Story&& next) {
    if (next.items_.empty())
        return;
    // The next story's texts by their index here.
    std::vector<std::uint32_t> texts(next.texts_.size());
    // Texts go first, because a style holds text indexes and can be translated only once they are
    // known. Texts and styles already present here are found again and not stored twice.
    for (std::size_t i = 0; i < next.texts_.size(); ++i)
        texts[i] = intern(next.texts_[i]);
    std::size_t first = 0;
    // The next story's styles by their index here.
    std::vector<std::uint32_t> styles(next.styles_.size());
    for (std::size_t i = 0; i < next.styles_.size(); ++i) {
        const Style& st = next.styles_[i];
        styles[i] = intern_style({texts[st.date], texts[st.event_id], texts[st.color], st.icon});
    }
    // One item, counted on: its row ids come first in the next story's and
    // join this story's last ones.
    if (joins(next))
        first = 1;
    // The row ids follow one another in item order in both stories: they
    // move in one piece, and each item's offset moves by where they start.
    const auto base = static_cast<std::uint32_t>(ids_.size());
    // Example: this story has 5 row ids and its last item starts at 3; next's first item, which
    // joins, has 2 rows and its second starts at 2. The first is skipped, the second moves to 5 +
    // 2 = 7, and the last item now counts 7 - 3 = 4. base must be taken before the ids are
    // appended.
    ids_.append(next.ids_, 0, next.ids_.size());
    for (std::size_t i = first; i < next.items_.size(); ++i) {
        Entry e = next.items_[i];
        e.text = texts[e.text];
        e.style = styles[e.style];
        e.first_id += base;
        items_.push_back(e);
    }
    // Leaves next empty and usable, without texts or styles that no item refers to.
    next = Story();
}

StoryItem Story::item(std::size_t index) const {
    const Entry& e = items_[index];
    const Style& st = styles_[e.style];
    StoryItem out;
    out.date = texts_[st.date];
    // A stamp that did not parse is stored as -1 and leaves the time empty; the date then holds
    // the raw stamp.
    if (e.minutes >= 0)
        out.time = time_text(e.minutes);
    out.icon = story_icon_glyph(st.icon, platform_);
    out.color = texts_[st.color];
    out.text = texts_[e.text];
    out.count = count(index);
    out.event_id = texts_[st.event_id];
    out.row_ids = row_ids(index);
    return out;
}

StoryAssembler::StoryAssembler(StoryOptions options) : options_(std::move(options)) {
    story_.platform_ = options_.platform;
}

bool StoryAssembler::is_system(const std::string& user) {
    // The answer is kept for the assembler's lifetime, so a user seen in thousands of rows costs
    // one call of the rule. A missing rule gives false for everyone.
    if (const auto it = system_users_.find(user); it != system_users_.end())
        return it->second;
    ++account_lookups_;
    const bool system = options_.is_system_account && options_.is_system_account(user);
    system_users_.emplace(user, system);
    return system;
}

const std::string& StoryAssembler::date_text(std::string_view timestamp, int& minutes) {
    // The reference returned is either a cached date, which stays valid as the map grows, or the
    // shared buffer, which the next stamp that does not parse overwrites. Use it before calling
    // this again.
    const auto f = read_stamp(timestamp);
    if (!f) {
        minutes = -1;
        date_buffer_.assign(timestamp);
        return date_buffer_;
    }
    minutes = f->hour * 60 + f->minute;
    // The day as one number: 2024-01-15 gives (2024 * 100 + 1) * 100 + 15 = 20240115. The date
    // text is formatted once per day, not once per row.
    const int key = (f->year * 100 + f->month) * 100 + f->day;
    auto it = dates_.find(key);
    if (it == dates_.end())
        it = dates_.emplace(key, date_text_of(*f)).first;
    return it->second;
}

void StoryAssembler::place_gaps(std::optional<std::string_view> before) {
    auto& gaps = options_.gaps;
    for (; next_gap_ < gaps.size(); ++next_gap_) {
        const LedgerEntry& gap = gaps[next_gap_];
        // Stamps are compared as text, which follows time only while both sides use the same
        // zero-padded form. A gap starting exactly at the row's stamp waits and comes after it.
        // The return leaves the cursor on that gap for the next call, which is why the gaps must
        // be sorted.
        if (before && !(std::string_view(gap.start) < *before))
            return;
        if (!is_gap(gap.kind))
            continue;
        int minutes = -1;
        const std::string& date = date_text(gap.start, minutes);
        // A gap holds no event rows: it never merges with its neighbours.
        const Story::Style style{story_.intern(date), story_.intern(""),
                                 story_.intern(loses_events(gap.kind) ? "#f44336" : "#ff9800"),
                                 loses_events(gap.kind) ? StoryIcon::alert : StoryIcon::warn};
        // The offset is the current end of the row ids and no id is pushed, so the item counts 0
        // rows; that, with the empty event id, is how it is recognised as a gap.
        Story::Entry entry{story_.intern(safe_text(gap_story_sentence(gap), STORY_SENTENCE_LIMIT)),
                           story_.intern_style(style), static_cast<std::uint32_t>(story_.ids_.size()),
                           static_cast<std::int16_t>(minutes)};
        story_.items_.push_back(entry);
    }
}

void StoryAssembler::finish() { place_gaps(std::nullopt); }

void StoryAssembler::add(const StoryRow& row) {
    if (options_.keep_row && !options_.keep_row(row))
        return;
    // Placed before the filters below, so a gap gets its position even if this row is then
    // dropped. Rows dropped by those filters are still counted as seen, unlike those keep_row
    // refused.
    place_gaps(row.timestamp);
    ++rows_seen_;
    // One set of buffers for every row: a row allocates nothing of its own.
    const StoryFields& fields = fields_;
    fields_.read(row.details);
    const StoryFacts facts = story_facts(row, fields);
    // Failures skip this whole block and stay in the story even for system accounts. The tests on
    // the row itself come before is_system(), so the account rule is not asked for rows they
    // already drop.
    if (!options_.show_system && !facts.failure) {
        if (row.category == "CRED_ACQ" || row.category == "CRED_DISP")
            return;
        if (options_.platform != Platform::Windows && facts.user == "root" &&
            value_or(fields, "Exe", {}).find("cron") != std::string_view::npos)
            return;
        if (is_system(facts.user))
            return;
    }
    const SentenceLook sentence = write_sentence(sentence_buffer_, row, fields, facts);
    std::string_view text = sentence_buffer_;
    // The usual sentence passes unchanged and is used straight from its buffer; only one that must
    // change is copied. This comes before the hide test and the merge, both of which work on the
    // final text.
    if (!safe_text_unchanged(text, STORY_SENTENCE_LIMIT)) {
        shortened_buffer_ = safe_text(text, STORY_SENTENCE_LIMIT);
        text = shortened_buffer_;
    }
    if (!options_.hidden.empty()) {
        signature_buffer_.assign(row.event_id).append(":").append(text);
        if (options_.hidden.contains(signature_buffer_))
            return;
    }

    int minutes = -1;
    const std::string& date = date_text(row.timestamp, minutes);
    auto& items = story_.items_;
    if (!items.empty()) {
        const Story::Entry& last = items.back();
        const Story::Style& style = story_.styles_[last.style];
        // A new item gets its first row id at once, so only a gap can start at the end of the row
        // ids. Without this test a row whose text and day equal the gap's would be counted onto
        // it.
        const bool last_is_gap = last.first_id == story_.ids_.size() && story_.texts_[style.event_id].empty();
        // The merged item keeps the time, event id, icon and colour of its first row; only the row
        // id is added. A dropped row leaves no trace, so repeats on either side of it still merge.
        if (!last_is_gap && story_.texts_[last.text] == text && story_.texts_[style.date] == date) {
            story_.ids_.push_back(row.id);
            return;
        }
    }
    const Story::Style style{story_.intern(date), story_.intern(row.event_id), story_.intern(sentence.color),
                             sentence.icon};
    // The offset is read before the id is pushed two lines below; the two steps belong together,
    // as an item without its id would read as a gap.
    Story::Entry entry{story_.intern(text), story_.intern_style(style), static_cast<std::uint32_t>(story_.ids_.size()),
                       static_cast<std::int16_t>(minutes)};
    items.push_back(entry);
    story_.ids_.push_back(row.id);
}

// The rows must already be in time order, since nothing here sorts them. Taking the story also
// places the gaps that start at or after the last row.
Story assemble_story(const std::vector<StoryRow>& rows, StoryOptions options) {
    StoryAssembler assembler(std::move(options));
    for (const auto& row : rows)
        assembler.add(row);
    return assembler.take_story();
}

std::string grouped_event_block(const StoryEventText& event) {
    std::string body;
    body.reserve(event.details.size() + 8);
    // "|" first, then ", ": a ", " that the first step made never arises.
    for (const char c : event.details)
        body += c == '|' ? '\n' : c;
    std::string details;
    details.reserve(body.size());
    // Only a comma followed by a blank breaks the line, and the blank goes with it: "a, b|c,d"
    // gives the lines "a", "b" and "c,d". A comma at the very end stays.
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == ',' && i + 1 < body.size() && body[i + 1] == ' ') {
            details += '\n';
            ++i;
        } else {
            details += body[i];
        }
    }
    return concat(
        {"[", event.timestamp, "] Event ID: ", event.event_id, "\n", details, "\n", std::string(40, '-'), "\n"});
}

std::string grouped_events_body(const std::vector<StoryEventText>& events, std::size_t total_count) {
    std::string out;
    // The caller may pass only the start of a large group and its full size: with 500 events and a
    // total of 1200, the last line says 700 more. The comparison below also keeps the unsigned
    // subtraction from wrapping when the total is smaller than what is shown.
    const std::size_t shown = std::min(events.size(), GROUPED_BLOCK_LIMIT);
    for (std::size_t i = 0; i < shown; ++i)
        out += grouped_event_block(events[i]);
    if (total_count > shown)
        out += "\u2026 and " + std::to_string(total_count - shown) + " more\n";
    return out;
}

}  // namespace ombrel
