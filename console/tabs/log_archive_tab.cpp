#include "log_archive_tab.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>
#include <set>

#include "archive_rows.h"
#include "tab_parts.h"
#include "logging.h"
#include "ombrel_db.h"
#include "platform/process.h"
#include "seal_status.h"
#include "slot_guard.h"

namespace ombrel {

namespace {

const std::vector<TableColumn> ARCHIVE_COLUMNS = {
    {"Filename", 300}, {"Size", 100}, {"Modified", 140}, {"Hash", 400}, {"Integrity", 0}};
constexpr int INTEGRITY_COLUMN = 4;
constexpr const char* MODIFIED_TAG = "modified";
constexpr const char* VERIFYING_TEXT = "Verifying\u2026";
constexpr auto XDG_OPEN_LIMIT = std::chrono::seconds(60);
// Results arriving close together redraw the table once.
constexpr auto SHOW_DELAY = std::chrono::milliseconds(100);

QString progress_text(std::size_t done, std::size_t total) {
    return QString("Verifying %1 of %2\u2026").arg(done + 1).arg(total);
}

}  // namespace

LogArchiveTab::LogArchiveTab(QWidget* page, const TabContext& context)
    : context_(context), receiver_(std::make_unique<QObject>()) {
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
    QObject::connect(&show_timer_, &QTimer::timeout, receiver_.get(),
                     [this] { run_guarded([this] { show_verdicts(); }); });
    QObject::connect(refresh_button_, &QPushButton::clicked, archive_tree_,
                     guarded([this](bool) { refresh_archive_logs(); }));
    QObject::connect(open_button_, &QPushButton::clicked, archive_tree_,
                     guarded([this](bool) { open_vault_folder(); }));

    first_load([this] { refresh_archive_logs(); },
               [this](const QString& error) {
                   archive_tree_->set_rows({{{"Error", "N/A", "N/A", error, ""}, {}, std::nullopt}});
               });
}

LogArchiveTab::~LogArchiveTab() {
    stop_worker();
    seal_worker_ = {};  // asks the verifier to stop and waits for it
    receiver_.reset();
}

void LogArchiveTab::start_seal_check() {
    seal_worker_ = {};
    seal_done_ = false;
    seal_label_->setText("Evidence seal: checking\u2026");
    seal_label_->setStyleSheet({});
    const int run = run_;
    QObject* receiver = receiver_.get();
    seal_worker_ =
        std::jthread([this, run, receiver,
                      where = seal_location_of_store(context_.db_path, context_.platform)](std::stop_token stop) {
            const SealVerification v = verify_seal(where, {0, stop});
            if (stop.stop_requested()) return;
            const SealStatusLine line = seal_status_line(v);
            QMetaObject::invokeMethod(
                receiver,
                [this, run, line] {
                    if (run != run_) return;
                    seal_done_ = true;
                    seal_label_->setText(q(line.text));
                    seal_label_->setStyleSheet(line.failed ? QString("color: %1; font-weight: bold").arg(ALERT_COLOUR)
                                                           : QString());
                },
                Qt::QueuedConnection);
        });
}

void LogArchiveTab::stop_worker() {
    if (cancel_) cancel_->store(true);
    if (worker_.joinable()) worker_.join();
    cancel_.reset();
    finished_ = true;
}

void LogArchiveTab::refresh_archive_logs() {
    log_debug("Refreshing archive logs");
    stop_worker();
    ++run_;
    show_timer_.stop();
    verdicts_.clear();
    listed_files_.clear();
    progress_label_->clear();
    archive_tree_->set_rows({});
    start_seal_check();

    auto recorded = recorded_vault_hashes(get_health_checks(context_.db_path));
    const ArchiveListing listing = list_vault_archive(context_.vault_path, recorded);
    if (listing.error) log_error("Error reading vault: " + *listing.error);

    std::vector<TableRow> rows;
    rows.reserve(listing.rows.size());
    for (const auto& r : listing.rows) {
        QString integrity;
        if (r.is_file) {
            listed_files_.push_back(r.filename);
            integrity = recorded.count(r.filename) ? VERIFYING_TEXT : integrity_text(Integrity::NotRecorded);
        }
        rows.push_back({{q(r.filename), q(r.size), q(r.modified), q(r.hash), integrity}, {}, std::nullopt});
    }
    archive_tree_->set_rows(std::move(rows));
    if (!listed_files_.empty()) start_verification(listed_files_, std::move(recorded));
}

void LogArchiveTab::start_verification(const std::vector<std::string>& files,
                                       std::map<std::string, std::string> recorded) {
    finished_ = false;
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    progress_label_->setText(progress_text(0, files.size()));
    const int run = run_;
    QObject* receiver = receiver_.get();
    worker_ = std::thread([this, run, receiver, files, recorded = std::move(recorded), cache = cache_, cancel = cancel_,
                           vault = std::filesystem::path(context_.vault_path)] {
        verify_vault(vault, files, recorded, *cache, cancel.get(),
                     [&](std::size_t done, std::size_t total, const IntegrityResult& result) {
                         // Runs on the window thread; dropped when the tab is gone.
                         QMetaObject::invokeMethod(
                             receiver, [this, run, done, total, result] { take_result(run, done, total, result); },
                             Qt::QueuedConnection);
                     });
    });
}

void LogArchiveTab::take_result(int run, std::size_t done, std::size_t total, const IntegrityResult& result) {
    if (run != run_) return;  // from a listing already replaced
    verdicts_[result.filename] = result.verdict;
    if (!result.error.empty()) log_error("Error verifying " + result.filename + ": " + result.error);
    if (done < total) {
        progress_label_->setText(progress_text(done, total));
        if (!show_timer_.isActive()) show_timer_.start();
        return;
    }
    finished_ = true;
    show_timer_.stop();
    run_guarded([this] { show_verdicts(); });
    std::map<Integrity, int> counts;
    for (const auto& [name, verdict] : verdicts_) ++counts[verdict];
    QStringList parts;
    for (const Integrity v : {Integrity::Verified, Integrity::Modified, Integrity::NotRecorded, Integrity::Unreadable})
        if (counts[v] > 0) parts << QString("%1 %2").arg(counts[v]).arg(integrity_text(v));
    progress_label_->setText("Integrity checked: " + parts.join(", "));
}

void LogArchiveTab::show_verdicts() {
    const std::set<std::string> files(listed_files_.begin(), listed_files_.end());
    ReviewTableModel& model = archive_tree_->rows();
    std::vector<TableRow> rows;
    rows.reserve(static_cast<std::size_t>(model.rowCount()));
    for (int r = 0; r < model.rowCount(); ++r) {
        TableRow row;
        for (int c = 0; c < model.columnCount(); ++c) row.cells << model.cell(r, c);
        const std::string name = row.cells[0].toStdString();
        if (const auto it = verdicts_.find(name); files.count(name) && it != verdicts_.end()) {
            row.cells[INTEGRITY_COLUMN] = integrity_text(it->second);
            if (it->second == Integrity::Modified) row.tag = MODIFIED_TAG;
        }
        rows.push_back(std::move(row));
    }
    archive_tree_->set_rows(std::move(rows));
}

void LogArchiveTab::open_vault_folder() {
    std::error_code ec;
    if (!std::filesystem::exists(context_.vault_path, ec)) return;
    try {
        if (context_.platform == Platform::Windows) {
            const QString folder = QFileInfo(q(context_.vault_path)).absoluteFilePath();
            if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
                throw std::runtime_error("the desktop could not open " + context_.vault_path);
            return;
        }
        Command command{{"xdg-open", context_.vault_path}};
        command.timeout = XDG_OPEN_LIMIT;
        context_.runner.run(command);
    } catch (const std::exception& e) {
        context_.prompter.show_error(context_.window, "Error", QString("Failed to open Vault folder: ") + e.what());
    }
}

}  // namespace ombrel
