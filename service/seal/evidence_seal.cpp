#include "evidence_seal.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "check_names.h"
#include "coverage_ledger.h"
#include "logging.h"
#include "ombrel_db.h"
#include "seal_leaf.h"
#include "sha256.h"
#include "time_format.h"

namespace ombrel {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t READ_BATCH = 20000;
constexpr auto CHECKPOINT_AT_LEAST_EVERY = std::chrono::hours(24);

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string key_hex_line(const std::string& raw) { return to_hex(raw) + "\n"; }

std::string seal_path(const ServiceConfig& c, const char* name) { return seal_file(c.seal_dir, name); }

// The sealed leaves of one file; a leaf cut short by a crash is cut off.
std::string read_whole_leaves(const std::string& path) {
    std::string leaves = read_all(path);
    if (leaves.size() % LEAF_SIZE != 0) {
        leaves.resize(leaves.size() - leaves.size() % LEAF_SIZE);
        truncate_seal_file(path, leaves.size());
    }
    return leaves;
}

std::string last_leaf_of(const std::string& leaves) {
    return leaves.size() < LEAF_SIZE ? std::string() : leaves.substr(leaves.size() - LEAF_SIZE);
}

// The numbered leaves after `count`, as long as they follow on without a
// gap: what they add and, at the first that does not, what is wrong.
struct NumberedLeaves {
    std::string batch;
    std::int64_t count = 0;
    std::optional<std::string> finding;
};
// Where one kind of sealed leaves stands: how many, those after the last
// checkpoint, the last one.
struct LeafTally {
    std::int64_t& count;
    std::string& pending;
    std::string& last;
};

using NumberedRows = std::vector<std::pair<std::int64_t, std::optional<std::string>>>;

NumberedLeaves take_numbered(const NumberedRows& rows, std::int64_t count, const std::string& noun) {
    NumberedLeaves out;
    out.count = count;
    out.batch.reserve(rows.size() * LEAF_SIZE);
    for (const auto& [seq, hex] : rows) {
        if (seq != out.count + 1) {
            out.finding = noun + " seq " + std::to_string(out.count + 1) + " is missing";
            break;
        }
        auto leaf = hex ? from_hex(*hex) : std::nullopt;
        if (!leaf || leaf->size() != LEAF_SIZE) {
            out.finding = noun + " seq " + std::to_string(seq) + " has no leaf";
            break;
        }
        out.batch += *leaf;
        ++out.count;
    }
    return out;
}

// Appends the leaves of the rows `read` gives after a count, a batch at a
// time, to the seal file at path, for as long as they follow on.
std::optional<std::string> append_numbered(const std::string& path, const std::string& noun, LeafTally tally,
                                           const std::function<NumberedRows(std::int64_t)>& read) {
    for (;;) {
        const auto rows = read(tally.count);
        if (rows.empty())
            return std::nullopt;
        auto taken = take_numbered(rows, tally.count, noun);
        if (!taken.batch.empty()) {
            append_seal_file(path, taken.batch);
            tally.pending += taken.batch;
            tally.last = last_leaf_of(taken.batch);
            tally.count = taken.count;
        }
        if (taken.finding)
            return taken.finding;
        if (rows.size() < READ_BATCH)
            return std::nullopt;
    }
}

}  // namespace

EvidenceSeal::EvidenceSeal(ServiceConfig config, std::shared_ptr<Clock> clock, std::shared_ptr<CheckpointAnchor> anchor)
    : config_(std::move(config)), clock_(std::move(clock)), anchor_(std::move(anchor)) {}

