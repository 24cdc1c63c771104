// Checkpoints into the Application event log, as information entries of the
// service's own source.
#include "checkpoint_anchor.h"

#include <windows.h>
#include <stdexcept>

#include "ombrel_config.h"
#include "platform/wide_text.h"

namespace ombrel {

namespace {

constexpr DWORD CHECKPOINT_EVENT = 3;

class EventLogAnchor final : public CheckpointAnchor {
public:
    // The event source is opened and closed within each call, so the object holds no handle
    // between checkpoints.
    void send(const std::string& line) override {
        const std::wstring source = widen(SERVICE_NAME);
        HANDLE log = RegisterEventSourceW(nullptr, source.c_str());
        if (log == nullptr)
            throw std::runtime_error("RegisterEventSource failed: " + std::to_string(GetLastError()));
        // Goes in as the event's single insertion string; text must outlive ReportEventW, because
        // strings only points into it.
        const std::wstring text = widen("Ombrel Audit evidence checkpoint: " + line);
        LPCWSTR strings[] = {text.c_str()};
        const BOOL ok =
            ReportEventW(log, EVENTLOG_INFORMATION_TYPE, 0, CHECKPOINT_EVENT, nullptr, 1, 0, strings, nullptr);
        // Read before DeregisterEventSource, which may replace the thread's last error. The throw
        // waits until the handle is closed, so a refused event does not leak it.
        const DWORD error = GetLastError();
        DeregisterEventSource(log);
        if (!ok)
            throw std::runtime_error("ReportEvent failed: " + std::to_string(error));
    }
};

}  // namespace

std::unique_ptr<CheckpointAnchor> make_system_checkpoint_anchor() { return std::make_unique<EventLogAnchor>(); }

}  // namespace ombrel
