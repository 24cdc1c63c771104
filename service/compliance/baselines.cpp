/*
 * Runs the platform's command-line tools and turns their output into text entries, one list for
 * devices and one for audit policy, kept as JSON text in the state store. The parsing functions
 * work on text alone; the Baselines methods add the command runner, the platform choice, the clock
 * and the database path, which they share through context_. A check reads the stored baseline,
 * saves the fresh inventory as the snapshot and then compares the two as lists of strings. The
 * first run with no baseline adopts the present inventory, so there is nothing to differ from yet.
 */
#include "baselines.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "check_names.h"
#include "compliance_support.h"
#include "csv_records.h"
#include "logging.h"
#include "ombrel_db.h"

namespace ombrel {

namespace {

using json = nlohmann::json;

struct DeviceQuery {
    const char* script;
    DeviceQueryForm form;
};

// A disk object with Model "X1" and SerialNumber "77" becomes "Disk: X1 (S/N: 77)". These texts
// are what the stored baseline holds, so a changed prefix or opening makes a query's entries
// differ from a baseline saved earlier.
const DeviceQuery WINDOWS_DEVICE_QUERIES[] = {
    {"Get-WmiObject Win32_DiskDrive | Select-Object Model, SerialNumber, InterfaceType | ConvertTo-Json",
     {"Disk: ", "Model", " (S/N: ", "SerialNumber"}},
    {"Get-WmiObject Win32_PnPEntity | Where-Object { $_.Name -like '*USB Mass Storage*' } | "
     "Select-Object Name, DeviceID | ConvertTo-Json",
     {"USB: ", "Name", " (", "DeviceID"}},
    {"Get-WmiObject Win32_PnPEntity | Where-Object { $_.DeviceID -like 'PCI*' } | "
     "Select-Object Name, DeviceID | ConvertTo-Json",
     {"PCI: ", "Name", " (", "DeviceID"}},
};

// A value of a device object as the entry shows it: strings as delivered,
// other values as their JSON text, and the stand-in when it is absent,
// null or empty.
std::string device_value(const json& object, const char* field) {
    const auto it = object.find(field);
    if (it == object.end() || it->is_null())
        return UNKNOWN_DEVICE_VALUE;
    if (it->is_string()) {
        const auto& text = it->get_ref<const std::string&>();
        return text.empty() ? UNKNOWN_DEVICE_VALUE : text;
    }
    // A number 12 becomes "12". The replace handler substitutes invalid UTF-8, where dump's
    // default handler would throw.
    return it->dump(-1, ' ', false, json::error_handler_t::replace);
}

std::vector<std::string> sorted(std::vector<std::string> entries) {
    std::sort(entries.begin(), entries.end());  // byte order, like a plain character-code sort
    return entries;
}

std::string device_count(std::size_t count) { return std::to_string(count) + " devices"; }

}  // namespace

std::vector<std::string> device_entries_from_json(std::string_view output, const DeviceQueryForm& form) {
    const std::string text = trim(output);
    std::vector<std::string> entries;
    if (text.empty())
        return entries;
    // The parser rejects malformed UTF-8, so the text is repaired first. With exceptions off, bad
    // JSON comes back as a discarded value, not as a throw that would end the whole inventory.
    const json parsed = json::parse(to_valid_utf8(text), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded())
        return entries;
    const auto add = [&](const json& object) {
        if (!object.is_object())
            return;
        entries.push_back(form.prefix + device_value(object, form.first_field) + form.opening +
                          device_value(object, form.second_field) + ")");
    };
    // ConvertTo-Json writes a bare object when a query finds one device and an array when it finds
    // several; both shapes go through the same lambda, which skips anything that is not an object.
    if (parsed.is_array()) {
        for (const auto& item : parsed)
            add(item);
    } else {
        add(parsed);
    }
    return entries;
}

std::vector<std::string> policy_entries_from_auditpol(std::string_view output) {
    const auto records = parse_csv_records(trim(to_valid_utf8(output)));
    std::vector<std::string> entries;
    // Record 0 is the header. A record PC, System, Logon, {id}, Success gives "Logon: Success";
    // the size test keeps fields[4] in range for short records.
    for (std::size_t i = 1; i < records.size(); ++i) {
        const auto& fields = records[i];
        if (fields.size() >= 5)
            entries.push_back(fields[2] + ": " + fields[4]);
    }
    return entries;
}

Baselines::Baselines(StepContext context) : context_(std::move(context)) {
    // A caller may leave the clock empty, but the runner has no such default and must be set,
    // since the inventories dereference it.
    if (!context_.clock)
        context_.clock = std::make_shared<SystemClock>();
}

// Appends to the caller's list after each query, so when a later query throws, the entries of the
// earlier ones are still there.
void Baselines::windows_hardware(std::vector<std::string>& entries) {
    for (const auto& query : WINDOWS_DEVICE_QUERIES) {
        const std::string out = run_for_output(*context_.runner, {"powershell", "-Command", query.script});
        const auto found = device_entries_from_json(out, query.form);
        entries.insert(entries.end(), found.begin(), found.end());
    }
}

void Baselines::linux_hardware(std::vector<std::string>& entries) {
    for (const auto& line : output_lines(to_valid_utf8(run_for_output(*context_.runner, {"lsusb"}))))
        entries.push_back("USB: " + trim(line));
    const auto disks =
        output_lines(to_valid_utf8(run_for_output(*context_.runner, {"lsblk", "-d", "-o", "MODEL,SERIAL"})));
    for (std::size_t i = 1; i < disks.size(); ++i)
        entries.push_back("Disk: " + trim(disks[i]));
}

std::vector<std::string> Baselines::get_current_hardware() {
    // Declared outside the try so that entries gathered before a failure survive the catch.
    std::vector<std::string> entries;
    const bool windows = context_.platform == Platform::Windows;
    try {
        if (windows)
            windows_hardware(entries);
        else
            linux_hardware(entries);
    } catch (const std::exception& e) {
        log_error(std::string(windows ? "Error getting hardware info: " : "Error getting linux hardware: ") + e.what());
    }
    entries = sorted(std::move(entries));
    // std::unique removes only neighbouring repeats, so the sort must come first. Devices with
    // identical text therefore count as one.
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    return entries;
}

std::vector<std::string> Baselines::policy_lines() {
    if (context_.platform == Platform::Windows)
        return policy_entries_from_auditpol(
            run_for_output(*context_.runner, {"auditpol", "/get", "/category:*", "/r"}));
    std::vector<std::string> entries;
    for (const auto& line : output_lines(to_valid_utf8(run_for_output(*context_.runner, {"auditctl", "-l"}))))
        entries.push_back(trim(line));
    return entries;
}

std::vector<std::string> Baselines::get_current_policy() {
    try {
        return sorted(policy_lines());
    } catch (const std::exception& e) {
        log_error(std::string(context_.platform == Platform::Windows ? "Error getting audit policy: "
                                                                     : "Error getting linux audit policy: ") +
                  e.what());
        return {};
    }
}

// The baseline must be stored before the check runs, because the check calls back here when it
// finds none; the stored list, "[]" even without devices, ends that loop. The check then takes a
// second inventory and writes the snapshot and the row.
void Baselines::update_hardware_baseline() {
    const std::string baseline = to_json_list(get_current_hardware());
    set_state(context_.config.db_path, HARDWARE_BASELINE_KEY, baseline);
    log_info("Hardware baseline updated: " + baseline);
    check_hardware_baseline();
}

void Baselines::write_row(const char* name, const char* status, const std::string& details) {
    update_health_check(context_.config.db_path, name, status, details, context_.clock->now());
}

void Baselines::check_hardware_baseline() {
    const std::string& db = context_.config.db_path;
    const auto write = [&](const char* status, const std::string& details) {
        write_row(CHECK_HARDWARE_BASELINE, status, details);
    };
    try {
        const auto stored = get_state(db, HARDWARE_BASELINE_KEY);
        if (!stored || stored->empty()) {
            update_hardware_baseline();
            return;
        }
        const auto baseline = parse_json_list(*stored);
        const auto inventory = get_current_hardware();
        // Saved before the comparison, so the snapshot is updated whether or not the lists match.
        set_state(db, HARDWARE_SNAPSHOT_KEY, to_json_list(inventory));
        const ListDifference diff = compare_with_baseline(baseline, inventory);
        if (diff.empty()) {
            write(STATUS_PASS, "Hardware matches baseline (" + device_count(inventory.size()) + ").");
            return;
        }
        // Two missing and one added give "Missing: 2 devices | New/Unauthorized: 1 devices"; the
        // separator appears only when both parts do.
        std::string details;
        if (!diff.missing.empty())
            details = "Missing: " + device_count(diff.missing.size());
        if (!diff.added.empty())
            details +=
                (details.empty() ? "" : " | ") + std::string("New/Unauthorized: ") + device_count(diff.added.size());
        write(STATUS_FAIL, details + ". Review in 'System Changes' tab.");
    } catch (const std::exception& e) {
        log_error(std::string("Error checking hardware baseline: ") + e.what());
        write(STATUS_FAIL, std::string("Error performing check: ") + e.what());
    }
}

void Baselines::check_policy_baseline() {
    const std::string& db = context_.config.db_path;
    try {
        const auto stored = get_state(db, POLICY_BASELINE_KEY);
        const auto inventory = get_current_policy();
        const std::string inventory_json = to_json_list(inventory);
        set_state(db, POLICY_SNAPSHOT_KEY, inventory_json);
        if (!stored || stored->empty()) {
            // The same text serves as snapshot and baseline, so both describe one moment.
            set_state(db, POLICY_BASELINE_KEY, inventory_json);
            return;
        }
        const bool same = compare_with_baseline(parse_json_list(*stored), inventory).empty();
        // A difference here is a WARNING, whereas the hardware check reports FAIL.
        write_row(
            CHECK_POLICY_BASELINE, same ? STATUS_PASS : STATUS_WARNING,
            same ? "Audit policy matches baseline." : "Audit policy has changed. Review in 'System Changes' tab.");
    } catch (const std::exception& e) {
        log_error(std::string("Error checking policy baseline: ") + e.what());
    }
}

}  // namespace ombrel
