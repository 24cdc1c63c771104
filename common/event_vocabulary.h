// The event vocabulary both programs share: the event ids the store holds and
// the one table of their categories. A Linux event takes the id of the
// Windows event it matches, so the console reads both alike.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace ombrel {

// Event ids as the store keeps them: decimal text without leading zeros.
namespace event_ids {
inline constexpr std::string_view NO_MAPPING = "0";           // a Linux audit record of no mapped kind
inline constexpr std::string_view WAKE_OR_TIME_CHANGE = "1";  // the provider tells which
inline constexpr std::string_view UNEXPECTED_SHUTDOWN = "41";
inline constexpr std::string_view SYSTEM_SLEEP = "42";
inline constexpr std::string_view SYSTEM_LOG_CLEARED = "104";  // a channel other than Security cleared
inline constexpr std::string_view DOCUMENT_PRINTED = "307";
inline constexpr std::string_view SHUTDOWN_INITIATED = "1074";
inline constexpr std::string_view AUDIT_EVENTS_DROPPED = "1101";
inline constexpr std::string_view AUDIT_LOG_CLEARED = "1102";
inline constexpr std::string_view DEVICE_ARRIVAL = "2003";
inline constexpr std::string_view DEVICE_REMOVAL = "2100";
inline constexpr std::string_view SYSTEM_TIME_CHANGE = "4616";
inline constexpr std::string_view LOGON_SUCCESS = "4624";
inline constexpr std::string_view LOGON_FAILED = "4625";
inline constexpr std::string_view LOGOFF = "4647";
inline constexpr std::string_view FILE_ACCESS_REQUEST = "4656";
inline constexpr std::string_view FILE_ACCESS = "4663";
inline constexpr std::string_view PROCESS_EXECUTION = "4688";
inline constexpr std::string_view AUDIT_POLICY_CHANGE = "4719";
inline constexpr std::string_view USER_CREATED = "4720";
inline constexpr std::string_view USER_ENABLED = "4722";
inline constexpr std::string_view PASSWORD_CHANGED = "4723";
inline constexpr std::string_view PASSWORD_RESET = "4724";
inline constexpr std::string_view USER_DISABLED = "4725";
inline constexpr std::string_view USER_DELETED = "4726";
inline constexpr std::string_view GROUP_ADDED = "4727";    // Linux ADD_GROUP
inline constexpr std::string_view GROUP_DELETED = "4728";  // Linux DEL_GROUP
inline constexpr std::string_view USER_CHANGED = "4738";
inline constexpr std::string_view USER_LOCKED_OUT = "4740";
inline constexpr std::string_view USER_UNLOCKED = "4767";
inline constexpr std::string_view SESSION_RECONNECTED = "4778";
inline constexpr std::string_view SESSION_DISCONNECTED = "4779";
inline constexpr std::string_view SESSION_LOCKED = "4800";
inline constexpr std::string_view SESSION_UNLOCKED = "4801";
inline constexpr std::string_view SYSTEM_STARTUP = "6005";
inline constexpr std::string_view SYSTEM_SHUTDOWN = "6006";
inline constexpr std::string_view DEVICE_RECOGNIZED = "6416";
}  // namespace event_ids

// The number of an id, for the queries of the Windows Event Log.
constexpr int event_number(std::string_view event_id) {
    int number = 0;
    for (const char c : event_id)
        number = number * 10 + (c - '0');
    return number;
}

// The categories that a reader sets without the table.
inline constexpr std::string_view PRINTING_CATEGORY = "Printing";
inline constexpr std::string_view USB_DRIVER_CATEGORY = "USB/Driver";
inline constexpr std::string_view USER_MGMT_CATEGORY = "User Mgmt";

// The action of a print event (307) on both sides.
inline constexpr const char* PRINTED_ACTION = "Printed";

// Which collector gives an id its category from the table.
enum class EventSide : unsigned { Windows = 1, Linux = 2 };

struct EventCategory {
    std::string_view event_id;
    std::string_view category;
    unsigned sides;  // bits of EventSide
};