void EvidenceSeal::load_or_make_key(bool sealed_before) {
    const std::string key_path = (fs::path(config_.seal_dir) / SEAL_PRIVATE_DIR / SEAL_SIGNING_KEY).string();
    if (auto secret = read_key_file(key_path, 64)) {
        key_ = signing_key_from_secret(*secret);
        if (!key_)
            throw SealError("the seal's signing key is damaged: " + key_path);
        return;
    }
    // A new key only for a seal that never signed: a lost key is a finding.
    if (sealed_before)
        throw SealError("the seal's signing key is missing: " + key_path);
    key_ = make_signing_key();
    write_seal_file(key_path, key_hex_line(key_->secret), FileAccess::OwnerOnly);
    write_seal_file(seal_path(config_, SEAL_PUBLIC_KEY), key_hex_line(key_->public_key), FileAccess::Everyone);
    write_seal_file((fs::path(config_.data_dir) / SEAL_PUBLIC_KEY_COPY).string(), key_hex_line(key_->public_key),
                    FileAccess::Everyone);
    log_info("Evidence seal: made a signing key, fingerprint " + key_fingerprint(key_->public_key));
}

std::optional<std::string> EvidenceSeal::open() {
    if (opened_)
        return std::nullopt;
    make_seal_folder(config_.seal_dir);
    const std::string log_path = seal_path(config_, SEAL_CHECKPOINTS);
    // A line the last run could not finish is cut off.
    const std::string log_text = read_all(log_path);
    if (!log_text.empty() && log_text.back() != '\n')
        truncate_seal_file(log_path, log_text.rfind('\n') == std::string::npos ? 0 : log_text.rfind('\n') + 1);
    const auto log = read_checkpoint_log(config_.seal_dir);
    load_or_make_key(!log.empty());
    if (!log.empty()) {
        if (!log.back())
            return "the last line of the checkpoint log is no checkpoint";
        last_ = *log.back();
    }

    const std::string leaves = read_whole_leaves(seal_path(config_, SEAL_EVENT_LEAVES));
    events_ = static_cast<std::int64_t>(leaves.size() / LEAF_SIZE);
    last_leaf_ = last_leaf_of(leaves);
    if (last_ && events_ < last_->events)
        return "the seal's record of event leaves is shorter than its last checkpoint";
    const std::string ledger_leaves = read_whole_leaves(seal_path(config_, SEAL_LEDGER_LEAVES));
    ledger_rows_ = static_cast<std::int64_t>(ledger_leaves.size() / LEAF_SIZE);
    last_ledger_leaf_ = last_leaf_of(ledger_leaves);
    if (last_ && ledger_rows_ < last_->ledger_rows)
        return "the seal's record of ledger leaves is shorter than its last checkpoint";

    Connection c(config_.db_path);
    ensure_checkpoint_table(c);
    if (!last_)
        seal_existing_vault_rows(c);
    repair_checkpoint_log(c);
    // The chain head is the last checkpoint's; the leaves after it wait for the next.
    event_head_ = last_ ? last_->event_head : chain_start();
    pending_ = leaves.substr(last_ ? static_cast<std::size_t>(last_->events) * LEAF_SIZE : 0);
    ledger_head_ = last_ ? last_->ledger_head : chain_start();
    ledger_pending_ = ledger_leaves.substr(last_ ? static_cast<std::size_t>(last_->ledger_rows) * LEAF_SIZE : 0);
    vault_entries_ = 0;
    vault_head_ = chain_start();
    opened_ = true;
    return std::nullopt;
}

// A store made before sealing: its vault rows are taken as they stand.
void EvidenceSeal::seal_existing_vault_rows(Connection& c) {
    if (!read_vault_entries(config_.seal_dir).empty())
        return;
    Statement st(c.handle(),
                 "SELECT check_name, details FROM system_health WHERE check_name LIKE 'Vault: %' "
                 "ORDER BY last_checked, check_name");
    while (st.step()) {
        const std::string details = st.column_text(1).value_or("");
        if (details.rfind("Hash: ", 0) != 0)
            continue;
        append_vault_entry(config_.seal_dir, {st.column_text(0).value_or("").substr(7), details.substr(6)});
    }
}

