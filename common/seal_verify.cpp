/*
 * Compares the store, the vault folder and the coverage ledger with the signed checkpoints and
 * gives one verdict. verify_seal() runs a Verifier whose checks share two members: checkpoints_,
 * filled by the check of the log and read by the later checks, and result_, which collects
 * findings and counts. The check of the log must therefore run before those that use its
 * checkpoints. One finding is enough for Tampered. A missing key, an empty log, an unreadable
 * store or a stop gives CannotVerify and replaces the findings gathered so far.
 */
#include "seal_verify.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "coverage_ledger.h"
#include "ombrel_db.h"
#include "platform/host_info.h"
#include "seal_leaf.h"
#include "sha256.h"

namespace ombrel {

namespace fs = std::filesystem;

std::string SealLocation::db_path() const { return (fs::path(data_root) / "ombrel_audit.db").string(); }
std::string SealLocation::vault_path() const { return (fs::path(data_root) / "Vault").string(); }
std::string SealLocation::key_copy_path() const { return (fs::path(data_root) / SEAL_PUBLIC_KEY_COPY).string(); }

std::vector<std::string> SealVerification::lines() const {
    if (verdict == SealVerdict::Intact) {
        return {"Intact: " + std::to_string(events) + " events and " + std::to_string(vault_files) +
                " vault files, sealed up to " + (closing ? closing->time : std::string("?"))};
    }
    std::vector<std::string> out;
    const std::string prefix = verdict == SealVerdict::Tampered ? "TAMPERED: " : "Could not verify: ";
    for (const auto& f : findings)
        out.push_back(prefix + f);
    return out;
}

// Three codes let a calling script tell a broken seal (1) from a check that could not be finished
// (2).
int SealVerification::exit_code() const {
    switch (verdict) {
        case SealVerdict::Intact: return 0;
        case SealVerdict::Tampered: return 1;
        case SealVerdict::CannotVerify: break;
    }
    return 2;
}

// Each result stands at the index of its path. A nullopt means that the file could not be read or
// that a stop came before its turn.
std::vector<std::optional<std::string>> hash_files(const std::vector<std::string>& paths, unsigned threads,
                                                   std::stop_token stop) {
    std::vector<std::optional<std::string>> out(paths.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // The atomic counter hands each index to one thread only, so the threads write to
        // different elements and need no lock. A stop is noticed between files, not inside one.
        for (std::size_t i = next++; i < paths.size() && !stop.stop_requested(); i = next++) {
            try {
                out[i] = sha256_file_hex(paths[i]);
            } catch (const std::exception&) {
                out[i] = std::nullopt;
            }
        }
    };
    // The calling thread takes a share of the work, so one thread fewer is started. With 8 threads
    // allowed and 3 paths, n is 3 and two are started. With no paths n is 1 and work() ends at
    // once.
    const unsigned n = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(paths.size())));
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < n; ++t)
        pool.emplace_back(work);
    work();
    return out;
}

namespace {

// One kind of finding: the first case and how many there were.
class FindingCount {
public:
    explicit FindingCount(std::string noun) : noun_(std::move(noun)) {}
    void add(std::string first) {
        // Only the first text is kept; later ones just raise the count. Two missing events, 3 and
        // 4, are reported as "event seq 3 is missing (2 events missing in all)".
        if (count_++ == 0)
            first_ = std::move(first);
    }
    void report(std::vector<std::string>& out) const {
        if (count_ == 0)
            return;
        out.push_back(count_ == 1 ? first_ : first_ + " (" + std::to_string(count_) + " " + noun_ + " in all)");
    }

private:
    std::string noun_;
    std::string first_;
    std::int64_t count_ = 0;
};

std::string read_leaves_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file reads as no leaves. That is a mismatch only if a checkpoint seals some, which
    // chain_holds() decides by the count.
    if (!in)
        return {};
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With 70 bytes the remainder is 6, so 64 bytes or two whole leaves stay.
    all.resize(all.size() - all.size() % LEAF_SIZE);  // a leaf cut short by a crash was never sealed
    return all;
}

