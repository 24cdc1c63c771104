// The trusted lists of the host: the attached devices and the audit-policy
// settings. Every run of the health checks takes both inventories afresh,
// stores them as the current snapshots, compares them with the baselines and
// writes the two baseline rows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "service_steps.h"
#include "state_keys.h"

namespace ombrel {

// Stands for a model, serial, name or device id that a device query leaves
// empty or omits, on every inventory alike.
inline constexpr const char* UNKNOWN_DEVICE_VALUE = "Unknown";

// What separates an inventory from its baseline: entries of the baseline
// that the inventory lacks (in the baseline's order) and entries of the
// inventory that the baseline lacks (in the inventory's order). Each entry is
// named once, however often it repeats.
struct ListDifference {
    std::vector<std::string> missing;
    std::vector<std::string> added;
    bool empty() const { return missing.empty() && added.empty(); }
};
ListDifference compare_with_baseline(const std::vector<std::string>& baseline,
                                     const std::vector<std::string>& inventory);

// The device entries of one device query's JSON output (one object or an
// array of them): prefix + first value + opening + second value + ")".
// Output that is empty or not JSON gives none.
struct DeviceQueryForm {
    const char* prefix;
    const char* first_field;
    const char* opening;
    const char* second_field;
};
std::vector<std::string> device_entries_from_json(std::string_view output, const DeviceQueryForm& form);

// The policy entries of the report-format audit policy listing: for each
// record after the header with at least five fields, "third: fifth".
std::vector<std::string> policy_entries_from_auditpol(std::string_view output);

class Baselines final : public BaselineStep {
public:
    explicit Baselines(StepContext context);

    // The device list: de-duplicated and sorted. A failing query ends the
    // inventory with what was gathered so far.
    std::vector<std::string> get_current_hardware();
    // The policy list: sorted, duplicates kept. A failing command gives what
    // was gathered so far.
    std::vector<std::string> get_current_policy();

    // Makes the present device list the baseline and runs the hardware check.
    void update_hardware_baseline() override;
    // Writes "Hardware: Peripheral Baseline"; creates the baseline when
    // there is none. Only a failure to write its error row escapes.
    void check_hardware_baseline();
    // Writes "Configuration: Audit Policy Baseline", except on the run that
    // creates the baseline. Never fails towards its caller.
    void check_policy_baseline();

private:
    void windows_hardware(std::vector<std::string>& entries);
    void linux_hardware(std::vector<std::string>& entries);
    std::vector<std::string> policy_lines();
    void write_row(const char* name, const char* status, const std::string& details);

    StepContext context_;
};

}  // namespace ombrel
