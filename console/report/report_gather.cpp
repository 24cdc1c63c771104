/*
 * Collects what the report is built from, in two ways. gather_facts fills one ReportFacts with
 * everything stated once, such as the host, the accounts, the vault files and the ledger coverage.
 * StoreRowSource reads the event rows of the print, media and story sections and passes them to a
 * callback; its sections share one time window, one row count and one memory of looked-up
 * accounts. Details the report can do without, such as the logo or an account name, come back
 * empty when their lookup throws, while a stopped integrity check throws ReportCancelled.
 */
#include "report/report_gather.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "core/event_query.h"
#include "core/event_rows.h"
#include "core/manual_review_record.h"
#include "core/vault_integrity.h"
#include "event_vocabulary.h"
#include "ombrel_config.h"
#include "platform/host_info.h"
#include "report/report_rules.h"
#include "text_util.h"
#include "utf8_path.h"

namespace ombrel {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t PROGRESS_EVERY = 5000;

// An absent text becomes an empty view. The view points into the optional's own string, so it is
// valid only as long as the row it came from; a callback that keeps the text must copy it.
std::string_view view(const std::optional<std::string>& text) {
    return text ? std::string_view(*text) : std::string_view();
}

}  // namespace

IntegrityCheck default_integrity_check() {
    // Digests of unchanged files are not read twice within one console.
    auto cache = std::make_shared<DigestCache>();
    // The cache is captured as a shared pointer, so copies of the returned function use the same
    // digests and the cache lives as long as the last copy. A second call of
    // default_integrity_check starts with an empty one.
    return [cache](const std::string& vault_path, const std::vector<std::string>& names,
                   const std::vector<HealthCheckRow>& health, const std::stop_token& stop) {
        std::atomic<bool> cancel{false};
        // Carries the stop request over to the flag that verify_vault takes. If the stop was
        // requested before this line, the callback runs at once and the check starts out
        // cancelled. cancel is declared first so that it outlives the callback that writes to it.
        std::stop_callback on_stop(stop, [&] { cancel = true; });
        const auto results = verify_vault(vault_path, names, recorded_vault_hashes(health), *cache, &cancel);
        // Results of a cancelled run may be incomplete, so they are dropped here and not turned
        // into verdicts.
        if (stop.stop_requested())
            throw ReportCancelled();
        std::vector<std::string> verdicts;
        for (const auto& r : results)
            verdicts.push_back(integrity_text(r.verdict));
        return verdicts;
    };
}

// Gives an empty string whenever there is no logo to show: not loaded, neither image readable, or
// an exception on the way. The second image is tried only when the first does not exist.
std::string report_logo_base64(bool logo_loaded, const std::vector<std::string>& resource_folders) {
    if (!logo_loaded)
        return {};
    try {
        std::string path = get_resource_path("ombrelapplogo.png", resource_folders);
        std::error_code ec;
        if (!fs::exists(utf8_path(path), ec))
            path = get_resource_path("ombrelauditicon.png", resource_folders);
        std::ifstream file(utf8_path(path), std::ios::binary);
        if (!file)
            return {};
        const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        // A read that broke off would leave a damaged image, so it counts as no logo.
        if (file.bad())
            return {};
        return base64_encode(bytes);
    } catch (const std::exception&) {
        return {};
    }
}

// Keeps two outcomes apart: an empty list means there is nothing in the vault, while nullopt means
// the listing failed and its contents are unknown. Names come in the order the system gives them,
// and subfolders are listed like files.
std::optional<std::vector<std::string>> list_vault_names(const std::string& vault_path) {
    std::error_code ec;
    if (!fs::exists(utf8_path(vault_path), ec))
        return std::vector<std::string>{};
    std::vector<std::string> names;
    fs::directory_iterator it(utf8_path(vault_path), ec);
    if (ec)
        return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return std::nullopt;
        names.push_back(path_utf8(it->path().filename()));
    }
    // A failed increment turns the iterator into the end iterator, so the loop finishes as if the
    // folder were complete. This check keeps such a partial list from being returned.
    if (ec)
        return std::nullopt;
    return names;
}