// The sealed leaves recompute to the head of every checkpoint that seals
// them: count_of and head_of pick the chain out of a checkpoint, and a
// checkpoint that predates the chain (seals_chain false) is passed over.
bool chain_holds(std::string_view leaves, const std::vector<Checkpoint>& checkpoints,
                 std::int64_t (*count_of)(const Checkpoint&), const std::string& (*head_of)(const Checkpoint&),
                 bool (*seals_chain)(const Checkpoint&)) {
    const auto sealed = static_cast<std::int64_t>(leaves.size() / LEAF_SIZE);
    // Comparing with the last checkpoint is enough: check_checkpoint_log() lets in only counts
    // that never fall, so the slices below stay inside the leaves.
    if (!checkpoints.empty() && sealed < count_of(checkpoints.back()))
        return false;
    std::string head = chain_start();
    std::int64_t before = 0;
    for (const auto& cp : checkpoints) {
        // Skipping leaves head and before untouched, so the first checkpoint that does seal the
        // chain starts from chain_start() and leaf 0.
        if (!seals_chain(cp))
            continue;
        // Takes the leaves added since the checkpoint before. For counts 3, 3 and 5 the slices are
        // leaves 1 to 3, none, then 4 and 5, the last at offset 96 with 64 bytes. The empty slice
        // must still be hashed, since chain_next() gives a new head for it.
        head = chain_next(head, leaves.substr(static_cast<std::size_t>(before) * LEAF_SIZE,
                                              static_cast<std::size_t>(count_of(cp) - before) * LEAF_SIZE));
        if (head_of(cp) != head)
            return false;
        before = count_of(cp);
    }
    return true;
}

// Good for one run only, because findings, counts and checkpoints pile up in its members. It holds
// references to the location and the options, so both must outlive it.
class Verifier {
public:
    Verifier(const SealLocation& where, const VerifyOptions& options) : where_(where), options_(options) {}

    SealVerification run() {
        SealVerification& r = result_;
        // This key is the one signatures are checked with, so without it there is no verdict. The
        // copy in the data root is only compared with it, and its loss is a finding.
        auto key = read_key_file(seal_file(where_.seal_dir, SEAL_PUBLIC_KEY), 32);
        if (!key)
            return cannot("no public key in the seal folder " + where_.seal_dir);
        r.public_key = *key;
        const auto log = read_checkpoint_log(where_.seal_dir);
        // A missing log and one without a complete line both come back empty. A log with an
        // unreadable line does not, and goes on to be reported as a finding.
        if (log.empty())
            return cannot("nothing has been sealed yet (no checkpoint in " + where_.seal_dir + ")");
        try {
            Connection c(where_.db_path(), OpenMode::ReadOnly);
            c.interrupt_on(options_.stop);
            check_key_copy();
            // Must come before the checks below, which measure the store and the vault against the
            // checkpoints it accepts.
            check_checkpoint_log(log);
            check_store_checkpoints(c);
            check_events(c);
            check_vault(c);
            check_ledger(c);
        } catch (const DbError& e) {
            return cannot(std::string("the store cannot be read: ") + e.what());
        }
        // Must be asked before the verdict: after a stop, hash_files() leaves files without a
        // hash, and check_vault() has noted them as changed. cannot() throws those findings away.
        if (options_.stop.stop_requested())
            return cannot("stopped");
        r.verdict = r.findings.empty() ? SealVerdict::Intact : SealVerdict::Tampered;
        return r;
    }

private:
    // Replaces the findings instead of adding to them, so an unfinished check shows only the
    // reason it ended. Counts and the public key already set stay in the result.
    SealVerification cannot(std::string why) {
        result_.verdict = SealVerdict::CannotVerify;
        result_.findings = {std::move(why)};
        return result_;
    }
    void finding(std::string text) { result_.findings.push_back(std::move(text)); }

    void check_key_copy() {
        const auto copy = read_key_file(where_.key_copy_path(), 32);
        if (!copy)
            finding("the public key copy in the data root is missing or unreadable");
        else if (*copy != result_.public_key)
            finding("the public key copy in the data root differs from the seal's public key");
    }

    // Every line signed, numbered 1, 2, 3, ... and linked to the one before.
    void check_checkpoint_log(const std::vector<std::optional<Checkpoint>>& log) {
        // The first checkpoint has none before it and must name 32 zero bytes as its prev.
        std::string prev = chain_start();
        std::int64_t events = 0, vault = 0, ledger = 0;
        int version = 1;
        for (std::size_t i = 0; i < log.size(); ++i) {
            const std::int64_t n = static_cast<std::int64_t>(i) + 1;
            const auto& cp = log[i];
            const std::string where = "checkpoint " + std::to_string(n) + " of the checkpoint log";
            // The first fault ends the check. checkpoints_ then holds only the lines accepted
            // before it, possibly none, which is why the later checks ask whether it is empty.
            if (!cp)
                return finding(where + " is not a checkpoint line");
            if (!signature_holds(*cp, result_.public_key))
                return finding(where + ": its signature does not hold");
            // Counts may stand still but not fall: 5 events after 5 is accepted, 4 after 5 is not.
            // The version may go from 1 to 2 but not back, so no ledger count can vanish behind an
            // older form of line.
            if (cp->number != n || cp->prev != prev || cp->events < events || cp->vault_entries < vault ||
                cp->ledger_rows < ledger || cp->version < version)
                return finding(where + " does not follow the checkpoint before it");
            // The link is a hash of the whole line with its signature, so a change to any part of
            // this checkpoint breaks the prev of the next.
            prev = checkpoint_link(*cp);
            events = cp->events;
            vault = cp->vault_entries;
            ledger = cp->ledger_rows;
            version = cp->version;
            checkpoints_.push_back(*cp);
        }
        // Reached only when every line was accepted. run() has turned away an empty log, so
        // front() and back() exist.
        result_.opening = checkpoints_.front();
        result_.closing = checkpoints_.back();
    }

