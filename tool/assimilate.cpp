// assimilate: what the assimilator runs for each finished work unit. The
// canonical result goes to results/<M>_<N>/<START>.txt under the project
// root, where merge --dir reads a family back; units that failed go to
// results/failed_units.txt for resubmission. Only a systemic fault (a folder
// that cannot be written, a canonical file that cannot be read now) gives a
// nonzero status, since the assimilator daemon stops on one.
#include "tool/atomic_file.h"
#include "tool/check.h"
#include "tool/command_line.h"
#include "tool/commands.h"
#include "tool/results_index.h"
#include "tool/unit_name.h"
#include "tool/result_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>

namespace {

// Printed for -h or --help; the exit statuses in it are what the daemon's script acts on, so it
// has to change together with the returns of assimilate_command.
const char* const help_text =
    "usage: quorvex-tool assimilate --root DIR [WU_NAME] [WU_ID] [RUNTIME] FILE...\n"
    "       quorvex-tool assimilate --root DIR --error ERROR_MASK [WU_NAME] WU_ID [BATCH_ID]\n"
    "\n"
    "What a BOINC script assimilator needs (deploy/bin/quorvex_assimilate calls it\n"
    "so, with the project root as DIR). Copies the canonical result FILE of a work\n"
    "unit, atomically, to DIR/results/M_N/START.txt, the unit taken from WU_NAME\n"
    "when given, else from the file's physical name; a second call for the same\n"
    "unit changes nothing. Each kept unit gets one line, once, in the index\n"
    "DIR/results_index.txt (M N START COUNT PASSED FAILED CHECKSUM TIME), which\n"
    "'status' reads. A result that fails the checks of 'check', or differs\n"
    "from the one already kept, is not copied but recorded with its reason in\n"
    "DIR/results/failed_units.txt, as is every unit of an --error call, one line\n"
    "each ('wu_id=... wu_name=... reason=...'), for resubmission.\n"
    "\n"
    "options:\n"
    "  --root DIR            the project's root directory\n"
    "  --error ERROR_MASK    the unit failed: record it\n"
    "  -h, --help            show this text\n"
    "\n"
    "exit status: 0 when the unit is assimilated or recorded, 1 for a fault that\n"
    "needs the operator (a folder or file that cannot be written, a canonical\n"
    "result that cannot be read now), 2 for bad arguments.\n";

const char* const command = "assimilate";

// Empty text is no number, and neither is one with a sign, a space or a dot: "42" passes, "-1" and
// "4.2" do not.
bool all_digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The runtime macro's seconds, such as 1234.567890.
bool runtime_word(const std::string& text) {
    // Digits are required before the dot but not after it: "1234.5" and "1234." are runtimes, ".5"
    // is not, and "1.2.3" fails because the part after the first dot still holds one. Text without
    // a dot is refused here, so a whole number stays an id.
    const size_t dot = text.find('.');
    return dot != std::string::npos && dot > 0 && all_digits(text.substr(0, dot)) &&
           (dot + 1 == text.size() || all_digits(text.substr(dot + 1)));
}

bool make_directory(const std::string& path, std::string& error) {
    // A folder left by an earlier call gives EEXIST and counts as success. mkdir makes one level
    // only, so the caller has to make results before a family's folder inside it.
    if (::mkdir(path.c_str(), 0775) == 0 || errno == EEXIST) return true;
    error = path + ": cannot be created: " + std::strerror(errno);
    return false;
}

// One line of the failed list, once: a unit recorded twice is resubmitted once.
bool record_failure(const std::string& results, const std::string& line, std::string& error) {
    const std::string path = results + "/failed_units.txt";
    std::string text;
    // A list that cannot be read counts as empty, as on the first failure, when there is no file
    // yet. The comparison takes the whole line, reason included, so the same unit with another
    // reason gets a line of its own.
    if (read_whole(path, text)) {
        std::istringstream lines(text);
        for (std::string l; std::getline(lines, l);)
            if (l == line) return true;
    }
    // The list is appended to in place and not rewritten, so the lines of earlier calls stay as
    // they are. The line is on disk, by fsync, before success is reported.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0664);
    const std::string whole = line + "\n";
    bool ok = fd >= 0 && write_all(fd, whole) && ::fsync(fd) == 0;
    // errno is saved at once because close may overwrite it.
    int saved = errno;
    // The order of these tests matters: an open fd is closed even after a failed write, while the
    // error of close is taken only when nothing failed before it. The message so names the first
    // cause.
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) error = path + ": cannot be written: " + std::strerror(saved);
    return ok;
}

// A missing id or name becomes "?", so each line has the same three fields. The reason comes last
// because it may hold spaces: id 17 without a name gives "wu_id=17 wu_name=? reason=...".
std::string failure_line(const std::string& wu_id, const std::string& wu_name, const std::string& reason) {
    return "wu_id=" + (wu_id.empty() ? std::string("?") : wu_id) +
           " wu_name=" + (wu_name.empty() ? std::string("?") : wu_name) + " reason=" + reason;
}

int systemic(const std::string& message) {
    error_line(command, message);
    return exit_failure;
}

// A rejected unit still ends in exit_success: once its line is in the list the daemon can go on to
// the next unit. Only a list that cannot be written is systemic.
int record(const std::string& results, const std::string& wu_id, const std::string& wu_name,
           const std::string& reason) {
    std::string error;
    if (!record_failure(results, failure_line(wu_id, wu_name, reason), error)) return systemic(error);
    error_line(command, (wu_name.empty() ? "wu_id " + wu_id : wu_name) + ": recorded in failed_units.txt: " + reason);
    return exit_success;
}

