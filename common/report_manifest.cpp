/*
 * Builds a report's manifest from a seal verification, writes it as JSON, reads it back strictly
 * and compares its claims with the seal as it is now. manifest_json and parse_manifest must agree
 * on keys and on the text form of checkpoints and of the public key. Parsing rejects the whole
 * text at the first bad field, while compare_manifest goes on after a mismatch and gathers its
 * findings. Both checkpoint comparisons go through log_finding.
 */
#include "report_manifest.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "seal_verify.h"
#include "sha256.h"

namespace ombrel {

namespace {

using nlohmann::json;

// Upper-case digits are refused: compare_manifest compares hashes as plain text, so the same
// digest in another case would not match.
bool is_sha256_hex(const std::string& s) {
    return s.size() == 64 &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Nothing when the checkpoint is in the log as it was signed.
std::optional<std::string> log_finding(const std::string& what, const Checkpoint& c,
                                       const std::vector<std::optional<Checkpoint>>& checkpoint_log) {
    const std::string name = what + " " + std::to_string(c.number) + " (seq " + std::to_string(c.events) + ")";
    // Log entries without a value are skipped, and the first entry with the same number decides.
    const auto in_log = std::find_if(checkpoint_log.begin(), checkpoint_log.end(),
                                     [&](const auto& entry) { return entry && entry->number == c.number; });
    if (in_log == checkpoint_log.end())
        return name + " is not in the checkpoint log";
    // The number alone proves nothing: an entry with the same number but other contents is a
    // finding of its own.
    if (!(**in_log == c))
        return name + " differs from the checkpoint log";
    return std::nullopt;
}

}  // namespace

// Leaves the scope, the generation time and the previous checkpoint at their defaults, since the
// verification is not asked for them; the caller has to fill them in.
ReportManifest manifest_of(const SealVerification& seal) {
    ReportManifest m;
    m.events = seal.closing ? seal.closing->events : 0;
    m.vault_files = seal.vault_files;
    m.closing = seal.closing;
    m.public_key = seal.public_key;
    m.vault = seal.vault;
    return m;
}

std::string manifest_json(const ReportManifest& m) {
    // Starting from an explicit array makes an empty vault come out as [] and not as null.
    json vault = json::array();
    for (const auto& e : m.vault)
        vault.push_back({{"name", e.name}, {"sha256", e.sha256}});
    const json j = {
        {"scope", {{"start", m.scope_start}, {"end", m.scope_end}}},
        {"generated", m.generated},
        {"counts", {{"events", m.events}, {"vault_files", m.vault_files}}},
        {"closing_checkpoint", m.closing ? json(m.closing->line()) : json(nullptr)},
        {"previous_checkpoint", m.previous ? json(m.previous->line()) : json(nullptr)},
        {"public_key", to_hex(m.public_key)},
        {"vault", vault},
    };
    return j.dump(2) + "\n";
}

std::optional<ReportManifest> parse_manifest(std::string_view text) {
    // The final false turns a syntax error into a discarded value instead of an exception.
    const json j = json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return std::nullopt;
    // at() throws on a missing key and get() on a value of the wrong type; the one catch below
    // turns both into nullopt.
    try {
        ReportManifest m;
        m.scope_start = j.at("scope").at("start").get<std::string>();
        m.scope_end = j.at("scope").at("end").get<std::string>();
        m.generated = j.at("generated").get<std::string>();
        m.events = j.at("counts").at("events").get<std::int64_t>();
        m.vault_files = j.at("counts").at("vault_files").get<std::int64_t>();
        // Null means there is no such checkpoint, but the key itself must be present. A line that
        // does not parse rejects the manifest.
        for (auto [key, into] :
             {std::pair{"closing_checkpoint", &m.closing}, std::pair{"previous_checkpoint", &m.previous}}) {
            const json& line = j.at(key);
            if (line.is_null())
                continue;
            *into = Checkpoint::parse(line.get<std::string>());
            if (!*into)
                return std::nullopt;
        }
        const auto key = from_hex(j.at("public_key").get<std::string>());
        if (!key)
            return std::nullopt;
        m.public_key = *key;
        for (const auto& e : j.at("vault")) {
            VaultEntry entry{e.at("name").get<std::string>(), e.at("sha256").get<std::string>()};
            if (entry.name.empty() || !is_sha256_hex(entry.sha256))
                return std::nullopt;
            m.vault.push_back(std::move(entry));
        }
        return m;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> chain_extension_finding(const Checkpoint& previous,
                                                   const std::vector<std::optional<Checkpoint>>& checkpoint_log) {
    return log_finding("the previous report's closing checkpoint", previous, checkpoint_log);
}

std::vector<std::string> compare_manifest(const ReportManifest& claimed, const SealVerification& now,
                                          const std::vector<std::optional<Checkpoint>>& checkpoint_log) {
    std::vector<std::string> findings;
    // A different key is reported without ending the comparison, so the checks below still add
    // their findings.
    if (claimed.public_key != now.public_key)
        findings.push_back("the report was sealed with another key (fingerprint " +
                           (claimed.public_key.empty() ? std::string("none") : key_fingerprint(claimed.public_key)) +
                           ")");
    if (claimed.closing) {
        const Checkpoint& c = *claimed.closing;
        const std::string name = "the report's closing checkpoint " + std::to_string(c.number);
        // Checked against the key the report names, not today's key, so a change of key does not
        // also show up as a broken signature. The log is consulted only when the signature holds.
        if (!signature_holds(c, claimed.public_key)) {
            findings.push_back(name + " does not hold its signature");
        } else if (auto finding = log_finding("the report's closing checkpoint", c, checkpoint_log)) {
            findings.push_back(*finding);
        }
        if (c.events != claimed.events)
            findings.push_back("the report counts " + std::to_string(claimed.events) +
                               " events but its closing checkpoint seals " + std::to_string(c.events));
        // Only a store that has fallen behind is a finding: for a report made at seq 120, a store
        // sealed to 150 passes and one sealed to 100 does not.
        if (now.closing && now.closing->events < c.events)
            findings.push_back("the store is sealed up to seq " + std::to_string(now.closing->events) +
                               " but the report was made at seq " + std::to_string(c.events));
    }
    if (claimed.previous)
        if (auto finding = chain_extension_finding(*claimed.previous, checkpoint_log))
            findings.push_back(*finding);
    // Name and hash must match in the same entry, so a renamed file is reported as well as a
    // changed one. Files sealed since the report are not looked at.
    for (const auto& file : claimed.vault) {
        const bool sealed = std::any_of(now.vault.begin(), now.vault.end(), [&](const VaultEntry& e) {
            return e.name == file.name && e.sha256 == file.sha256;
        });
        if (!sealed)
            findings.push_back("vault file " + file.name + " no longer matches the report's hash");
    }
    return findings;
}

}  // namespace ombrel