    // The store keeps a copy of every checkpoint; the newest may be ahead of
    // the log when the collector stopped between the two writes.
    void check_store_checkpoints(Connection& c) {
        if (checkpoints_.empty())
            return;
        std::map<std::int64_t, std::optional<Checkpoint>> stored;
        for (auto& s : read_store_checkpoints(c))
            stored[s.number] = std::move(s.checkpoint);
        FindingCount missing("checkpoints missing");
        for (const auto& cp : checkpoints_) {
            const auto it = stored.find(cp.number);
            // The comparison covers all fields, the signature included. A lost row, an unreadable
            // one and a differing one give the same finding.
            if (it == stored.end() || !it->second || !(*it->second == cp))
                missing.add("checkpoint " + std::to_string(cp.number) + " is missing from the store or differs");
        }
        missing.report(result_.findings);
        for (const auto& [number, cp] : stored) {
            if (number <= checkpoints_.back().number)
                continue;
            const bool pending = number == checkpoints_.back().number + 1 && cp && cp->number == number &&
                                 cp->prev == checkpoint_link(checkpoints_.back()) &&
                                 signature_holds(*cp, result_.public_key);
            if (!pending) {
                finding("checkpoint row " + std::to_string(number) + " of the store is not in the checkpoint log");
                // The map runs in rising order, so the lowest such row is named and the rest are
                // not listed.
                break;
            }
        }
    }

    // The sealed leaves recompute to each checkpoint's head, and every row
    // recomputes to its sealed leaf.
    void check_events(Connection& c) {
        const std::string leaves = read_leaves_file(seal_file(where_.seal_dir, SEAL_EVENT_LEAVES));
        const std::int64_t sealed = static_cast<std::int64_t>(leaves.size() / LEAF_SIZE);
        // Two limits are in use: sealed counts the leaves in the file, signed_through only those
        // that the last accepted checkpoint covers. The file may be ahead of the checkpoint.
        const std::int64_t signed_through = checkpoints_.empty() ? 0 : checkpoints_.back().events;
        if (!chain_holds(
                leaves, checkpoints_, [](const Checkpoint& cp) { return cp.events; },
                [](const Checkpoint& cp) -> const std::string& { return cp.event_head; },
                [](const Checkpoint&) { return true; }))
            finding("the seal's record of event leaves does not match the signed checkpoints");

        FindingCount unnumbered("rows without seq"), missing("events missing"), changed("events changed");
        // The order lets one pass find everything: SQLite puts rows without seq first, gaps show
        // as jumps, and rows sharing a seq stand side by side.
        Statement st(c.handle(),
                     "SELECT id, seq, event_id, timestamp, source, category, details, hash, leaf FROM audit_events "
                     "ORDER BY seq, id");
        std::int64_t expected = 1;
        while (st.step()) {
            ++result_.events;
            const std::int64_t id = st.column_int(0);
            // Read as optional text first, which keeps a NULL apart from a stored 0.
            const auto seq_text = st.column_text(1);
            if (!seq_text) {
                unnumbered.add("event row id " + std::to_string(id) + " has no seq: the collector did not store it");
                continue;
            }
            const std::int64_t seq = st.column_int(1);
            // After seq 1 and 2 a row with seq 5 finds expected at 3, so 3 and 4 are noted as
            // missing and expected stops at 5.
            for (; expected < seq; ++expected)
                missing.add("event seq " + std::to_string(expected) + " is missing");
            // As expected starts at 1, this also catches a seq of 0 or less, which would give a
            // negative offset into the leaves below. expected stays as it is, so the next row is
            // judged as usual.
            if (seq < expected) {  // a second row with a seq already seen
                changed.add("event seq " + std::to_string(seq) + " has been changed");
                continue;
            }
            EventRecord row;
            row.event_id = st.column_text(2);
            row.timestamp = st.column_text(3);
            row.source = st.column_text(4);
            row.category = st.column_text(5);
            row.details = st.column_text(6);
            row.hash = st.column_text(7);
            const std::string leaf = event_leaf(id, seq, row);
            // The leaf of seq n starts at (n - 1) * 32, so seq 3 is compared at offset 64. A row
            // past the leaves file is compared with the hex in its own leaf column, and a NULL
            // there never matches.
            const bool matches =
                seq <= sealed ? leaves.compare(static_cast<std::size_t>(seq - 1) * LEAF_SIZE, LEAF_SIZE, leaf) == 0
                              : st.column_text(8) == to_hex(leaf);
            if (!matches)
                changed.add("event seq " + std::to_string(seq) + " has been changed");
            expected = seq + 1;
        }
        unnumbered.report(result_.findings);
        missing.report(result_.findings);
        changed.report(result_.findings);
        // Rows lost at the end leave no jump for the loop to see. Signed through 10 with a last
        // row of seq 8, expected is 9 and the finding names seq 8; an empty store gives seq 0.
        if (expected - 1 < signed_through)
            finding("events after seq " + std::to_string(expected - 1) + " are missing: the store is older than " +
                    "the checkpoint log or its last rows were deleted (sealed through seq " +
                    std::to_string(signed_through) + ")");
    }