// The kept result's line in the index, once.
int index_kept(const std::string& root, const unit_name& u, const std::string& kept) {
    // The entry is built from the kept text, not from the file just delivered, so the index
    // describes what lies in results even when a later replica has other bytes. A kept text that
    // does not parse is a fault on the server's side, hence systemic and not recorded against the
    // unit.
    result_report report;
    std::string error;
    if (!parse_result_text(kept, report, error)) return systemic(unit_wu_name(u) + ": its kept result: " + error);
    index_entry e;
    e.m = u.m;
    e.n = u.n;
    e.start = u.start;
    e.count = covered_sets(report);
    e.passed = report.passed;
    e.failed = report.failed_count;
    e.checksum = report.checksum;
    // The time of this call, not of the computation.
    e.time = int64_t(std::time(nullptr));
    if (!add_to_index(root, e, error)) return systemic(error);
    return exit_success;
}

}  // namespace

// Options are taken out first and the remaining words sorted by their form; then the call either
// records an --error unit or checks the file, copies it and indexes it. Bad results end in record,
// server faults in systemic, and bad arguments in usage_error.
int assimilate_command(const std::vector<std::string>& arguments) {
    if (wants_help(arguments)) {
        std::cout << help_text;
        return exit_success;
    }
    std::string root, error_mask;
    bool root_given = false, error_given = false;
    std::vector<std::string> words;
    for (size_t i = 0; i < arguments.size(); ++i) {
        bool matched;
        std::string error;
        if (!parse_value_option(arguments, i, "--root", "a DIR", root, root_given, matched, error))
            return usage_error(command, error);
        if (matched) continue;
        if (!parse_value_option(arguments, i, "--error", "an ERROR_MASK", error_mask, error_given, matched, error))
            return usage_error(command, error);
        if (matched) continue;
        words.push_back(arguments[i]);
    }
    if (!root_given) return usage_error(command, "needs --root DIR");

    // The daemon's macro words, in whatever order its --script gives them:
    // whole numbers are ids (the work unit's first, then a batch's), seconds
    // with a fraction the runtime, a unit name is the unit, anything else a
    // file.
    std::string wu_id, wu_name;
    // An example: the words 42 7 12.5 /upload/a give wu_id 42, drop 7 as the batch and 12.5 as the
    // runtime, and leave /upload/a as the file. The tests run from the narrowest form to the
    // widest, since any word at all would do as a file. A word with a slash is not tried as a unit
    // name.
    std::vector<std::string> files;
    unit_name named;
    bool name_given = false;
    for (const std::string& w : words) {
        std::string ignored;
        if (all_digits(w)) {
            if (wu_id.empty()) wu_id = w;
        } else if (runtime_word(w)) {
            continue;
        } else if (w.find('/') == std::string::npos && parse_wu_name(w, named, ignored)) {
            wu_name = w;
            name_given = true;
        } else {
            files.push_back(w);
        }
    }
    // The folder is made before the two kinds of call part, because both need it: failed_units.txt
    // lies in it, and so do the family folders.
    const std::string results = root + "/results";
    std::string error;
    if (!make_directory(results, error)) return systemic(error);

    if (error_given) {
        if (!all_digits(error_mask)) return usage_error(command, "--error '" + error_mask + "' is not a number");
        if (wu_id.empty() && wu_name.empty()) return usage_error(command, "--error needs the unit's WU_ID or WU_NAME");
        // An --error call ends here, since a failed unit has no canonical file to ask for.
        return record(results, wu_id, wu_name, "error_mask " + error_mask);
    }
    if (files.empty()) return usage_error(command, "needs the canonical result FILE");

    const std::string& file = files.front();
    unit_name u;
    if (name_given) {
        u = named;
    } else if (!parse_output_file_name(file, u, error)) {
        // A file name that yields no unit is recorded with the parser's reason and an empty name.
        // It is the unit's trouble, not the server's, so the daemon is not stopped.
        return record(results, wu_id, "", error);
    } else {
        wu_name = unit_wu_name(u);
    }
    std::vector<std::string> problems;
    // The three outcomes go three ways. A file that cannot be read now stops the call with nothing
    // recorded, so a later call can still take the result; an invalid one is recorded; a valid one
    // goes on to be copied.
    int status = check_replica(file, problems);
    if (status == exit_transient) return systemic(problems.empty() ? file + ": cannot be read now" : problems.front());
    if (status != exit_success) {
        // The reasons are joined with "; " because the failed list holds one line for each record.
        std::string reasons;
        for (const std::string& p : problems) reasons += (reasons.empty() ? "" : "; ") + p;
        return record(results, wu_id, wu_name, reasons);
    }
    std::string text;
    if (!read_whole(file, text)) return systemic(file + ": cannot be read now");

    // Family 20 7 with START 300 gives results/20_7/300.txt. COUNT is not part of the path, so
    // units of one family with the same START meet at the same file.
    const std::string folder = results + "/" + std::to_string(u.m) + "_" + std::to_string(u.n);
    if (!make_directory(folder, error)) return systemic(error);
    const std::string target = folder + "/" + std::to_string(u.start) + ".txt";
    std::string kept;
    if (read_whole(target, kept)) {
        // Kept before: the index may still lack its line, if the last call
        // ended between the two.
        if (kept == text) return index_kept(root, u, kept);
        // Other bytes may still hold the same answer. Then the first file stays untouched and only
        // the index is seen to; the list of differences is not used, as the recorded reason names
        // the kept file instead.
        std::vector<std::string> differences;
        if (check_replicas_agree(target, file, differences) == exit_success) return index_kept(root, u, kept);
        return record(results, wu_id, wu_name,
                      "another result of its unit is already in " + target + "; that one is kept");
    }
    // The result goes before its index line. In the other order, a call that ended between the two
    // would leave a line for a result that is not there.
    if (!write_atomically(target, text, error)) return systemic(error);
    return index_kept(root, u, text);
}
