// Scalar functions of our own inside the engine's statements, defined on one
// connection without the engine's own types: a function reads its arguments
// through SqlArg and answers through SqlResult. Deterministic functions only
// (the same arguments always give the same answer), so the engine may use
// them in indexes of temporary tables and in ORDER BY.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ombrel_db.h"

namespace ombrel {

// One argument of a call, valid for the duration of the call.
class SqlArg {
public:
    explicit SqlArg(void* value) : value_(value) {}
    bool is_null() const;
    // The value as text (bytes as stored); nullopt for NULL.
    std::optional<std::string_view> text() const;
    std::int64_t integer() const;

private:
    void* value_;
};

// The answer of one call; NULL unless set.
class SqlResult {
public:
    explicit SqlResult(void* context) : context_(context) {}
    void set_null();
    void set_integer(std::int64_t value);
    void set_real(double value);
    void set_text(std::string_view value);
    void set_blob(std::string_view bytes);
    // An error text: the statement fails with it.
    void set_error(std::string_view message);

private:
    void* context_;
};

using SqlFunction = std::function<void(std::span<const SqlArg> args, SqlResult& result)>;

// Defines name(args...) on the connection; the connection keeps fn until it
// closes or the name is defined again. An exception thrown by fn fails the
// statement with its text. Throws DbError when the engine refuses.
void define_sql_function(Connection& connection, const std::string& name, int args, SqlFunction fn);

}  // namespace ombrel
