// The Log Archive tab: every file of the evidence vault with its size, time,
// recorded hash and integrity. The integrity column is worked out on a
// worker thread (each file hashed afresh and compared with its recorded
// hash), with progress shown under the table; files unchanged since the last
// check are not read again. A line above the table gives the evidence
// seal's verdict, worked out on its own worker thread.
#pragma once

#include <QTimer>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console_tab.h"
#include "review_table.h"
#include "vault_integrity.h"

class QLabel;
class QPushButton;

namespace ombrel {

class LogArchiveTab final : public ConsoleTab {
public:
    LogArchiveTab(QWidget* page, const TabContext& context);
    ~LogArchiveTab() override;

    void refresh() override { refresh_archive_logs(); }
    // Rebuilds the list and starts verifying it. Throws when the store
    // cannot be read, with the table emptied.
    void refresh_archive_logs();
    void open_vault_folder();

    // Whether the worker is still verifying the listed files.
    bool verifying() const { return worker_.joinable() && !finished_; }
    const DigestCache& digest_cache() const { return *cache_; }

    ReviewTable* archive_tree() const { return archive_tree_; }
    QLabel* progress_label() const { return progress_label_; }
    QLabel* seal_label() const { return seal_label_; }
    bool checking_seal() const { return !seal_done_; }
    QPushButton* refresh_button() const { return refresh_button_; }
    QPushButton* open_button() const { return open_button_; }

private:
    void stop_worker();
    void start_seal_check();
    void start_verification(const std::vector<std::string>& files, std::map<std::string, std::string> recorded);
    void take_result(int run, std::size_t done, std::size_t total, const IntegrityResult& result);
    // Writes the known verdicts into the rows, keeping the order on screen.
    void show_verdicts();

    TabContext context_;
    ReviewTable* archive_tree_ = nullptr;
    QLabel* progress_label_ = nullptr;
    QLabel* seal_label_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
    QPushButton* open_button_ = nullptr;
    QTimer show_timer_;

    std::shared_ptr<DigestCache> cache_ = std::make_shared<DigestCache>();
    std::unique_ptr<QObject> receiver_;  // worker results arrive through it; gone with the tab
    std::thread worker_;
    std::jthread seal_worker_;
    bool seal_done_ = true;
    std::shared_ptr<std::atomic<bool>> cancel_;
    int run_ = 0;
    bool finished_ = true;
    std::map<std::string, Integrity> verdicts_;
    std::vector<std::string> listed_files_;
};

}  // namespace ombrel