// On POSIX the login name goes before the account of the process's user id, the reverse of
// process_account_name. If the login name is anna and the process runs as root, the auditor
// defaults to anna while the report's account is root.
std::string default_auditor_name(const AccountSource& accounts) {
    try {
        if (accounts.platform == Platform::Windows)
            return accounts.windows ? accounts.windows->current_user().value_or("") : "";
        if (!accounts.posix)
            return {};
        if (auto login = accounts.posix->login_name(); login && !login->empty())
            return *login;
        if (const auto user = accounts.posix->find_user(accounts.posix->process_uid()))
            return user->name;
    } catch (const std::exception&) {
        // No name known: the line stays empty.
    }
    return {};
}

// The account the process really runs under comes first here; the login name only fills in when
// the user id has no entry.
std::string process_account_name(const AccountSource& accounts) {
    try {
        if (accounts.platform == Platform::Windows)
            return accounts.windows ? accounts.windows->current_user().value_or("") : "";
        if (!accounts.posix)
            return {};
        if (const auto user = accounts.posix->find_user(accounts.posix->process_uid()))
            return user->name;
        return accounts.posix->login_name().value_or("");
    } catch (const std::exception&) {
        return {};
    }
}

// Asks for the zone at the start, the end and the moment of generation, since summer time may
// begin or end between them. A scope from winter into summer time gives two zones joined by "; ";
// equal ones are listed once.
std::string times_sentence(const DateRange& scope, LocalDateTime generated) {
    std::vector<std::string> zones;
    for (const LocalDateTime t : {scope.start, scope.end, generated}) {
        // The local reading back to a moment, the zone's rules deciding
        // whether summer time applies.
        const auto days = std::chrono::floor<std::chrono::days>(t);
        const std::chrono::year_month_day ymd{days};
        const std::chrono::hh_mm_ss hms{std::chrono::floor<std::chrono::seconds>(t - days)};
        std::tm tm{};
        // std::tm counts years from 1900 and months from 0, so 2024-03-31 is stored as 124, 2 and
        // 31.
        tm.tm_year = static_cast<int>(ymd.year()) - 1900;
        tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
        tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
        tm.tm_hour = static_cast<int>(hms.hours().count());
        tm.tm_min = static_cast<int>(hms.minutes().count());
        tm.tm_sec = static_cast<int>(hms.seconds().count());
        tm.tm_isdst = -1;
        const std::time_t moment = std::mktime(&tm);
        // A reading that mktime cannot convert adds no zone. If none converts, the sentence says
        // only that times are local.
        if (moment == static_cast<std::time_t>(-1))
            continue;
        const std::string zone = time_zone_at(moment);
        if (std::find(zones.begin(), zones.end(), zone) == zones.end())
            zones.push_back(zone);
    }
    return zones.empty() ? "Times are local." : "Times are local (" + join(zones, "; ") + ")";
}

ReportFacts gather_facts(const ReportRequest& request, const std::vector<HealthCheckRow>& health,
                         const IntegrityCheck& integrity, const std::stop_token& stop) {
    ReportFacts facts;
    facts.generated = format_datetime(request.generated);
    facts.scope_start = format_date(request.scope.start);
    facts.scope_end = format_date(request.scope.end);
    facts.auditor = request.auditor;
    facts.auditor_notes = request.auditor_notes;
    facts.manual_notes = manual_notes_text(ManualReviewRecord(request.db_path).load().notes);
    facts.tamper_checked = request.tamper_checked;
    facts.media_checked = request.media_checked;
    facts.logo_base64 = report_logo_base64(request.logo_loaded, request.resource_folders);
    facts.health = health;
    facts.host = host_name();
    facts.os = os_description();
    facts.tool = std::string("Ombrel Audit ") + VERSION;
    facts.account = process_account_name(request.accounts);
    facts.time_zones = times_sentence(request.scope, request.generated);
    // The same query_window as in StoreRowSource, so the ledger coverage and the event rows speak
    // of the same range.
    const QueryWindow window = query_window(request.scope);
    facts.coverage = ledger_entries(request.db_path, window.from, window.to);

    facts.vault_files = gather_vault_files(request, health, integrity, stop);

    facts.accounts = gather_accounts(request.accounts);
    return facts;
}

