// The Event Log through wevtapi: EvtQuery over a channel or a saved file, EvtNext in
// batches, EvtRender as event XML, EvtGetLogInfo for a channel's record numbers. Every handle is closed by its owner,
// on every path.
#include "event_log_api.h"

#include <windows.h>
#include <vector>
#include <winevt.h>

#include "platform/wide_text.h"

namespace ombrel {

namespace {

// Call this straight after the failing call: it reads the thread's last error, which another
// Windows call in between could replace.
[[noreturn]] void fail(const char* call) {
    throw EventLogError(std::string(call) + ": " + windows_error_text(GetLastError()));
}

// Sole owner of one handle. Copying is deleted because two copies would close the same handle
// twice; a null handle is allowed and is not closed.
class EvtHandle {
public:
    explicit EvtHandle(EVT_HANDLE h = nullptr) : h_(h) {}
    ~EvtHandle() {
        if (h_ != nullptr)
            EvtClose(h_);
    }
    EvtHandle(const EvtHandle&) = delete;
    EvtHandle& operator=(const EvtHandle&) = delete;
    EVT_HANDLE get() const { return h_; }

private:
    EVT_HANDLE h_;
};

class WevtEvent final : public LoggedEvent {
public:
    explicit WevtEvent(EVT_HANDLE h) : handle_(h) {}

    // Renders into a guessed buffer first and repeats with the size the system asks for, so a
    // short event costs one call. EvtRender counts in bytes while the buffer counts in wchar_t,
    // hence the conversions by sizeof(wchar_t).
    std::string render_xml() override {
        DWORD used = 0;
        DWORD properties = 0;
        std::vector<wchar_t> buffer(4096);
        while (!EvtRender(nullptr, handle_.get(), EvtRenderEventXml,
                          static_cast<DWORD>(buffer.size() * sizeof(wchar_t)), buffer.data(), &used, &properties)) {
            if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
                fail("EvtRender");
            // On this error used holds the bytes needed. With 10000 bytes and a two-byte wchar_t
            // the buffer grows to 5001 characters; the extra one covers a byte count that does not
            // divide evenly.
            buffer.resize(used / sizeof(wchar_t) + 1);
        }
        // The rendered text ends with its terminating zero.
        std::size_t length = used / sizeof(wchar_t);
        // The 10000 bytes above give a length of 5000, and dropping the zero leaves 4999, so no
        // zero character ends up in the UTF-8 text. The length test stops the loop when nothing
        // but zeros was rendered.
        while (length > 0 && buffer[length - 1] == L'\0')
            --length;
        return narrow(std::wstring_view(buffer.data(), length));
    }

private:
    EvtHandle handle_;
};

class WevtResultSet final : public EventResultSet {
public:
    explicit WevtResultSet(EVT_HANDLE h) : handle_(h) {}

    std::vector<std::unique_ptr<LoggedEvent>> next(std::size_t max_count) override {
        std::vector<EVT_HANDLE> raw(max_count, nullptr);
        DWORD returned = 0;
        std::vector<std::unique_ptr<LoggedEvent>> events;
        // INFINITE means the call waits for events without a time limit. It may return fewer than
        // max_count, so a short batch is not the end of the set.
        if (!EvtNext(handle_.get(), static_cast<DWORD>(max_count), raw.data(), INFINITE, 0, &returned)) {
            // The end of the set arrives as a failed call with this code; the empty vector passes
            // it on as the normal end, while other codes throw.
            if (GetLastError() == ERROR_NO_MORE_ITEMS)
                return events;
            fail("EvtNext");
        }
        // Each handle gets its owner before anything else can throw.
        for (DWORD i = 0; i < returned; ++i) {
            try {
                events.push_back(std::make_unique<WevtEvent>(raw[i]));
            } catch (...) {
                for (DWORD j = i; j < returned; ++j)
                    EvtClose(raw[j]);
                throw;
            }
        }
        return events;
    }

private:
    EvtHandle handle_;
};

// Shared by query and query_file: flags alone decides whether path_text is read as a channel or as
// a saved file. No direction is set, so the default of EvtQuery applies, oldest event first, as
// EventResultSet promises.
std::unique_ptr<EventResultSet> run_query(const std::string& path_text, const std::string& query_text, DWORD flags) {
    const std::wstring path = widen(path_text);
    const std::wstring text = widen(query_text);
    EVT_HANDLE h = EvtQuery(nullptr, path.c_str(), text.c_str(), flags);
    if (h == nullptr)
        fail("EvtQuery");
    try {
        return std::make_unique<WevtResultSet>(h);
    } catch (...) {
        // Nothing owns h until the result set exists, so a failed allocation must close it here.
        EvtClose(h);
        throw;
    }
}

// Reads one numeric property of an open log. The null test must come first, since UInt64Val means
// something only when the variant holds a number.
std::uint64_t log_number(EVT_HANDLE log, EVT_LOG_PROPERTY_ID property) {
    EVT_VARIANT value{};
    DWORD used = 0;
    if (!EvtGetLogInfo(log, property, sizeof value, &value, &used))
        fail("EvtGetLogInfo");
    // An empty log reports its oldest record as null.
    return value.Type == EvtVarTypeNull ? 0 : value.UInt64Val;
}

class WevtApi final : public EventLogApi {
public:
    std::unique_ptr<EventResultSet> query(const std::string& channel, const std::string& query_text) override {
        return run_query(channel, query_text, EvtQueryChannelPath);
    }
    std::unique_ptr<EventResultSet> query_file(const std::string& path, const std::string& query_text) override {
        return run_query(path, query_text, EvtQueryFilePath);
    }
    RecordRange record_range(const std::string& channel) override {
        const std::wstring path = widen(channel);
        // Owned from the moment it is opened, so the handle is also closed when log_number throws
        // below.
        const EvtHandle log(EvtOpenLog(nullptr, path.c_str(), EvtOpenChannelPath));
        if (log.get() == nullptr)
            fail("EvtOpenLog");
        RecordRange range;
        // The count comes first because it decides whether there is an oldest record to ask for. A
        // count of 200 with oldest 501 makes newest() 700. These are two separate reads, so on a
        // channel being written to they need not describe the same instant.
        range.count = log_number(log.get(), EvtLogNumberOfLogRecords);
        range.oldest = range.count == 0 ? 0 : log_number(log.get(), EvtLogOldestRecordNumber);
        return range;
    }
};

}  // namespace

std::unique_ptr<EventLogApi> make_system_event_log_api() { return std::make_unique<WevtApi>(); }

}  // namespace ombrel
