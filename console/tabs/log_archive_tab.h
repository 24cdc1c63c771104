// The Log Archive tab: every file of the evidence vault with its size, time,
// recorded hash and integrity. The listing and the integrity column are
// worked out off the window thread (each file hashed afresh and compared
// with its recorded hash), with progress shown under the table; files
// unchanged since the last check are not read again. A line above the table
// gives the evidence seal's verdict, worked out off the window thread too.
#pragma once

#include <QTimer>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/archive_rows.h"
#include "core/vault_integrity.h"
#include "models/task_runner.h"
#include "tabs/console_tab.h"
#include "widgets/review_table.h"

class QLabel;
class QPushButton;

namespace ombrel {

class LogArchiveTab final : public ConsoleTab {
public:
    LogArchiveTab(QWidget* parent, const TabContext& context);
    ~LogArchiveTab() override;

    void refresh() override { refresh_archive_logs(); }
    // Empties the table and starts reading the list and verifying it; a
    // store that cannot be read shows as the table's error row.
    void refresh_archive_logs();
    void open_vault_folder();

    // Whether the list is still being read or its files verified.
    bool verifying() const { return load_.pending(); }
    bool loading() const override { return verifying(); }
    const DigestCache& digest_cache() const { return *cache_; }

    ReviewTable* archive_tree() const { return archive_tree_; }
    QLabel* progress_label() const { return progress_label_; }
    QLabel* seal_label() const { return seal_label_; }
    bool checking_seal() const { return !seal_done_; }
    QPushButton* refresh_button() const { return refresh_button_; }
    QPushButton* open_button() const { return open_button_; }

private:
    void start_seal_check();
    void show_listing(const ArchiveListing& listing, const std::map<std::string, std::string>& recorded);
    void take_result(std::size_t done, std::size_t total, const IntegrityResult& result);
    void show_summary();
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
    Task load_{context_.tasks, this};
    Task seal_{context_.tasks, this};
    bool seal_done_ = true;
    std::map<std::string, Integrity> verdicts_;
    std::vector<std::string> listed_files_;
};

}  // namespace ombrel
