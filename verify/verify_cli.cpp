/*
 * Turns the arguments into a VerifyCommand and carries out the check it describes. A report's
 * manifest is read first, then the seal is verified, and the two are compared only if both could
 * be read. Bad options are left in the command's error field, which run_verify does not look at,
 * so a caller has to deal with error, help and version before running it.
 */
#include "verify_cli.h"

#include <ostream>

#include "ombrel_config.h"
#include "pdf_attachment.h"
#include "report_manifest.h"
#include "seal_verify.h"

namespace ombrel {

VerifyCommand parse_verify_command(const std::vector<std::string>& args, const std::string& default_data_root,
                                   const std::string& default_seal_dir) {
    VerifyCommand c;
    c.data_root = default_data_root;
    bool seal_given = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as the value and moves i past it, so the loop does not read it
        // as an option. With --report week.pdf, i goes from 0 to 1. A missing or empty value sets
        // the error and leaves the target unchanged.
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                c.error = a + " needs a value";
                return;
            }
            into = args[++i];
        };
        if (a == "--help" || a == "-h") {
            c.help = true;
        } else if (a == "--version") {
            c.version = true;
        } else if (a == "--data-root") {
            value(c.data_root);
        } else if (a == "--seal-dir") {
            value(c.seal_dir);
            seal_given = true;
        } else if (a == "--report") {
            // The string is created before its value is known, so after an error the report can be
            // present but empty.
            value(c.report.emplace());
        } else {
            c.error = "unknown option: " + a;
        }
        // Stops at the first error, so a later argument cannot replace its message.
        if (c.error)
            break;
    }
    // A data root given alone (a copy) has its seal folder beside it.
    if (!seal_given)
        c.seal_dir = c.data_root == default_data_root ? default_seal_dir : seal_dir_beside(BUILD_PLATFORM, c.data_root);
    return c;
}

std::string verify_usage_text() {
    return "Usage: ombrel_verify [--data-root DIR] [--seal-dir DIR] [--report FILE.pdf]\n"
           "       ombrel_verify --help | --version\n"
           "\n"
           "Checks the sealed evidence of Ombrel Audit: every stored event (seq 1 to N,\n"
           "each as it was stored), every signed checkpoint, the vault files and the\n"
           "store's copies, on the live data root or on a copy. Needs no root and no\n"
           "network.\n"
           "\n"
           "  --data-root DIR   the data root (store, Vault, key copy)\n"
           "  --seal-dir DIR    the seal folder (public key, leaves, checkpoint log);\n"
           "                    beside the data root by default (DIR-seal)\n"
           "  --report FILE.pdf also checks the manifest the report carries (its\n"
           "                    closing checkpoint and vault hashes) against them\n"
           "\n"
           "Prints \"Intact: N events and M vault files, sealed up to <time>\", or one\n"
           "line per finding starting \"TAMPERED:\".\n"
           "Exit status: 0 intact, 1 tampered, 2 could not verify.\n";
}

int run_verify(const VerifyCommand& command, std::ostream& out) {
    // Stays empty when no report was asked for, which later selects the plain check of the seal.
    std::optional<ReportManifest> claimed;
    if (command.report) {
        try {
            claimed = read_report_manifest(*command.report);
        } catch (const PdfAttachmentError& e) {
            out << "Could not verify: " << e.what() << "\n";
            return VERIFY_EXIT_CANNOT;
        }
    }
    const SealVerification v = verify_seal({command.data_root, command.seal_dir});
    // Without a manifest, or with a seal that could not be verified, the seal's own lines and exit
    // code are the whole answer.
    if (!claimed || v.verdict == SealVerdict::CannotVerify) {
        for (const auto& line : v.lines())
            out << line << "\n";
        return v.exit_code();
    }
    const auto findings = compare_manifest(*claimed, v, read_checkpoint_log(command.seal_dir));
    // Either side alone is enough for status 1. If only the report disagrees, the seal's lines are
    // left out, since they would call the evidence intact above the TAMPERED lines.
    if (v.verdict == SealVerdict::Tampered || !findings.empty()) {
        if (v.verdict == SealVerdict::Tampered)
            for (const auto& line : v.lines())
                out << line << "\n";
        for (const auto& f : findings)
            out << "TAMPERED: " << f << "\n";
        return VERIFY_EXIT_TAMPERED;
    }
    for (const auto& line : v.lines())
        out << line << "\n";
    // Reached only with an intact seal and no findings. A manifest without a closing checkpoint
    // prints "(none)" in place of its number.
    out << "Report intact: its " << claimed->vault.size() << " vault files and closing checkpoint "
        << (claimed->closing ? std::to_string(claimed->closing->number) : std::string("(none)"))
        << " match the store and the seal\n";
    return VERIFY_EXIT_INTACT;
}

}  // namespace ombrel
