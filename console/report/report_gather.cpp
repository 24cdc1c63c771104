#include "report_gather.h"

#include <QByteArray>
#include <QFile>

#include <filesystem>

#include "report_rules.h"
#include "sha256.h"

namespace ombrel {

namespace fs = std::filesystem;

namespace {

constexpr int BATCH_ROWS = 2000;
constexpr std::size_t PROGRESS_EVERY = 5000;

std::string text_of(Statement& st, int col) { return st.column_text(col).value_or(std::string()); }

// The id span of the scope's events: one short statement over the timestamp index.
std::optional<std::pair<std::int64_t, std::int64_t>> id_span(Connection& db, const QueryWindow& w) {
    Statement st(db.handle(), "SELECT min(id), max(id) FROM audit_events WHERE timestamp BETWEEN ? AND ?");
    st.bind_all({w.from, w.to});
    if (!st.step() || !st.column_text(0)) return std::nullopt;
    return std::make_pair(st.column_int(0), st.column_int(1));
}

// Every event of the scope with one of the ids, in stored order, batch by
// batch; fn gets (timestamp, details).
template <typename Fn>
void stored_order(const std::string& db_path, const QueryWindow& w, const std::string& id_list,
                  const std::stop_token& stop, Fn&& fn) {
    std::optional<std::pair<std::int64_t, std::int64_t>> span;
    {
        Connection db(db_path);
        span = id_span(db, w);
    }
    if (!span) return;
    std::int64_t after = span->first - 1;
    const std::string sql = "SELECT id, timestamp, details FROM audit_events WHERE id > ? AND id <= ? AND event_id IN (" +
                            id_list + ") AND +timestamp BETWEEN ? AND ? ORDER BY id LIMIT " +
                            std::to_string(BATCH_ROWS);
    while (true) {
        if (stop.stop_requested()) throw ReportCancelled();
        std::vector<std::pair<std::string, std::string>> batch;
        {
            Connection db(db_path);
            Statement st(db.handle(), sql);
            st.bind_all({after, span->second, w.from, w.to});
            while (st.step()) {
                after = st.column_int(0);
                batch.emplace_back(text_of(st, 1), text_of(st, 2));
            }
        }
        for (const auto& [ts, details] : batch) fn(ts, details);
        if (batch.size() < static_cast<std::size_t>(BATCH_ROWS)) return;
    }
}

}  // namespace

IntegrityCheck default_integrity_check() {
    return [](const std::string& vault_path, const std::string& name, const std::optional<std::string>& recorded) {
        if (!recorded) return std::string("Not recorded");
        try {
            return sha256_file_hex((fs::path(vault_path) / name).string()) == *recorded ? std::string("Verified")
                                                                                        : std::string("MODIFIED");
        } catch (const std::exception&) {
            return std::string("MODIFIED");
        }
    };
}

std::string report_logo_base64(bool logo_loaded, const std::vector<std::string>& resource_folders) {
    if (!logo_loaded) return {};
    try {
        std::string path = get_resource_path("ombrelapplogo.png", resource_folders);
        std::error_code ec;
        if (!fs::exists(path, ec)) path = get_resource_path("ombrelauditicon.png", resource_folders);
        QFile file(QString::fromStdString(path));
        if (!file.exists() || !file.open(QIODevice::ReadOnly)) return {};
        return file.readAll().toBase64().toStdString();
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<std::vector<std::string>> list_vault_names(const std::string& vault_path) {
    std::error_code ec;
    if (!fs::exists(vault_path, ec)) return std::vector<std::string>{};
    std::vector<std::string> names;
    fs::directory_iterator it(vault_path, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        names.push_back(it->path().filename().string());
    }
    if (ec) return std::nullopt;
    return names;
}

ReportFacts gather_facts(const ReportRequest& request, const std::vector<HealthCheckRow>& health,
                         const IntegrityCheck& integrity) {
    ReportFacts facts;
    facts.generated = format_datetime(request.generated);
    facts.scope_start = format_date(request.scope.start);
    facts.scope_end = format_date(request.scope.end);
    facts.auditor = request.auditor;
    facts.auditor_notes = request.auditor_notes;
    facts.manual_notes = manual_notes_text(get_state(request.db_path, "manual_check_notes"));
    facts.tamper_checked = request.tamper_checked;
    facts.media_checked = request.media_checked;
    facts.logo_base64 = report_logo_base64(request.logo_loaded, request.resource_folders);
    facts.health = health;

    if (const auto names = list_vault_names(request.vault_path)) {
        facts.vault_files = vault_files_in_scope(*names, request.scope, health);
        for (auto& file : facts.vault_files) {
            const auto recorded = recorded_vault_hash(health, file.name);
            file.integrity = integrity ? integrity(request.vault_path, file.name, recorded) : std::string();
        }
    } else {
        facts.vault_files.push_back({"Error: Access Denied to Vault", "N/A", "N/A"});
    }

    // A failure part-way keeps the accounts listed before it, without a message.
    for (const auto& user : list_local_users(request.accounts, false).rows)
        facts.accounts.push_back({user.username, user.status, user.groups, user.last_logon, user.no_expire});
    return facts;
}

StoreRowSource::StoreRowSource(std::string db_path, const DateRange& scope, AccountSource accounts,
                               std::stop_token stop, std::function<void(std::size_t)> progress)
    : db_path_(std::move(db_path)),
      window_(query_window(scope)),
      accounts_(accounts),
      stop_(std::move(stop)),
      progress_(std::move(progress)) {}

void StoreRowSource::counted() {
    if (++rows_read_ % PROGRESS_EVERY == 0 && progress_) progress_(rows_read_);
}

bool StoreRowSource::system_account(const std::string& user) {
    const auto it = system_accounts_.find(user);
    if (it != system_accounts_.end()) return it->second;
    const bool system = is_system_account(accounts_, user);
    system_accounts_.emplace(user, system);
    return system;
}

void StoreRowSource::print_rows(const std::function<void(std::string_view, std::string_view)>& row) {
    stored_order(db_path_, window_, "'307'", stop_, [&](const std::string& ts, const std::string& details) {
        counted();
        row(ts, details);
    });
}

void StoreRowSource::media_rows(
    const std::function<void(std::string_view, std::string_view, std::string_view)>& row) {
    stored_order(db_path_, window_, "'2003','2100','6416'", stop_,
                 [&](const std::string& ts, const std::string& details) {
                     counted();
                     if (const auto cells = media_cells(details)) row(ts, cells->device, cells->instance_id);
                 });
}

void StoreRowSource::story_rows(
    const std::function<void(std::string_view, std::string_view, std::string_view, std::string_view)>& row) {
    // Oldest first; equal stamps keep their stored order. Keyset batches over
    // the timestamp index.
    std::string last_ts;
    std::int64_t last_id = -1;
    bool first = true;
    struct Event {
        std::string ts, id, category, details;
    };
    while (true) {
        if (stop_.stop_requested()) throw ReportCancelled();
        std::vector<Event> batch;
        std::int64_t next_id = last_id;
        std::string next_ts = last_ts;
        {
            Connection db(db_path_);
            Statement st(db.handle(),
                         first ? "SELECT id, timestamp, event_id, category, details FROM audit_events "
                                 "WHERE timestamp BETWEEN ?1 AND ?2 ORDER BY timestamp, id LIMIT ?3"
                               : "SELECT id, timestamp, event_id, category, details FROM audit_events "
                                 "WHERE timestamp BETWEEN ?1 AND ?2 AND (timestamp > ?4 OR (timestamp = ?4 AND id > ?5)) "
                                 "ORDER BY timestamp, id LIMIT ?3");
            st.bind(1, window_.from);
            st.bind(2, window_.to);
            st.bind(3, std::int64_t{BATCH_ROWS});
            if (!first) {
                st.bind(4, last_ts);
                st.bind(5, last_id);
            }
            while (st.step()) {
                next_id = st.column_int(0);
                next_ts = text_of(st, 1);
                batch.push_back({next_ts, text_of(st, 2), text_of(st, 3), text_of(st, 4)});
            }
        }
        first = false;
        last_id = next_id;
        last_ts = next_ts;
        for (const auto& e : batch) {
            counted();
            if (e.id != "4625" && system_account(story_user(e.details))) continue;
            row(e.ts, e.id, e.category, e.details);
        }
        if (batch.size() < static_cast<std::size_t>(BATCH_ROWS)) return;
    }
}

}  // namespace ombrel
