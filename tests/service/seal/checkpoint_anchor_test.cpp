// The second place of every signed checkpoint. Through a recording anchor on
// every system: each checkpoint the seal signs is sent once, as the very line
// of the checkpoint log. Through this system's real writer on Windows: the
// line goes to the Application log and, on a real Windows, is read back
// from it. Wine accepts the entry but keeps no Application log to read, so
// there only the writer's success is checked.
#include "platform/checkpoint_anchor.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <random>

#include "evidence_seal.h"
#include "ombrel_db.h"
#include "seal_record.h"
#include "time_format.h"

#ifdef _WIN32
#include "platform/event_log_api.h"
#endif

namespace ombrel {
namespace {

namespace fs = std::filesystem;

struct RecordingAnchor final : CheckpointAnchor {
    void send(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

struct Folder {
    Folder() {
        std::random_device random;
        path = fs::temp_directory_path() / ("ombrel-anchor-" + std::to_string(random()));
        fs::create_directories(path);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string str(const std::string& name) const { return (path / name).string(); }
    fs::path path;
};

std::vector<std::string> log_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST(CheckpointAnchor, EveryCheckpointIsSentAsTheLogsLine) {
    Folder dir;
    ServiceConfig config;
    config.data_dir = dir.str("data");
    config.db_path = dir.str("data/ombrel_audit.db");
    config.vault_path = dir.str("data/Vault");
    config.log_dir = dir.str("data/Logs");
    config.seal_dir = dir.str("seal");
    fs::create_directories(config.vault_path);
    init_db(config.db_path);
    auto anchor = std::make_shared<RecordingAnchor>();
    auto clock = std::make_shared<FixedClock>(from_local_fields(2025, 3, 14, 9, 0, 0));
    EventRecord e;
    e.event_id = "4624";
    e.timestamp = "2025-03-14 08:59:00";
    e.details = "User: alice";
    {
        EvidenceSeal seal(config, clock, anchor);
        store_pass(config.db_path, {e, e}, {});
        seal.seal_evidence();
        seal.seal_evidence();  // nothing new: no checkpoint, nothing sent
        store_pass(config.db_path, {e}, {});
        seal.seal_evidence();
    }
    const auto logged = log_lines(seal_file(config.seal_dir, SEAL_CHECKPOINTS));
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(anchor->lines, logged);
    const auto last = Checkpoint::parse(anchor->lines.back());
    ASSERT_TRUE(last);
    EXPECT_EQ(last->events, 3);
}

#ifdef _WIN32
TEST(CheckpointAnchor, TheApplicationLogTakesTheLine) {
    const std::string line = "ombrel-anchor-test " + std::to_string(std::random_device{}());
    ASSERT_NO_THROW(make_system_checkpoint_anchor()->send(line));
    if (std::getenv("OMBREL_UNDER_WINE") != nullptr)
        return;  // Wine keeps no Application log to read back
    auto events = make_system_event_log_api()->query("Application", "*[System[(EventID=3)]]");
    bool found = false;
    for (auto batch = events->next(64); !batch.empty() && !found; batch = events->next(64))
        for (const auto& event : batch)
            if (event->render_xml().find(line) != std::string::npos)
                found = true;
    EXPECT_TRUE(found) << "the checkpoint line is not in the Application log";
}
#endif

}  // namespace
}  // namespace ombrel
