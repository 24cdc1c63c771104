// Test helper: opens a database, takes its write lock, prints "locked" and
// holds the lock for the given number of seconds.
#include <cstdio>
#include <cstdlib>
#include <sqlite3.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: db_lock_holder DB SECONDS\n");
        return 2;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(argv[1], &db) != SQLITE_OK)
        return 1;
    if (sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return 1;
    std::printf("locked\n");
    std::fflush(stdout);
    sleep(static_cast<unsigned>(std::atoi(argv[2])));
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
}