inline constexpr unsigned ON_WINDOWS = static_cast<unsigned>(EventSide::Windows);
inline constexpr unsigned ON_LINUX = static_cast<unsigned>(EventSide::Linux);
inline constexpr unsigned ON_BOTH = ON_WINDOWS | ON_LINUX;

// The one category table. An id on both sides has the same category on both;
// an id the Linux side lacks (such as "4727") takes the audit record type
// there, and one the Windows side lacks reads "Unknown" there.
inline constexpr std::array<EventCategory, 32> EVENT_CATEGORIES = {{
    {event_ids::WAKE_OR_TIME_CHANGE, "System Wake", ON_WINDOWS},
    {event_ids::UNEXPECTED_SHUTDOWN, "Unexpected Shutdown", ON_WINDOWS},
    {event_ids::SYSTEM_SLEEP, "System Sleep", ON_WINDOWS},
    {event_ids::DOCUMENT_PRINTED, PRINTING_CATEGORY, ON_BOTH},
    {event_ids::SHUTDOWN_INITIATED, "Shutdown/Restart Initiated", ON_WINDOWS},
    {event_ids::AUDIT_LOG_CLEARED, "Audit Log Cleared", ON_WINDOWS},
    {event_ids::DEVICE_ARRIVAL, USB_DRIVER_CATEGORY, ON_BOTH},
    {event_ids::DEVICE_REMOVAL, USB_DRIVER_CATEGORY, ON_BOTH},
    {event_ids::SYSTEM_TIME_CHANGE, "System Time Change", ON_WINDOWS},
    {event_ids::LOGON_SUCCESS, "Logon Success", ON_BOTH},
    {event_ids::LOGON_FAILED, "Logon Failed", ON_BOTH},
    {event_ids::LOGOFF, "Logoff", ON_BOTH},
    {event_ids::FILE_ACCESS_REQUEST, "File Access Request", ON_WINDOWS},
    {event_ids::FILE_ACCESS, "File Access", ON_BOTH},
    {event_ids::PROCESS_EXECUTION, "Process Execution", ON_LINUX},
    {event_ids::AUDIT_POLICY_CHANGE, "Audit Policy Change", ON_WINDOWS},
    {event_ids::USER_CREATED, USER_MGMT_CATEGORY, ON_BOTH},
    {event_ids::USER_ENABLED, USER_MGMT_CATEGORY, ON_WINDOWS},
    {event_ids::PASSWORD_CHANGED, USER_MGMT_CATEGORY, ON_WINDOWS},
    {event_ids::PASSWORD_RESET, USER_MGMT_CATEGORY, ON_WINDOWS},
    {event_ids::USER_DISABLED, USER_MGMT_CATEGORY, ON_WINDOWS},
    {event_ids::USER_DELETED, USER_MGMT_CATEGORY, ON_BOTH},
    {event_ids::USER_CHANGED, USER_MGMT_CATEGORY, ON_BOTH},
    {event_ids::USER_LOCKED_OUT, USER_MGMT_CATEGORY, ON_WINDOWS},
    {event_ids::USER_UNLOCKED, USER_MGMT_CATEGORY, ON_WINDOWS},
    {event_ids::SESSION_RECONNECTED, "Session Reconnected", ON_WINDOWS},
    {event_ids::SESSION_DISCONNECTED, "Session Disconnected", ON_WINDOWS},
    {event_ids::SESSION_LOCKED, "Session Lock", ON_WINDOWS},
    {event_ids::SESSION_UNLOCKED, "Session Unlock", ON_WINDOWS},
    {event_ids::SYSTEM_STARTUP, "System Startup", ON_BOTH},
    {event_ids::SYSTEM_SHUTDOWN, "System Shutdown", ON_BOTH},
    {event_ids::DEVICE_RECOGNIZED, USB_DRIVER_CATEGORY, ON_WINDOWS},
}};

// The category of an id (in its stored form) on one side; nullopt when that
// side's table has no entry for it.
constexpr std::optional<std::string_view> event_category(std::string_view event_id, EventSide side) {
    for (const auto& entry : EVENT_CATEGORIES)
        if (entry.event_id == event_id && (entry.sides & static_cast<unsigned>(side)) != 0)
            return entry.category;
    return std::nullopt;
}

}  // namespace ombrel