    // Checks the vault in three steps: the list of entries against the signed heads, the folder
    // against the list by name and then by hash, and the store's hash rows against the list.
    void check_vault(Connection& c) {
        const auto entries = read_vault_entries(where_.seal_dir);
        const std::int64_t signed_through = checkpoints_.empty() ? 0 : checkpoints_.back().vault_entries;
        std::string head = chain_start();
        std::size_t next_cp = 0;
        bool holds = static_cast<std::int64_t>(entries.size()) >= signed_through;
        // Compares each checkpoint sealed at this count with the running head. The vault head
        // moves only when an entry is added, so several checkpoints with the same count must carry
        // the same head, unlike those of the event chain.
        auto pass_checkpoints = [&](std::int64_t count) {
            while (next_cp < checkpoints_.size() && checkpoints_[next_cp].vault_entries == count) {
                if (checkpoints_[next_cp].vault_head != head)
                    holds = false;
                ++next_cp;
            }
        };
        // Checkpoints made before the first vault file must carry the starting head. Without this
        // call next_cp would stay on such a checkpoint and no later one would be compared.
        pass_checkpoints(0);
        std::map<std::string, std::string> sealed;  // name -> hash
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(entries.size()); ++i) {
            const auto& e = entries[static_cast<std::size_t>(i)];
            // Entries past the last checkpoint have no signed head to meet yet, so they stay out
            // of the chain, but their files are still compared below.
            if (i < signed_through) {
                head = chain_next(head, vault_file_leaf(e.name, e.sha256));
                pass_checkpoints(i + 1);
            }
            // An unreadable line has taken its place in the chain but names no file. If a name
            // occurs twice, the later hash counts, so vault_files is the number of names and not
            // of lines.
            if (!e.name.empty())
                sealed[e.name] = e.sha256;
        }
        if (!holds)
            finding("the seal's record of vault files does not match the signed checkpoints");
        for (const auto& [name, hash] : sealed)
            result_.vault.push_back({name, hash});
        result_.vault_files = static_cast<std::int64_t>(sealed.size());

        std::set<std::string> present;
        std::error_code ec;
        for (fs::directory_iterator it(where_.vault_path(), ec), end; !ec && it != end; it.increment(ec))
            present.insert(it->path().filename().string());
        FindingCount planted("files not in the seal"), missing("files missing"), changed("files changed");
        for (const auto& name : present)
            if (!sealed.count(name))
                planted.add("vault file " + name + " is not in the seal");
        // names and paths grow together, so a hash at index i belongs to names[i].
        std::vector<std::string> names, paths;
        for (const auto& [name, hash] : sealed) {
            if (!present.count(name)) {
                missing.add("vault file " + name + " is missing");
                continue;
            }
            names.push_back(name);
            paths.push_back((fs::path(where_.vault_path()) / name).string());
        }
        // A setting of 0 means choose by the machine, within 1 to 8: with 12 usable processors, 8
        // threads.
        const unsigned threads =
            options_.hash_threads != 0 ? options_.hash_threads : std::clamp(usable_cpu_count(), 1u, 8u);
        const auto hashes = hash_files(paths, threads, options_.stop);
        // A file that could not be read has no hash, which differs from any sealed one, so it
        // counts as changed.
        for (std::size_t i = 0; i < names.size(); ++i)
            if (hashes[i] != sealed[names[i]])
                changed.add("vault file " + names[i] + " has been changed");
        planted.report(result_.findings);
        missing.report(result_.findings);
        changed.report(result_.findings);