StoreRowSource::StoreRowSource(std::string db_path, const DateRange& scope, AccountSource accounts,
                               std::stop_token stop, std::function<void(std::size_t)> progress)
    : db_path_(std::move(db_path)),
      window_(query_window(scope)),
      accounts_(accounts),
      stop_(std::move(stop)),
      progress_(std::move(progress)) {}

// Counts rows over the sections together and is never reset: 3000 print rows and then 2500 media
// rows call progress once, at 5000. Rows after the last multiple are not reported, so 12345 rows
// give calls at 5000 and 10000.
void StoreRowSource::counted() {
    if (++rows_read_ % PROGRESS_EVERY == 0 && progress_)
        progress_(rows_read_);
}

// Remembers both answers, yes and no, so each name is looked up once per source. A change to an
// account while the report is being written is therefore not noticed.
bool StoreRowSource::system_account(const std::string& user) {
    const auto it = system_accounts_.find(user);
    if (it != system_accounts_.end())
        return it->second;
    const bool system = is_system_account(accounts_, user);
    system_accounts_.emplace(user, system);
    return system;
}

// Holds all matching rows in memory, and fn is first called after the read has ended. If the clock
// was set back, row 7 may be stamped 10:00 and row 8 09:00; the read gives 8 before 7, and the
// sort restores 7, 8.
void StoreRowSource::stored_order(const std::vector<std::string>& ids, const std::function<void(EventRow&)>& fn) {
    // No order is asked for these two sections: they come as stored, which
    // is id order. The query layer reads by time, so the rows are sorted back.
    std::vector<EventRow> rows;
    read_events(
        db_path_, scope_query(window_, ids),
        [&](std::vector<EventRow>& batch) {
            for (auto& row : batch) {
                counted();
                rows.push_back(std::move(row));
            }
        },
        stop_);
    std::sort(rows.begin(), rows.end(), [](const EventRow& a, const EventRow& b) { return a.id < b.id; });
    for (auto& row : rows)
        fn(row);
}

void StoreRowSource::print_rows(const std::function<void(std::string_view, std::string_view)>& row) {
    stored_order(PRINT_EVENT_IDS, [&](EventRow& e) { row(e.timestamp, view(e.details)); });
}

void StoreRowSource::media_rows(const std::function<void(std::string_view, std::string_view, std::string_view)>& row) {
    stored_order(MEDIA_EVENT_IDS, [&](EventRow& e) {
        // Rows whose details yield no device cells are left out, though they were already counted
        // as read.
        if (const auto cells = media_cells(view(e.details)))
            row(e.timestamp, cells->device, cells->instance_id);
    });
}

void StoreRowSource::story_rows(
    const std::function<void(std::string_view, std::string_view, std::string_view, std::string_view)>& row) {
    // Oldest first, streamed batch by batch.
    read_events(
        db_path_, scope_query(window_),
        [&](std::vector<EventRow>& batch) {
            for (const auto& e : batch) {
                counted();
                // Events of system accounts are left out, except failed logons, which stay
                // whatever account they name. Testing the event first also spares those rows the
                // account lookup. A row without an event id is not a failed logon, so it goes
                // through the account test.
                if (e.event_id != event_ids::LOGON_FAILED && system_account(probe_user(e.details)))
                    continue;
                row(e.timestamp, view(e.event_id), view(e.category), view(e.details));
            }
        },
        stop_);
}

}  // namespace ombrel
