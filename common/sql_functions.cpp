/*
 * Lets SQLite call std::function objects as SQL functions. define_sql_function hands SQLite a heap
 * copy of the function as user data; each SQL call then enters through call, which wraps the raw
 * arguments in SqlArg and the context in SqlResult before running it. Both wrappers hold void
 * pointers that are cast back here, which keeps SQLite's types out of the header. SQLite owns the
 * heap copy and frees it through destroy.
 */
#include "sql_functions.h"

#include <array>
#include <exception>
#include <sqlite3.h>

namespace ombrel {

namespace {

sqlite3_value* value_of(void* v) { return static_cast<sqlite3_value*>(v); }
sqlite3_context* context_of(void* c) { return static_cast<sqlite3_context*>(c); }

// The engine calls every function of ours through this one entry; the
// function itself is the user data.
void call(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    const auto* fn = static_cast<const SqlFunction*>(sqlite3_user_data(ctx));
    SqlResult result(ctx);
    // Our functions take a handful of arguments: no allocation per call.
    constexpr std::size_t MAX_ARGS = 8;
    if (argc < 0 || static_cast<std::size_t>(argc) > MAX_ARGS) {
        result.set_error("too many arguments");
        return;
    }
    // SqlArg has no default constructor, so all eight slots start as null placeholders; the first
    // argc are replaced, and the span passed on covers only those.
    std::array<SqlArg, MAX_ARGS> args{SqlArg(nullptr), SqlArg(nullptr), SqlArg(nullptr), SqlArg(nullptr),
                                      SqlArg(nullptr), SqlArg(nullptr), SqlArg(nullptr), SqlArg(nullptr)};
    for (int i = 0; i < argc; ++i)
        args[static_cast<std::size_t>(i)] = SqlArg(argv[i]);
    try {
        (*fn)(std::span<const SqlArg>(args.data(), static_cast<std::size_t>(argc)), result);
    } catch (const std::exception& e) {
        // A std::exception ends here as error text instead of unwinding through SQLite's C frames.
        result.set_error(e.what());
    }
}

void destroy(void* fn) { delete static_cast<SqlFunction*>(fn); }

}  // namespace

bool SqlArg::is_null() const { return sqlite3_value_type(value_of(value_)) == SQLITE_NULL; }

std::optional<std::string_view> SqlArg::text() const {
    if (is_null())
        return std::nullopt;
    // The text must be fetched before the byte count: fetching may convert the value, and the
    // count has to describe the converted text.
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value_of(value_)));
    return std::string_view(p != nullptr ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(value_of(value_))));
}

std::int64_t SqlArg::integer() const { return sqlite3_value_int64(value_of(value_)); }

void SqlResult::set_null() { sqlite3_result_null(context_of(context_)); }
void SqlResult::set_integer(std::int64_t value) { sqlite3_result_int64(context_of(context_), value); }
void SqlResult::set_real(double value) { sqlite3_result_double(context_of(context_), value); }

void SqlResult::set_text(std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes before this returns, so value may point into a
    // temporary of the function.
    sqlite3_result_text(context_of(context_), value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}

void SqlResult::set_blob(std::string_view bytes) {
    sqlite3_result_blob(context_of(context_), bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

void SqlResult::set_error(std::string_view message) {
    sqlite3_result_error(context_of(context_), message.data(), static_cast<int>(message.size()));
}

void define_sql_function(Connection& connection, const std::string& name, int args, SqlFunction fn) {
    auto* held = new SqlFunction(std::move(fn));
    // On failure the engine calls destroy itself.
    const int rc =
        sqlite3_create_function_v2(connection.handle(), name.c_str(), args, SQLITE_UTF8 | SQLITE_DETERMINISTIC, held,
                                   call, nullptr, nullptr, destroy);
    if (rc != SQLITE_OK)
        throw DbError(rc, sqlite3_errmsg(connection.handle()));
}

}  // namespace ombrel