        // The store's hash rows must agree with the seal.
        FindingCount rows("hash rows differing");
        Statement st(c.handle(), "SELECT check_name, details FROM system_health WHERE check_name LIKE 'Vault: %'");
        while (st.step()) {
            // "Vault: " is 7 characters long, and the LIKE pattern lets in only names at least
            // that long, so substr(7) cannot throw. "Vault: a.bin" gives "a.bin".
            const std::string name = st.column_text(0).value_or("").substr(7);
            const auto it = sealed.find(name);
            // Only rows that name a sealed file are compared; planted files were reported above.
            if (it != sealed.end() && st.column_text(1) != "Hash: " + it->second)
                rows.add("the store's hash row of vault file " + name + " differs from the seal");
        }
        rows.report(result_.findings);
    }

    // Like the events: the sealed ledger leaves recompute to the checkpoints,
    // every numbered row to its leaf, and every closed row is numbered.
    void check_ledger(Connection& c) {
        const std::string leaves = read_leaves_file(seal_file(where_.seal_dir, SEAL_LEDGER_LEAVES));
        const std::int64_t sealed = static_cast<std::int64_t>(leaves.size() / LEAF_SIZE);
        const std::int64_t signed_through = checkpoints_.empty() ? 0 : checkpoints_.back().ledger_rows;
        // Version 1 checkpoints are passed over here: they have no ledger head, and their default
        // of zeros would not match even an empty step of the chain.
        if (!chain_holds(
                leaves, checkpoints_, [](const Checkpoint& cp) { return cp.ledger_rows; },
                [](const Checkpoint& cp) -> const std::string& { return cp.ledger_head; },
                [](const Checkpoint& cp) { return cp.version >= 2; }))
            finding("the seal's record of ledger leaves does not match the signed checkpoints");

        FindingCount unnumbered("closed rows without seq"), missing("ledger rows missing"),
            changed("ledger rows changed");
        std::int64_t expected = 1;
        // Rows of a store no collector has opened since the ledger was sealed
        // carry no seq yet, and none of them is sealed.
        const bool numbered = ledger_rows_numbered(c);
        for_each_ledger_row(c, [&](const StoredLedgerRow& row) {
            ++result_.ledger_rows;
            // An open row may lack a seq, since rows are sealed once closed. It still counts in
            // ledger_rows but takes no part in the numbering.
            if (!row.seq) {
                if (!row.entry.open && numbered)
                    unnumbered.add("ledger row id " + std::to_string(row.id) +
                                   " is closed but has no seq: the collector did not store it");
                return;
            }
            const std::int64_t seq = *row.seq;
            for (; expected < seq; ++expected)
                missing.add("ledger row seq " + std::to_string(expected) + " is missing");
            // The max keeps expected from falling back when a seq comes twice, which would report
            // the numbers after it as missing.
            expected = std::max(expected, seq + 1);
            const std::string leaf = ledger_leaf(row.id, seq, row.entry);
            const bool matches =
                seq <= sealed ? leaves.compare(static_cast<std::size_t>(seq - 1) * LEAF_SIZE, LEAF_SIZE, leaf) == 0
                              : row.leaf == to_hex(leaf);
            // A sealed row is closed for good: one opened again was changed.
            if (!matches || row.entry.open)
                changed.add("ledger row seq " + std::to_string(seq) + " has been changed");
        });
        unnumbered.report(result_.findings);
        missing.report(result_.findings);
        changed.report(result_.findings);
        // As with the events, rows cut off at the end show only against the signed count.
        if (expected - 1 < signed_through)
            finding("ledger rows after seq " + std::to_string(expected - 1) +
                    " are missing: the store is older than the checkpoint log or its last rows were deleted " +
                    "(sealed through seq " + std::to_string(signed_through) + ")");
    }

    const SealLocation& where_;
    const VerifyOptions& options_;
    SealVerification result_;
    std::vector<Checkpoint> checkpoints_;
};

}  // namespace

// The store is opened read-only. The Verifier lives only for this statement, so the references it
// keeps to both arguments stay valid throughout.
SealVerification verify_seal(const SealLocation& where, const VerifyOptions& options) {
    return Verifier(where, options).run();
}

}  // namespace ombrel