// The store's copy is written first: a checkpoint there that the log lacks is
// one the last run signed but could not append.
void EvidenceSeal::repair_checkpoint_log(Connection& c) {
    const std::int64_t next = last_ ? last_->number + 1 : 1;
    for (const auto& stored : read_store_checkpoints(c)) {
        if (stored.number != next || !stored.checkpoint)
            continue;
        const Checkpoint& cp = *stored.checkpoint;
        const std::string prev = last_ ? checkpoint_link(*last_) : chain_start();
        if (cp.prev != prev || !signature_holds(cp, key_->public_key))
            continue;
        append_seal_file(seal_path(config_, SEAL_CHECKPOINTS), cp.line() + "\n");
        last_ = cp;
    }
}

// The leaves the store wrote with the events are taken as they are: a row
// changed before this step no longer matches its leaf, which the verifier
// reports.
std::optional<std::string> EvidenceSeal::seal_new_events(Connection& c) {
    // What this process stored since the last cycle, when it follows on.
    const auto [first, committed] = take_committed_leaves(config_.db_path);
    if (!committed.empty() && first <= events_ + 1 &&
        first + static_cast<std::int64_t>(committed.size() / LEAF_SIZE) > events_ + 1) {
        const std::string fresh = committed.substr(static_cast<std::size_t>(events_ + 1 - first) * LEAF_SIZE);
        append_seal_file(seal_path(config_, SEAL_EVENT_LEAVES), fresh);
        pending_ += fresh;
        last_leaf_ = fresh.substr(fresh.size() - LEAF_SIZE);
        events_ += static_cast<std::int64_t>(fresh.size() / LEAF_SIZE);
    }
    return append_numbered(seal_path(config_, SEAL_EVENT_LEAVES), "event", {events_, pending_, last_leaf_},
                           [&](std::int64_t after) { return read_event_leaves_after_seq(c, after, READ_BATCH); });
}

// The ledger rows closed since: their leaves as the store wrote them when
// each row closed.
std::optional<std::string> EvidenceSeal::seal_new_ledger_rows(Connection& c) {
    return append_numbered(seal_path(config_, SEAL_LEDGER_LEAVES), "ledger row",
                           {ledger_rows_, ledger_pending_, last_ledger_leaf_},
                           [&](std::int64_t after) { return read_ledger_leaves_after_seq(c, after, READ_BATCH); });
}

// The rotation appends each vault file it saves to the seal folder; the
// chain takes in what is new.
void EvidenceSeal::take_vault_entries() {
    const auto entries = read_vault_entries(config_.seal_dir);
    for (auto i = static_cast<std::size_t>(vault_entries_); i < entries.size(); ++i)
        vault_head_ = chain_next(vault_head_, vault_file_leaf(entries[i].name, entries[i].sha256));
    vault_entries_ = static_cast<std::int64_t>(entries.size());
}

// The cheap part of verification, every cycle: the last sealed event still
// stands as sealed, the store keeps every checkpoint, the key copy is the
// key, and the vault holds exactly the sealed files.
std::optional<std::string> EvidenceSeal::check_tail(Connection& c) {
    if (events_ > 0) {
        const auto rows = read_events_after_seq(c, events_ - 1, 1);
        if (rows.empty() || *rows.front().seq != events_)
            return "events after seq " + std::to_string(events_ - 1) + " are missing from the store";
        if (event_leaf(rows.front().id, events_, rows.front().record) != last_leaf_)
            return "event seq " + std::to_string(events_) + " has been changed";
    }
    if (ledger_rows_ > 0) {
        const auto row = ledger_row_at_seq(c, ledger_rows_);
        if (!row)
            return "ledger rows after seq " + std::to_string(ledger_rows_ - 1) + " are missing from the store";
        if (row->entry.open || ledger_leaf(row->id, ledger_rows_, row->entry) != last_ledger_leaf_)
            return "ledger row seq " + std::to_string(ledger_rows_) + " has been changed";
    }
    if (last_) {
        Statement st(c.handle(), "SELECT count(*), coalesce(max(number), 0) FROM seal_checkpoints");
        if (!st.step() || st.column_int(0) < last_->number || st.column_int(1) < last_->number)
            return "checkpoint rows are missing from the store";
    }
    const auto copy = read_key_file((fs::path(config_.data_dir) / SEAL_PUBLIC_KEY_COPY).string(), 32);
    if (copy != key_->public_key)
        return "the public key copy in the data root is missing or differs";
    std::set<std::string> sealed;
    for (const auto& e : read_vault_entries(config_.seal_dir))
        sealed.insert(e.name);
    std::error_code ec;
    std::size_t present = 0;
    for (fs::directory_iterator it(config_.vault_path, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!sealed.count(name))
            return "vault file " + name + " is not in the seal";
        ++present;
    }
    if (!ec && present < sealed.size())
        return "a sealed vault file is missing";
    return std::nullopt;
}

