/*
 * Lists the vault's files in a table, then fills in each file's integrity as a background job
 * hashes it. refresh_archive_logs() resets the page and starts two tasks, the seal check and the
 * listing job, whose results come back to the window thread. show_listing() sets the rows and
 * listed_files_, take_result() gathers verdicts_, and show_verdicts() merges both into the table,
 * either on a short timer or at the end from show_summary(). The rows must be listed before
 * verdicts can be matched to them, since the match is by file name.
 */
#include "tabs/log_archive_tab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>
#include <set>

#include "core/seal_status.h"
#include "core/slot_guard.h"
#include "logging.h"
#include "ombrel_db.h"
#include "tabs/tab_parts.h"
#include "widgets/desktop_service.h"

namespace ombrel {

namespace {

const std::vector<TableColumn> ARCHIVE_COLUMNS = {
    {"Filename", 300}, {"Size", 100}, {"Modified", 140}, {"Hash", 400}, {"Integrity", 0}};
// Counted from 0 in ARCHIVE_COLUMNS. Moving a column also means changing the cell order in
// show_listing(), the error row, and the name read from cell 0 in show_verdicts().
constexpr int INTEGRITY_COLUMN = 4;
constexpr const char* MODIFIED_TAG = "modified";
constexpr const char* VERIFYING_TEXT = "Verifying\u2026";
// Results arriving close together redraw the table once.
constexpr auto SHOW_DELAY = std::chrono::milliseconds(100);

// done counts finished files, so the text names the one being worked on: with 1 of 3 finished it
// reads "Verifying 2 of 3".
QString progress_text(std::size_t done, std::size_t total) {
    return QString("Verifying %1 of %2\u2026").arg(done + 1).arg(total);
}

}  // namespace

LogArchiveTab::LogArchiveTab(QWidget* parent, const TabContext& context) : ConsoleTab(parent), context_(context) {
    QWidget* const page = this;
    auto* layout = page_layout(page);
    seal_label_ = plain_label({}, page);
    add_padded(layout, seal_label_);
    archive_tree_ = new ReviewTable(ARCHIVE_COLUMNS, page);
    archive_tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // the wheel still scrolls it
    archive_tree_->rows().set_tag_colour(MODIFIED_TAG, QColor(ALERT_COLOUR));
    add_padded(layout, archive_tree_);

    auto* buttons = add_button_row(page, layout);
    progress_label_ = plain_label({}, nullptr);
    buttons->addWidget(progress_label_);
    buttons->addStretch(1);
    open_button_ = new QPushButton("Open Vault Folder");
    refresh_button_ = new QPushButton("Refresh List");
    buttons->addWidget(open_button_);
    buttons->addWidget(refresh_button_);

    show_timer_.setSingleShot(true);
    show_timer_.setInterval(SHOW_DELAY);
    connect(&show_timer_, &QTimer::timeout, this, [this] { run_guarded([this] { show_verdicts(); }); });
    connect(refresh_button_, &QPushButton::clicked, this, guarded([this](bool) { refresh_archive_logs(); }));
    connect(open_button_, &QPushButton::clicked, this, guarded([this](bool) { open_vault_folder(); }));

    // Comes last because it writes to the labels and the table built above.
    refresh_archive_logs();
}

LogArchiveTab::~LogArchiveTab() = default;

void LogArchiveTab::start_seal_check() {
    // Cleared before the task starts and set by both callbacks, so checking_seal() ends on a
    // failure as well as on a verdict.
    seal_done_ = false;
    seal_label_->setText("Evidence seal: checking\u2026");
    theme::set_look(seal_label_, "");
    seal_.start(
        [where = seal_location_of_store(context_.db_path, context_.platform)](std::stop_token stop) {
            return seal_status_line(verify_seal(where, {0, stop}));
        },
        [this](const SealStatusLine& line) {
            seal_done_ = true;
            seal_label_->setText(q(line.text));
            theme::set_look(seal_label_, line.failed ? theme::look::ALERT_STRONG : "");
        },
        [this](const QString& error) {
            seal_done_ = true;
            seal_label_->setText("Evidence seal: could not verify \u2014 " + error);
        });
}

void LogArchiveTab::refresh_archive_logs() {
    log_debug("Refreshing archive logs");
    // The earlier run is cancelled and its redraw timer stopped before the shared verdicts and
    // file list are emptied for the new run.
    load_.cancel();
    show_timer_.stop();
    verdicts_.clear();
    listed_files_.clear();
    progress_label_->clear();
    archive_tree_->set_rows({});
    start_seal_check();

    // The job lists the vault, hands the rows over, then verifies the files
    // one by one, reporting each verdict.
    auto job = [this, db = context_.db_path, vault = std::filesystem::path(context_.vault_path), cache = cache_](
                   std::stop_token stop, const TaskChannel& channel) {
        auto recorded = recorded_vault_hashes(get_health_checks(db));
        ArchiveListing listing = list_vault_archive(vault.string(), recorded);
        std::vector<std::string> files;
        for (const auto& r : listing.rows)
            if (r.is_file)
                files.push_back(r.filename);
        // The rows go out before verification begins, so the list is on screen while files are
        // hashed. Both values are captured by copy because the job goes on using recorded.
        channel.send([this, listing, recorded] { run_guarded([&] { show_listing(listing, recorded); }); });
        // verify_vault() takes an atomic flag, not a stop token, so the callback carries a stop
        // request over to it. The flag is declared first and therefore outlives the callback that
        // refers to it.
        std::atomic<bool> cancel{false};
        const std::stop_callback on_stop(stop, [&cancel] { cancel = true; });
        verify_vault(vault, files, recorded, *cache, &cancel,
                     [&](std::size_t done, std::size_t total, const IntegrityResult& result) {
                         channel.send([this, done, total, result] { take_result(done, total, result); });
                     });
        // A count of 0 skips the summary, which leaves the progress label empty for a vault with
        // no files.
        return files.size();
    };
    load_.start(
        std::move(job),
        [this](std::size_t files) {
            if (files > 0)
                show_summary();
        },
        [this](const QString& error) {
            // Reached when the job throws, for instance while reading the health checks. The
            // message goes in the wide Hash column. A listing.error does not come here:
            // show_listing() logs it and still shows the rows.
            archive_tree_->set_rows({{{"Error", "N/A", "N/A", error, ""}, {}, std::nullopt}});
        });
}

void LogArchiveTab::show_listing(const ArchiveListing& listing, const std::map<std::string, std::string>& recorded) {
    if (listing.error)
        log_error("Error reading vault: " + *listing.error);
    std::vector<TableRow> rows;
    rows.reserve(listing.rows.size());
    for (const auto& r : listing.rows) {
        QString integrity;
        if (r.is_file) {
            listed_files_.push_back(r.filename);
            // A file with no recorded hash gets its final text at once; the others wait for a
            // verdict. Rows that are not files keep this cell blank.
            integrity = recorded.count(r.filename) ? VERIFYING_TEXT : integrity_text(Integrity::NotRecorded);
        }
        // The size reads with its unit and sorts by its bytes; an unreadable one is "?".
        const QString size = r.bytes ? q(format_size(*r.bytes)) : q(r.size);
        // Sort key for the Size column; -1 lies below every real byte count, so unreadable sizes
        // stay apart from empty files.
        const QString bytes = r.bytes ? QString::number(*r.bytes) : QString("-1");
        rows.push_back(
            {{q(r.filename), size, q(r.modified), q(r.hash), integrity}, {}, std::nullopt, {QString(), bytes}});
    }
    archive_tree_->set_rows(std::move(rows));
    if (!listed_files_.empty())
        progress_label_->setText(progress_text(0, listed_files_.size()));
}

void LogArchiveTab::take_result(std::size_t done, std::size_t total, const IntegrityResult& result) {
    verdicts_[result.filename] = result.verdict;
    if (!result.error.empty())
        log_error("Error verifying " + result.filename + ": " + result.error);
    // The last result (done equal to total) starts no timer, because show_summary() draws the
    // final state. A running timer is not restarted, so a steady stream of results cannot put the
    // redraw off.
    if (done < total) {
        progress_label_->setText(progress_text(done, total));
        if (!show_timer_.isActive())
            show_timer_.start();
    }
}

void LogArchiveTab::show_summary() {
    // Drops a redraw still waiting, as the table is brought up to date on the next line.
    show_timer_.stop();
    run_guarded([this] { show_verdicts(); });
    std::map<Integrity, int> counts;
    for (const auto& [name, verdict] : verdicts_)
        ++counts[verdict];
    QStringList parts;
    // The fixed list sets the order of the parts, and verdicts with a count of 0 are left out.
    for (const Integrity v : {Integrity::Verified, Integrity::Modified, Integrity::NotRecorded, Integrity::Unreadable})
        if (counts[v] > 0)
            parts << QString("%1 %2").arg(counts[v]).arg(integrity_text(v));
    progress_label_->setText("Integrity checked: " + parts.join(", "));
}

void LogArchiveTab::show_verdicts() {
    // Limits the verdicts to rows that are files, so another kind of row is not given one by its
    // name.
    const std::set<std::string> files(listed_files_.begin(), listed_files_.end());
    ReviewTableModel& model = archive_tree_->rows();
    std::vector<TableRow> rows;
    rows.reserve(static_cast<std::size_t>(model.rowCount()));
    // Goes through the model's present rows, not listed_files_, so a sort chosen by the user
    // survives the redraw. A row without a verdict is put back unchanged and still reads as being
    // verified.
    for (int r = 0; r < model.rowCount(); ++r) {
        TableRow row = model.row(r);
        const std::string name = row.cells[0].toStdString();
        if (const auto it = verdicts_.find(name); files.count(name) && it != verdicts_.end()) {
            row.cells[INTEGRITY_COLUMN] = integrity_text(it->second);
            if (it->second == Integrity::Modified)
                row.tag = MODIFIED_TAG;
        }
        rows.push_back(std::move(row));
    }
    archive_tree_->set_rows(std::move(rows));
}

void LogArchiveTab::open_vault_folder() {
    std::error_code ec;
    // The error_code overload does not throw; a folder that is missing or cannot be examined ends
    // the call quietly.
    if (!std::filesystem::exists(context_.vault_path, ec))
        return;
    try {
        context_.desktop.open_folder(context_.vault_path);
    } catch (const std::exception& e) {
        context_.prompter.show_error(context_.window, "Error", QString("Failed to open Vault folder: ") + e.what());
    }
}

}  // namespace ombrel
