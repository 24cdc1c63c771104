// The one guard every slot of the console runs through: an error that escapes
// a handler ends only that handler. It is written to standard error and the
// window stays open; nothing reaches the toolkit's event loop.
#pragma once

#include <exception>
#include <string_view>
#include <utility>

namespace ombrel {

// Writes one line about an escaped error to standard error.
void report_handler_error(std::string_view what) noexcept;

// Runs fn, catching whatever it throws. True when it ran to its end.
template <typename Fn>
bool run_guarded(Fn&& fn) noexcept {
    try {
        std::forward<Fn>(fn)();
        return true;
    } catch (const std::exception& e) {
        report_handler_error(e.what());
    } catch (...) {
        report_handler_error("unknown error");
    }
    return false;
}

// Wraps a slot: the returned callable takes the signal's arguments, passes
// them on and never throws.
template <typename Fn>
auto guarded(Fn fn) {
    return [fn = std::move(fn)](auto&&... args) mutable {
        run_guarded([&] { fn(std::forward<decltype(args)>(args)...); });
    };
}

}  // namespace ombrel