void EvidenceSeal::checkpoint_if_due(Connection& c) {
    const TimePoint now = clock_->now();
    const bool news =
        !last_ || events_ > last_->events || vault_entries_ > last_->vault_entries || ledger_rows_ > last_->ledger_rows;
    const bool due = !last_made_ || now - *last_made_ >= CHECKPOINT_AT_LEAST_EVERY;
    if (!news && !due)
        return;
    Checkpoint cp;
    cp.number = last_ ? last_->number + 1 : 1;
    cp.events = events_;
    cp.event_head = chain_next(event_head_, pending_);
    cp.vault_entries = vault_entries_;
    cp.vault_head = vault_head_;
    cp.ledger_rows = ledger_rows_;
    cp.ledger_head = chain_next(ledger_head_, ledger_pending_);
    cp.time = format_local_datetime(now);
    cp.prev = last_ ? checkpoint_link(*last_) : chain_start();
    sign_checkpoint(cp, *key_);
    store_checkpoint(c, cp);
    append_seal_file(seal_path(config_, SEAL_CHECKPOINTS), cp.line() + "\n");
    last_ = cp;
    last_made_ = now;
    event_head_ = cp.event_head;
    pending_.clear();
    ledger_head_ = cp.ledger_head;
    ledger_pending_.clear();
    try {
        anchor_->send(cp.line());
    } catch (const std::exception& e) {
        log_warning(std::string("Evidence seal: the checkpoint did not reach the system log: ") + e.what());
    }
}

void EvidenceSeal::report(const std::optional<std::string>& finding) {
    if (finding != last_finding_ && finding)
        log_error("Evidence seal: " + *finding);
    last_finding_ = finding;
    if (finding) {
        update_health_check(config_.db_path, CHECK_EVIDENCE_SEAL, STATUS_FAIL, "TAMPERED: " + *finding, clock_->now());
        return;
    }
    const std::string sealed = last_ ? last_->time : std::string("never");
    update_health_check(config_.db_path, CHECK_EVIDENCE_SEAL, STATUS_PASS,
                        "Intact through event " + std::to_string(events_) + " (sealed " + sealed + ")", clock_->now());
}

void EvidenceSeal::seal_evidence() {
    if (config_.seal_dir.empty())
        return;
    std::optional<std::string> finding;
    try {
        finding = open();
        if (opened_) {
            Connection c(config_.db_path);
            finding = seal_new_events(c);
            if (auto ledger = seal_new_ledger_rows(c); !finding)
                finding = ledger;
            take_vault_entries();
            if (!finding)
                finding = check_tail(c);
            checkpoint_if_due(c);
        }
    } catch (const std::exception& e) {
        log_error(std::string("Error sealing the evidence: ") + e.what());
        // The seal could not run: the store may be full or locked; the next
        // cycle tries again from what is on disk.
        opened_ = false;
        return;
    }
    try {
        report(finding);
    } catch (const std::exception& e) {
        log_error(std::string("Error writing the evidence seal's health row: ") + e.what());
    }
}

}  // namespace ombrel
