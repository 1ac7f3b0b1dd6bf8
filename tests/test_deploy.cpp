// The operator kit of deploy/ as a BOINC server runs it: the validator's and
// the assimilator's scripts started as their daemons start them (from a
// folder one level below a scratch project root, with their words only and
// a daemon's bare environment) on result files the built worker wrote; the
// app version that make-app-version lays out, run from a slot laid out as
// the client lays it out; the XML files; plan's estimates against real runs.
#include "client/boinc_client.h"
#include "expected_report.h"
#include "worker_process.h"

#include "checkpoint/checkpoint.h"
#include "driver/success_rate.h"
#include "tool/estimate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The root of the source tree, set by the build. The kit's scripts, templates and XML files are
// read from there, and not from an installed copy.
const std::string source_dir = QUORVEX_SOURCE_DIR;
constexpr uid_t nobody = 65534;

// What a finished child left behind: its exit status and the whole text of both output streams.
// The status stays -1 for a child that a signal ended, which is a value no case here expects.
struct script_run {
    int status = -1;
    std::string out, err;
};

// A file that cannot be opened gives an empty string, the same as an empty file. Callers that must
// tell the difference check for it, as copy_file does.
std::string read_binary(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The ASSERT macros leave this function but not its caller. A failed copy therefore marks the test
// as failed while the test itself runs on.
void copy_file(const std::string& from, const std::string& to, mode_t mode) {
    std::string text = read_binary(from);
    ASSERT_FALSE(text.empty()) << from;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // chmod and before anything executes the copy. An executable still open for writing could not
    // be started.
    std::ofstream(to, std::ios::binary) << text;
    ASSERT_EQ(chmod(to.c_str(), mode), 0) << to;
}

// Runs `words` in `directory` as a daemon runs a script: the words alone and
// nothing of this shell's environment but a plain PATH; as the user nobody
// when `unprivileged`, for the cases that need a permission to bite (root
// reads everything).
script_run run_as_daemon(const std::string& directory, const std::vector<std::string>& words,
                         bool unprivileged = false) {
    // The finished command reads, from left to right: setpriv when the user must change, then env,
    // which clears the environment, then the caller's words. Each program replaces itself with the
    // next, so the exit status is the script's own.
    std::vector<std::string> command;
    // Changing the user takes root's rights. When the tests already run as an ordinary user, file
    // permissions apply to that user and the command stays as it is.
    if (unprivileged && geteuid() == 0)
        command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    for (const char* w : {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin"}) command.push_back(w);
    command.insert(command.end(), words.begin(), words.end());
    const std::string output = make_scratch_directory("deploy-output");
    const std::string out_path = output + "/out", err_path = output + "/err";
    // Output goes to files and not to pipes. The parent reads nothing until the child has ended,
    // and a full pipe would block a child that prints a lot, so that both would wait for ever.
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    // The argument array points into the strings of `command`, so `command` must not change or go
    // away before execv. The null pointer added below marks the end of the array.
    for (std::string& w : command) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Standard input is /dev/null, so a script that tries to read gets end of file at once and
        // cannot hang on the terminal of whoever runs the tests.
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // The directory changes before the exec because the words hold relative paths:
        // "../bin/quorvex_check" is found only from a folder one level below the project root.
        // _exit ends a failed child without flushing the test program's own buffers a second time.
        if (chdir(directory.c_str()) != 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out);
    close(err);
    script_run run;
    int raw = 0;
    // A signal that reaches the test can interrupt the wait. Without the retry the status would be
    // taken from `raw` while the child is still running.
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    // The output files are read only after the child has been reaped, so they hold what the script
    // itself wrote up to its end.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = read_binary(out_path);
    run.err = read_binary(err_path);
    return run;
}

std::string describe(const script_run& run) {
    return "status " + std::to_string(run.status) + ", stdout '" + run.out + "', stderr '" + run.err + "'";
}

// A scratch project root with the kit's scripts and quorvex-tool in bin/,
// an upload folder and the folder one level below the root where daemons run.
struct project {
    // daemon_dir is the working directory of the script runs, which is why the cases write
    // "../bin", "../results" and "../plan.txt" for things that lie under root.
    std::string root, bin, daemon_dir, upload;
};

project make_project() {
    project p;
    p.root = make_scratch_directory("deploy-project");
    p.bin = p.root + "/bin";
    p.daemon_dir = p.root + "/validator";
    p.upload = p.root + "/upload";
    // Parents come before children in this list because mkdir makes one level at a time. The mode
    // given to mkdir is cut by the umask, and the chmod that follows sets it exactly.
    for (const std::string& d : {p.root, p.bin, p.daemon_dir, p.upload, p.upload + "/1a"}) {
        mkdir(d.c_str(), 0755);
        chmod(d.c_str(), 0755);  // nobody must get through
    }
    for (const char* script : {"quorvex_check", "quorvex_compare", "quorvex_assimilate"})
        copy_file(source_dir + "/deploy/bin/" + script, p.bin + "/" + script, 0755);
    // An empty emulator command means the built tool runs on this machine directly and can be
    // copied as it is.
    const std::vector<std::string> emulator = emulated_command({});
    if (emulator.empty()) {
        copy_file(QUORVEX_TOOL_BINARY, p.bin + "/quorvex-tool", 0755);
    } else {
        // A cross-built tool runs here only under its emulator.
        copy_file(QUORVEX_TOOL_BINARY, p.bin + "/quorvex-tool.real", 0755);
        std::string words;
        for (const std::string& w : emulator) words += w + " ";
        // The wrapper takes the tool's usual name, so the scripts call it without knowing about
        // the emulator. It finds the real binary beside itself through $0, passes the arguments on
        // unsplit with "$@", and uses exec so that the exit status is the tool's.
        write_file(p.bin + "/quorvex-tool", "#!/bin/sh\nexec " + words + "\"$(dirname \"$0\")/quorvex-tool.real\" \"$@\"\n");
        chmod((p.bin + "/quorvex-tool").c_str(), 0755);
    }
    return p;
}

// A result file uploaded under the physical name the server gives it.
std::string upload(const project& p, const std::string& physical_name, const std::string& text) {
    // Results lie one folder deeper than upload itself, in the single subfolder that make_project
    // creates. The base name is what tells the check script which unit the file claims to answer.
    const std::string path = p.upload + "/1a/" + physical_name;
    write_file(path, text);
    // The mode is set explicitly so that a strict umask cannot make the file unreadable in the
    // runs made as nobody.
    chmod(path.c_str(), 0644);
    return path;
}

// Only the first occurrence is changed. A missing text throws, because a row meant to carry a
// tampered file would otherwise pass an honest one and test something else.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("no '" + from + "' in the fixture");
    return text.replace(at, from.size(), to);
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// The units of 10 4 that plan cuts with --sets-per-unit 30, as the worker
// left them: fresh, resumed after a kill behind its last checkpoint (two
// evaluation lines), killed inside its report and completed by the restart,
// and that cut report alone; and the full run, for the family's answer.
struct real_results {
    // The number in a name is the first set of the unit: 0 and 30 stand for 30 sets each and 60
    // for the last 24, together the 84 sets of the family. slice_of_none comes from a run started
    // with first set 17 and count 0.
    std::string fresh0, fresh30, fresh60, resumed30, restarted0, partial0, full, slice_of_none;
};

// The workers run once, at the first call, and later calls share the same texts. If the setup
// throws, nothing is stored and the next call tries again from the start.
const real_results& real() {
    static real_results r = [] {
        real_results r;
        // The positions matter, since result(i) reads them by index. Entries 3 and 4 repeat units
        // 1 and 0 in directories of their own, so that their files can be cut and restarted
        // without touching the fresh results.
        const std::vector<std::vector<std::string>> units = {
            {"10", "4", "0", "30"}, {"10", "4", "30", "30"}, {"10", "4", "60", "24"},
            {"10", "4", "30", "30"}, {"10", "4", "0", "30"},  {"10", "4"}, {"10", "4", "17", "0"}};
        std::vector<worker_run> runs = run_workers(units, "deploy-unit");
        for (const worker_run& run : runs)
            if (run.status != 0) throw std::runtime_error("the worker failed in " + run.directory);
        // The file is read anew on each call, so result(3) and result(4) must be taken after the
        // restarted workers have ended.
        auto result = [&](size_t i) { return read_file(runs[i].directory + "/failed_sets.txt"); };
        r.fresh0 = result(0);
        r.fresh30 = result(1);
        r.fresh60 = result(2);
        r.full = result(5);
        r.slice_of_none = result(6);
        // Killed behind the last checkpoint: only the opening lines are in the file.
        const std::string opening = r.fresh30.substr(0, r.fresh30.find("<checksum>"));
        // The cut keeps everything before the report, including the first "performing 30 set
        // evaluations." line. The restart adds its own, which makes the two lines that the next
        // test counts.
        write_file(runs[3].directory + "/failed_sets.txt", opening);
        // Killed inside the report, in the middle of the failing indices.
        r.partial0 = r.fresh0.substr(0, r.fresh0.find(" 21 "));
        // The text stops before " 21 ", so the list of failures ends at 17 20 and the closing tags
        // are gone. The first <checksum> stays, and the restart writes a second complete report
        // after it.
        write_file(runs[4].directory + "/failed_sets.txt", r.partial0);
        // The two restarts run side by side in separate directories. Both are waited for before
        // either result is read.
        pid_t resumed = start_worker(runs[3].directory, units[3]);
        pid_t restarted = start_worker(runs[4].directory, units[4]);
        worker_run a, b;
        wait_worker(resumed, a);
        wait_worker(restarted, b);
        if (a.status != 0 || b.status != 0) throw std::runtime_error("a restarted worker failed");
        r.resumed30 = result(3);
        r.restarted0 = result(4);
        return r;
    }();
    return r;
}

// The other tests rest on these texts, so their shape is checked here. If the worker's output
// changes, this test says so directly, where a script test would fail for a reason harder to see.
TEST(Deploy, TheRealFilesAreWhatTheCasesNeed) {
    const real_results& r = real();
    EXPECT_EQ(count_of(r.resumed30, "performing 30 set evaluations."), 2u);
    // The resumed file must differ in its bytes while its last report is equal. Without that
    // difference the comparison of fresh and resumed replicas would show no more than that a file
    // matches itself.
    EXPECT_NE(r.resumed30, r.fresh30);
    EXPECT_EQ(last_report(r.resumed30), last_report(r.fresh30));
    // One <checksum> comes from the cut report and one from the report written after the restart.
    // A reader of this file has to take the last one.
    EXPECT_EQ(count_of(r.restarted0, "<checksum>"), 2u);
    EXPECT_EQ(last_report(r.restarted0), last_report(r.fresh0));
    EXPECT_EQ(r.partial0.find("</extra_info>"), std::string::npos);
    // Index 18 of 10 4 passes, 17 and 20 fail: the planted index below.
    EXPECT_NE(r.fresh0.find("<failed_subsets> 17 20 21"), std::string::npos);
}

// 18 listed among the failures of 0 30, with counts and rate that agree.
std::string with_planted_failure(const std::string& fresh0) {
    // Set 18 passes in truth. The list still rises and the sums still hold, 20 + 10 = 30 in place
    // of 21 + 9 = 30, so the file agrees with itself and only evaluating 18 again shows the false
    // entry.
    std::string text = replaced(fresh0, "<failed_subsets> 17 20", "<failed_subsets> 17 18 20");
    return replaced(text, "30 total sets, 21 sets passed, 9 sets failed, " + success_rate_text(21, 9),
                    "30 total sets, 20 sets passed, 10 sets failed, " + success_rate_text(20, 10));
}

// Each row uploads a text under a physical name and runs the check script on it. Status 0 accepts
// the result and 1 rejects it, and a rejection must give its reason on standard error.
TEST(Deploy, TheInitScriptAcceptsHonestReplicasAndNamesWhyItRejectsOthers) {
    const real_results& r = real();
    const project p = make_project();
    struct row {
        const char* name;
        // The script gets nothing but the path, so the unit it expects comes from this name. In
        // quorvex_10_4_0_30_0_r1804289383_0 the unit is quorvex_10_4_0_30, family 10 4 with 30
        // sets from 0, and the rest tells the replicas apart.
        std::string physical_name, text;
        int status;
        std::string says;  // on standard error, for a rejection
        long reasons = 1;  // lines on standard error
    };
    // Several rows keep an honest text and change only the name. The last one puts the report of
    // sets 60 to 83 under quorvex_10_4_80_5, which would cover 80 to 84, one set more than the
    // family has. The row with count 31 expects two lines, so it sets `reasons` itself.
    const std::vector<row> rows = {
        {"fresh", "quorvex_10_4_0_30_0_r1804289383_0", r.fresh0, 0, ""},
        {"fresh, second unit", "quorvex_10_4_30_30_1_r846930886_0", r.fresh30, 0, ""},
        {"fresh, last unit", "quorvex_10_4_60_24_0_r1681692777_0", r.fresh60, 0, ""},
        {"resumed", "quorvex_10_4_30_30_0_r1714636915_0", r.resumed30, 0, ""},
        {"killed inside its report, restarted", "quorvex_10_4_0_30_1_r1957747793_0", r.restarted0, 0, ""},
        {"partial report only", "quorvex_10_4_0_30_2_r424238335_0", r.partial0, 1, "no complete report"},
        {"wrong family", "quorvex_11_4_0_30_0_r719885386_0", r.fresh0, 1,
         "the header names the family 10 4, but the unit quorvex_11_4_0_30 is of 11 4"},
        {"index outside the unit", "quorvex_10_4_0_30_0_r1649760492_0", r.fresh30, 1,
         "failing indices outside the unit's sets 0 to 29: 31 35"},
        {"another count", "quorvex_10_4_0_31_0_r596516649_0", r.fresh0, 1,
         "the report says 'expected to compute 30 sets', but the unit quorvex_10_4_0_31 needs 'expected to compute 31 sets'",
         2},
        {"tampered total", "quorvex_10_4_0_30_0_r1189641421_0", replaced(r.fresh0, "30 total sets", "31 total sets"), 1,
         "do not make 31 total sets"},
        {"tampered failures", "quorvex_10_4_0_30_0_r1025202362_0",
         replaced(r.fresh0, "21 sets passed, 9 sets failed, " + success_rate_text(21, 9),
                  "22 sets passed, 8 sets failed, " + success_rate_text(22, 8)),
         1, "8 sets failed, but line"},
        {"a listed failing index passes", "quorvex_10_4_0_30_0_r1350490027_0", with_planted_failure(r.fresh0), 1,
         "1 listed failing index passes when evaluated again: 18"},
        {"indices out of order", "quorvex_10_4_0_30_0_r783368690_0",
         replaced(r.fresh0, "<failed_subsets> 17 20", "<failed_subsets> 20 17"), 1,
         "failing index 17 follows 20 (indices must rise)"},
        {"not a result's name", "failed_sets.txt", r.fresh0, 1, "is not that of a result of a unit"},
        {"a slice of count 0 evaluates its one set", "quorvex_10_4_17_0_0_r1102520059_0", r.slice_of_none, 0, ""},
        {"a slice of count 0 elsewhere", "quorvex_10_4_16_0_0_r2044897763_0", r.slice_of_none, 1,
         "failing indices outside the unit's sets 16: 17"},
        {"a unit beyond the family", "quorvex_10_4_80_5_0_r1967513926_0", r.fresh60, 1,
         "the unit quorvex_10_4_80_5 lies beyond the family's last set 83"},
    };
    for (const row& c : rows) {
        const std::string path = upload(p, c.physical_name, c.text);
        script_run run = run_as_daemon(p.daemon_dir, {"../bin/quorvex_check", path});
        EXPECT_EQ(run.status, c.status) << c.name << ": " << describe(run);
        if (c.status == 0) {
            // An accepted result must leave standard error empty. Any line printed there counts as
            // a reason for rejection in this table.
            EXPECT_EQ(run.err, "") << c.name;
        } else {
            EXPECT_NE(run.err.find(c.says), std::string::npos) << c.name << ": " << describe(run);
            // Newlines are counted, so a reason spread over two lines or an extra message fails
            // the row even when the expected text is present.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), c.reasons) << c.name << ": one line per reason";
        }
        unlink(path.c_str());
    }
}

// Status 3 stands for a trouble that may pass and status 1 for a final rejection. A file that is
// there but locked gives 3, while a missing file gives 1, since trying again would not bring it
// back.
TEST(Deploy, OnlyAFileThatExistsButCannotBeReadIsTransient) {
    const real_results& r = real();
    const project p = make_project();
    const std::string good = upload(p, "quorvex_10_4_0_30_0_r1_0", r.fresh0);
    const std::string locked = upload(p, "quorvex_10_4_0_30_1_r2_0", r.fresh0);
    // This comes after the upload, which sets mode 0644. It is an ASSERT because with the file
    // still readable the rows below would test nothing.
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    // This path is only named and no file is written there.
    const std::string missing = p.upload + "/1a/quorvex_10_4_0_30_2_r3_0";
    struct row {
        const char* name;
        std::vector<std::string> words;
        int status;
        std::string says;
    };
    // The compare script is tried with the locked file in both places, as it may open its files
    // one after the other and must report the trouble for either. The last row shows that nobody
    // can read an ordinary upload, so the status 3 above it comes from the mode.
    const std::vector<row> rows = {
        {"init, unreadable", {"../bin/quorvex_check", locked}, 3, "Permission denied"},
        {"init, missing", {"../bin/quorvex_check", missing}, 1, "No such file or directory"},
        {"compare, unreadable", {"../bin/quorvex_compare", good, locked}, 3, "Permission denied"},
        {"compare, unreadable first", {"../bin/quorvex_compare", locked, good}, 3, "Permission denied"},
        {"compare, missing", {"../bin/quorvex_compare", good, missing}, 1, "No such file or directory"},
        {"init, readable", {"../bin/quorvex_check", good}, 0, ""},
    };
    for (const row& c : rows) {
        // Root can read a file of mode 0, so these runs give up root's rights first.
        script_run run = run_as_daemon(p.daemon_dir, c.words, true);
        EXPECT_EQ(run.status, c.status) << c.name << ": " << describe(run);
        // An empty `says` is found at position 0 of any text, so the row that succeeds passes this
        // check without a special case.
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.name << ": " << describe(run);
    }
    // The tool itself gone: every result would be rejected; newer servers
    // take 3 as "try again later".
    unlink((p.bin + "/quorvex-tool").c_str());
    // The result used here is the one accepted just above, so status 3 can come only from the
    // missing tool. Status 1 would throw away good results for a fault of the server.
    script_run run = run_as_daemon(p.daemon_dir, {"../bin/quorvex_check", good});
    EXPECT_EQ(run.status, 3) << describe(run);
    EXPECT_NE(run.err.find("missing or not executable"), std::string::npos) << describe(run);
}

// Replicas match when their answers are the same, not their bytes. The pairs include resumed and
// restarted files, whose text differs from the fresh one although their last reports are equal.
TEST(Deploy, TheCompareScriptMatchesReplicasByTheirAnswers) {
    const real_results& r = real();
    const project p = make_project();
    // Each replica has a physical name of its own. Two uploads under one name would overwrite each
    // other, and a file would then be compared with itself.
    const std::string fresh0 = upload(p, "quorvex_10_4_0_30_0_r11_0", r.fresh0);
    const std::string restarted0 = upload(p, "quorvex_10_4_0_30_1_r12_0", r.restarted0);
    const std::string partial0 = upload(p, "quorvex_10_4_0_30_2_r13_0", r.partial0);
    const std::string planted0 = upload(p, "quorvex_10_4_0_30_3_r14_0", with_planted_failure(r.fresh0));
    const std::string fresh30 = upload(p, "quorvex_10_4_30_30_0_r15_0", r.fresh30);
    const std::string resumed30 = upload(p, "quorvex_10_4_30_30_1_r16_0", r.resumed30);
    struct row {
        const char* name;
        std::string a, b;
        int status;
        std::string says;
    };
    // The first two rows swap the same pair, since the result must not depend on which replica
    // comes first. The cut report gives 1 and not 3: the file can be read, and reading it again
    // would not complete it.
    const std::vector<row> rows = {
        {"fresh and resumed", fresh30, resumed30, 0, ""},
        {"resumed and fresh", resumed30, fresh30, 0, ""},
        {"fresh and killed inside its report", fresh0, restarted0, 0, ""},
        {"two units", fresh0, fresh30, 1, "the replicas differ in their checksum"},
        {"a cut report", fresh0, partial0, 1, "no complete report"},
        {"an invented failure", fresh0, planted0, 1, "the replicas differ in their failing indices"},
    };
    for (const row& c : rows) {
        script_run run = run_as_daemon(p.daemon_dir, {"../bin/quorvex_compare", c.a, c.b});
        EXPECT_EQ(run.status, c.status) << c.name << ": " << describe(run);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.name << ": " << describe(run);
    }
    // Other word counts are the daemon's misconfiguration, never a match.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"../bin/quorvex_compare", fresh0},
          std::vector<std::string>{"../bin/quorvex_compare", fresh0, fresh0, fresh0},
          std::vector<std::string>{"../bin/quorvex_check", fresh0, fresh0}}) {
        // The files named here are honest, so a script that ignored a surplus word would return 0
        // and fail this check.
        script_run run = run_as_daemon(p.daemon_dir, words);
        EXPECT_EQ(run.status, 1) << words.size() << " words: " << describe(run);
    }
}

// "family: 10 4 ... failed_subsets: ..." as merge prints the full run's answer.
std::string family_answer(const std::string& full_run, size_t units) {
    // The expected text is built from the worker's own full run, so merge is held against an
    // independent computation of the same 84 sets. `units` is passed in because the full run is
    // one unit while the merged folder holds several.
    std::smatch m;
    // The match object keeps iterators into the searched string. The report therefore needs a name
    // and must live as long as `m` is read.
    const std::string report = last_report(full_run);
    std::regex counts("(\\d+) total sets, (\\d+) sets passed, (\\d+) sets failed");
    // The captured group begins with the space after the tag, which is why the answer below adds
    // none after "failed_subsets:".
    std::regex list("<failed_subsets>([ 0-9]*)</failed_subsets>");
    std::string passed, failed, indices;
    // If a pattern is not found, its fields stay empty and the comparison with merge's output
    // fails, so a changed report cannot pass unseen.
    if (std::regex_search(report, m, counts)) {
        passed = m[2];
        failed = m[3];
    }
    if (std::regex_search(report, m, list)) indices = m[1];
    return "family: 10 4\nunits: " + std::to_string(units) + "\nsets: 84\npassed: " + passed + "\nfailed: " + failed +
           "\nfailed_subsets:" + indices + "\n";
}

// The word struct is needed in the return type because the function stat hides the type of the
// same name. The structure starts zeroed, so a path that cannot be read does not give random
// numbers.
struct stat stat_of(const std::string& path) {
    struct stat about {};
    stat(path.c_str(), &about);
    return about;
}

// The steps build on each other in one project: units 0 and 30 are kept, unit 60 first arrives
// broken, merge names the gap, failures are recorded, and the good unit 60 completes the family.
// Moving a step changes what the later ones find.
TEST(Deploy, TheAssimilatorKeepsEachUnitOnceAndMergeGivesTheFamilysAnswer) {
    const real_results& r = real();
    const project p = make_project();
    // The family gives the folder its name and the first set gives the file its name, so unit
    // quorvex_10_4_30_30 lands in results/10_4/30.txt. make_project does not create this folder.
    const std::string folder = p.root + "/results/10_4";
    const std::string fresh0 = upload(p, "quorvex_10_4_0_30_0_r21_0", r.fresh0);
    const std::string resumed30 = upload(p, "quorvex_10_4_30_30_1_r22_0", r.resumed30);
    const std::string fresh60 = upload(p, "quorvex_10_4_60_24_0_r23_0", r.fresh60);
    const std::string partial = upload(p, "quorvex_10_4_60_24_1_r24_0", r.partial0);

    // Server 1.4's words: wu_id files.
    script_run first = run_as_daemon(p.daemon_dir, {"../bin/quorvex_assimilate", "17", fresh0});
    ASSERT_EQ(first.status, 0) << describe(first);
    ASSERT_EQ(read_binary(folder + "/0.txt"), r.fresh0);
    // Inode and time together show that the file was left alone. Replacing it by a rename would
    // change the inode, and writing into it again would change the modification time.
    const struct stat before = stat_of(folder + "/0.txt");
    script_run again = run_as_daemon(p.daemon_dir, {"../bin/quorvex_assimilate", "17", fresh0});
    EXPECT_EQ(again.status, 0) << describe(again);
    const struct stat after = stat_of(folder + "/0.txt");
    EXPECT_EQ(after.st_ino, before.st_ino) << "a second call must change nothing";
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    // A replica of the same answer with other bytes changes nothing either.
    script_run other_bytes = run_as_daemon(p.daemon_dir, {"../bin/quorvex_assimilate", "17",
                                                           upload(p, "quorvex_10_4_0_30_1_r25_0", r.restarted0)});
    // restarted0 has the same last report as fresh0 but more text before it. The copy that came
    // first stays, so a repeated or late call cannot alter a kept result.
    EXPECT_EQ(other_bytes.status, 0) << describe(other_bytes);
    EXPECT_EQ(read_binary(folder + "/0.txt"), r.fresh0);
    EXPECT_EQ(stat_of(folder + "/0.txt").st_ino, before.st_ino);

    // Newer servers' words with wu_name.
    script_run named = run_as_daemon(p.daemon_dir, {"../bin/quorvex_assimilate", "quorvex_10_4_30_30", "18", resumed30});
    // These words are name, id and file, where the earlier calls had id and file alone. The script
    // has to tell the two forms apart by itself.
    ASSERT_EQ(named.status, 0) << describe(named);
    EXPECT_EQ(read_binary(folder + "/30.txt"), r.resumed30);

    // A canonical result that is no answer is recorded, not kept, and the
    // daemon goes on.
    script_run broken = run_as_daemon(p.daemon_dir, {"../bin/quorvex_assimilate", "19", partial});
    // Status 0 lets the daemon go on to the next unit. The loss shows in two other places: no
    // 60.txt is written, and failed_units.txt gets a line for wu_id 19, which is checked further
    // down.
    EXPECT_EQ(broken.status, 0) << describe(broken);
    EXPECT_FALSE(file_exists(folder + "/60.txt"));

    // The plan names what is missing.
    write_file(p.root + "/plan.txt", "10 4 0 30\n10 4 30 30\n10 4 60 24\n");
    // With a plan, merge knows which units were cut and can name the absent one together with the
    // file it looked for.
    script_run incomplete = run_as_daemon(
        p.daemon_dir, {"../bin/quorvex-tool", "merge", "10", "4", "--dir", "../results/10_4", "--plan", "../plan.txt"});
    EXPECT_EQ(incomplete.status, 1) << describe(incomplete);
    EXPECT_EQ(incomplete.err,
              "quorvex-tool merge: missing unit quorvex_10_4_60_24 (../results/10_4/60.txt)\n");
    // Without a plan, merge knows only the ranges it found, 0 to 29 and 30 to 59, so it names the
    // remaining sets: 84 - 60 = 24.
    script_run gap = run_as_daemon(p.daemon_dir, {"../bin/quorvex-tool", "merge", "10", "4", "--dir", "../results/10_4"});
    EXPECT_EQ(gap.status, 1) << describe(gap);
    EXPECT_EQ(gap.err, "quorvex-tool merge: missing sets 60 to 83 (24 sets)\n");

    // Failed units, in both servers' words, each recorded once.
    for (int round = 0; round < 2; ++round) {
        // The older form gives the error mask and the id but no unit name, so the record shows a
        // question mark in its place.
        script_run old_server = run_as_daemon(p.daemon_dir, {"../bin/quorvex_assimilate", "--error", "32", "20"});
        EXPECT_EQ(old_server.status, 0) << describe(old_server);
        // The newer form adds the unit name between the mask and the id. The last word, 3, does
        // not appear in the record expected below.
        script_run new_server = run_as_daemon(
            p.daemon_dir, {"../bin/quorvex_assimilate", "--error", "64", "quorvex_10_4_60_24", "21", "3"});
        EXPECT_EQ(new_server.status, 0) << describe(new_server);
    }
    // Both rounds are over when the file is read, so a count of 1 shows that repeating a call adds
    // no second line.
    const std::string failed = read_binary(p.root + "/results/failed_units.txt");
    EXPECT_EQ(count_of(failed, "wu_id=20 wu_name=? reason=error_mask 32\n"), 1u) << failed;
    EXPECT_EQ(count_of(failed, "wu_id=21 wu_name=quorvex_10_4_60_24 reason=error_mask 64\n"), 1u) << failed;
    // The name for id 19 was not among that call's words. It comes from the physical name of the
    // uploaded file. The reason's wording is left open here.
    EXPECT_EQ(count_of(failed, "wu_id=19 wu_name=quorvex_10_4_60_24 reason="), 1u) << failed;

    // The resubmitted unit comes back; the family is complete.
    script_run last =
        run_as_daemon(p.daemon_dir, {"../bin/quorvex_assimilate", "quorvex_10_4_60_24", "22", "12.345678", fresh60});
    // This call has yet another form, with a number between the id and the file. The earlier
    // failure records for this unit must not keep its good result out.
    ASSERT_EQ(last.status, 0) << describe(last);
    script_run merged = run_as_daemon(p.daemon_dir, {"../bin/quorvex-tool", "merge", "10", "4", "--dir", "../results/10_4"});
    EXPECT_EQ(merged.status, 0) << describe(merged);
    // Three merged units must give the same text as the single full run, apart from the line that
    // counts the units.
    EXPECT_EQ(merged.out, family_answer(r.full, 3));

    // A results folder it may not write is the operator's to fix: the
    // daemon must stop rather than lose the unit.
    ASSERT_EQ(chmod((p.root + "/results").c_str(), 0755), 0);
    // Mode 0755 lets the owner write and others only read, so the folder refuses nobody but can
    // still be looked into.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    // With 30.txt still there the script would have nothing to write, as the repeated call above
    // shows, and the refusal could not be seen.
    unlink((folder + "/30.txt").c_str());
    // An ordinary user who owns the folder can write to it, and that run cannot be made as someone
    // else. The case therefore runs only for root, who becomes nobody, or where the folder is
    // really closed to this user.
    if (geteuid() == 0 || access(folder.c_str(), W_OK) != 0) {
        script_run denied = run_as_daemon(p.daemon_dir, {"../bin/quorvex_assimilate", "18", resumed30}, true);
        EXPECT_NE(denied.status, 0) << describe(denied);
        EXPECT_NE(denied.err.find("cannot be written"), std::string::npos) << describe(denied);
    }
}

// Status 2 is kept for a wrong command line, apart from 1, which means a rejected result or an
// incomplete family. None of the files and folders named in these calls is created, yet the answer
// must be about the words.
TEST(Deploy, BadArgumentsGiveOneLineAndStatusTwo) {
    const project p = make_project();
    // Some calls leave out or add a word, some give a value that cannot be used, such as "-1" or
    // "fast", and some join options that exclude each other, such as --sets-per-unit with
    // --seconds-per-unit.
    const std::vector<std::vector<std::string>> calls = {
        {"check"},
        {"check", "a", "b", "c"},
        {"check", "--quick", "a"},
        {"assimilate", "17", "file"},
        {"assimilate", "--root", ".."},
        {"assimilate", "--root", "..", "--error", "x", "17"},
        {"assimilate", "--root", "..", "--error", "32"},
        {"plan", "10", "4", "--sets-per-unit", "30", "--seconds-per-unit", "5"},
        {"plan", "10", "4", "--seconds-per-unit", "-1"},
        {"plan", "10", "4", "--sets-per-unit", "30", "--host-flops", "fast"},
        {"plan", "10", "4", "--sets-per-unit", "30", "--create-work", "--estimate"},
        {"merge", "10", "4", "--dir", "../results", "0=file"},
    };
    for (const auto& call : calls) {
        std::vector<std::string> words = {"../bin/quorvex-tool"};
        words.insert(words.end(), call.begin(), call.end());
        script_run run = run_as_daemon(p.daemon_dir, words);
        std::string shown;
        for (const std::string& w : call) shown += w + " ";
        EXPECT_EQ(run.status, 2) << shown << describe(run);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << shown << describe(run);
        // Standard output must stay empty, so a caller that stores or pipes it does not take an
        // error for data.
        EXPECT_EQ(run.out, "") << shown;
    }
    // --help for the new commands.
    for (const char* command : {"check", "assimilate"}) {
        script_run help = run_as_daemon(p.daemon_dir, {"../bin/quorvex-tool", command, "--help"});
        EXPECT_EQ(help.status, 0);
        // rfind with position 0 tests whether the text begins with the usage line. It does not
        // look further into the output.
        EXPECT_EQ(help.out.rfind(std::string("usage: quorvex-tool ") + command, 0), 0u) << help.out;
    }
}

// The logical and physical names of version.xml, in its order.
std::vector<std::pair<std::string, std::string>> version_files(const std::string& xml) {
    std::vector<std::pair<std::string, std::string>> files;
    std::regex file("<file>\\s*<physical_name>([^<]+)</physical_name>\\s*<logical_name>([^<]+)</logical_name>");
    // The groups are swapped on purpose: the logical name becomes the first of the pair and the
    // physical name the second, which is how the callers unpack them.
    for (std::sregex_iterator at(xml.begin(), xml.end(), file), end; at != end; ++at)
        files.emplace_back((*at)[2], (*at)[1]);
    return files;
}

// The platform is read from the header of the built worker and not from the running machine, since
// a cross-built worker differs from its host. An empty or missing file makes substr throw.
std::string platform_of_build() {
    const std::string machine = read_binary(QUORVEX_BINARY).substr(18, 2);  // e_machine, little-endian
    // The length 2 is given because the second byte is zero, where a plain C string would end,
    // leaving one character that never equals the two bytes read.
    if (machine == std::string("\x3e\x00", 2)) return "x86_64-pc-linux-gnu";
    if (machine == std::string("\xb7\x00", 2)) return "aarch64-unknown-linux-gnu";
    if (machine == std::string("\x28\x00", 2)) return "arm-unknown-linux-gnueabihf";
    return "unknown";
}

// The BOINC libraries the process has mapped, with their paths, once it runs
// `program` (until its exec, the forked child is this test, which links them too).
std::vector<std::string> mapped_boinc_libraries(pid_t pid, const std::string& program) {
    std::vector<std::string> paths;
    bool running = false;
    std::istringstream maps(read_file("/proc/" + std::to_string(pid) + "/maps"));
    for (std::string line; std::getline(maps, line);) {
        // In /proc/<pid>/maps the path is the last column, so the first slash of a line starts it.
        // Anonymous memory, the heap and the stack have no slash and are passed over.
        size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        std::string path = line.substr(slash);
        // The program's own file must appear among the mappings. `program` has to be a resolved
        // path, because the kernel lists the real one and a path through a symbolic link would
        // never be equal.
        running = running || path == program;
        // A library is mapped in several pieces, with one line for each. The search keeps one
        // entry per path, so the callers can count libraries.
        if (path.find("libboinc") != std::string::npos &&
            std::find(paths.begin(), paths.end(), path) == paths.end())
            paths.push_back(path);
    }
    // Before the exec the answer is empty, even when BOINC libraries were seen, because those
    // belong to the test program.
    return running ? paths : std::vector<std::string>();
}

// A worker linked -static (a QUORVEX_STATIC build): no program interpreter.
bool worker_is_static() {
    // A dynamically linked program names its loader in the program headers, and readelf prints
    // that as the text searched for here. The status is tested too, so a readelf that fails is not
    // taken as proof of a static worker.
    script_run headers = run_as_daemon(source_dir, {"/usr/bin/readelf", "-lW", QUORVEX_BINARY});
    return headers.status == 0 && headers.out.find("Requesting program interpreter") == std::string::npos;
}

std::string folder_of_build() {
    std::string build = QUORVEX_BINARY;
    return build.substr(0, build.find_last_of('/'));
}

// This only builds the words, and run_as_daemon starts them. The script goes through bash by name,
// so it needs no execute permission in the source tree.
std::vector<std::string> make_app_version(const std::vector<std::string>& words) {
    std::vector<std::string> command = {"/bin/bash", source_dir + "/scripts/make-app-version"};
    command.insert(command.end(), words.begin(), words.end());
    return command;
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string& folder) {
    // -A lists hidden files too, so a leftover temporary file would show in the comparison. The
    // names are sorted again here because the order of ls depends on the locale.
    script_run listed = run_as_daemon(folder, {"/bin/ls", "-A"});
    std::vector<std::string> names;
    std::istringstream lines(listed.out);
    for (std::string name; std::getline(lines, name);) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

// The first half checks the layout that make-app-version writes, and the second half copies it as
// a client would and runs the worker from the slot. The names read from version.xml drive those
// copies, so a wrong name there also breaks the run.
TEST(Deploy, TheAppVersionRunsFromASlotAsTheClientLaysItOut) {
    if (worker_is_static()) GTEST_SKIP() << "a static worker links no shared BOINC library to publish";
    const std::string project_root = make_scratch_directory("deploy-appversion");
    const std::string build = folder_of_build();
    // The script writes below its working directory, so project_root is passed as the directory
    // and the printed path is relative to it.
    script_run made = run_as_daemon(project_root, make_app_version({"--dynamic", "1.02", build}));
    ASSERT_EQ(made.status, 0) << describe(made);
    const std::string platform = platform_of_build();
    // Platform and plan class are joined by two underscores. On x86_64 the folder is
    // apps/quorvex/1.02/x86_64-pc-linux-gnu__glibc2_34.
    const std::string folder = "apps/quorvex/1.02/" + platform + "__glibc2_34";
    EXPECT_EQ(made.out, folder + "\n");
    const std::string xml = read_file(project_root + "/" + folder + "/version.xml");
    const auto files = version_files(xml);
    // The logical names are those the loader asks for at run time. The physical names carry a
    // version and the platform, so that files of different versions do not collide in one project
    // folder.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"quorvex", "quorvex_1.02_" + platform},
        {"libboinc_api.so.7", "libboinc_api_7.20.5_" + platform + ".so.7"},
        {"libboinc.so.7", "libboinc_7.20.5_" + platform + ".so.7"}};
    ASSERT_EQ(files, expected) << xml;
    // There is one <copy_file/> for each of the three files. With it the client puts real copies
    // into the slot, where the loader can find the libraries under their logical names.
    EXPECT_EQ(count_of(xml, "<copy_file/>"), 3u) << xml;
    EXPECT_EQ(count_of(xml, "<main_program/>"), 1u) << xml;
    EXPECT_LT(xml.find("<main_program/>"), xml.find("libboinc_api")) << "the main program is the worker";
    EXPECT_NE(xml.find("<api_version>7.20.5</api_version>"), std::string::npos) << xml;
    // Again: nothing changes; a changed file under a published name is refused.
    script_run again = run_as_daemon(project_root, make_app_version({"--dynamic", "1.02", build}));
    EXPECT_EQ(again.status, 0) << describe(again);
    // The published worker is overwritten to stand for a file that no longer matches the build.
    // Clients keep files by their physical name, so new contents under an old name would not reach
    // them reliably.
    write_file(project_root + "/" + folder + "/quorvex_1.02_" + platform, "changed");
    script_run changed = run_as_daemon(project_root, make_app_version({"--dynamic", "1.02", build}));
    EXPECT_EQ(changed.status, 1) << describe(changed);
    EXPECT_NE(changed.err.find("must not change"), std::string::npos) << describe(changed);
    // The true worker is put back, because the files copied into the slot below come from this
    // folder.
    copy_file(QUORVEX_BINARY, project_root + "/" + folder + "/quorvex_1.02_" + platform, 0755);

    // The client: the files downloaded under their physical names into the
    // project folder, copied into the slot under their logical names.
    char* resolved = realpath(project_root.c_str(), nullptr);  // as the process's maps name it
    const std::string root = resolved ? resolved : project_root;
    std::free(resolved);
    const std::string project_dir = root + "/projects/127.0.0.1_quorvex";
    const std::string slot = root + "/slots/0";
    for (const std::string& d : {root + "/projects", project_dir, root + "/slots", slot})
        mkdir(d.c_str(), 0755);
    for (const auto& [logical, physical] : files) {
        // Two copies, as in a real client: first under the physical name in the project folder,
        // then from there under the logical name in the slot.
        copy_file(project_root + "/" + folder + "/" + physical, project_dir + "/" + physical, 0755);
        copy_file(project_dir + "/" + physical, slot + "/" + logical, 0755);
    }
    client_task task;
    task.slot = slot;
    task.arguments = {"10", "4", "30", "30"};
    task.program = slot + "/quorvex";
    // The paths are relative to the slot. The project folder comes first but holds the libraries
    // only under their physical names, so the loader passes over it and finds libboinc_api.so.7 in
    // the slot itself.
    task.environment = {"LD_LIBRARY_PATH=../../projects/127.0.0.1_quorvex:.:../.."};
    write_init_data(slot);
    start_task(task);
    std::vector<std::string> libraries;
    // The loader maps libraries one after the other, so an early look may find none or only one.
    // The condition holds once both are there, and the last list seen stays in `libraries` for the
    // checks below.
    serve_task(task, [&](const client_task& t) {
        libraries = mapped_boinc_libraries(t.pid, task.program);
        return libraries.size() >= 2;
    }, 60);
    // The result file and the finish mark are complete only after the worker has ended, so the
    // test stops here if it does not.
    ASSERT_TRUE(serve_until_exit(task, 120));
    EXPECT_EQ(task.status, 0);
    EXPECT_TRUE(finish_called(slot));
    EXPECT_EQ(last_report(read_file(slot + "/failed_sets.txt")), uninterrupted_report(10, 4, 30, 30));
    // The worker's BOINC libraries are the slot's copies, none of this machine's.
    ASSERT_EQ(libraries.size(), 2u);
    // The slash is part of the compared prefix, so a sibling folder whose name merely begins like
    // the slot's does not count.
    for (const std::string& path : libraries)
        EXPECT_EQ(path.compare(0, slot.size() + 1, slot + "/"), 0) << path << " is not the slot's";
    // Nor does the executable carry a run path into this machine.
    script_run dynamic = run_as_daemon(slot, {"/usr/bin/readelf", "-d", "quorvex"});
    // The status is checked because a failed readelf prints no entries, and the two searches below
    // would then succeed on empty text. Both names are needed, as "RUNPATH" does not contain
    // "RPATH".
    EXPECT_EQ(dynamic.status, 0) << describe(dynamic);
    EXPECT_EQ(dynamic.out.find("RPATH"), std::string::npos) << dynamic.out;
    EXPECT_EQ(dynamic.out.find("RUNPATH"), std::string::npos) << dynamic.out;
}

// The default layout: the static worker alone, no plan class, the API
// version read from the binary; run from a slot with no library path, it
// maps no BOINC library. A dynamic worker is refused there.
TEST(Deploy, TheStaticAppVersionIsTheWorkerAloneAndRunsFromASlot) {
    const std::string project_root = make_scratch_directory("deploy-static");
    const std::string build = folder_of_build();
    // A dynamic build cannot show the static layout, so here the refusal is tested: status 1, a
    // message, and no version folder left behind.
    if (!worker_is_static()) {
        script_run refused = run_as_daemon(project_root, make_app_version({"1.03", build}));
        EXPECT_EQ(refused.status, 1) << describe(refused);
        EXPECT_NE(refused.err.find("is linked dynamically"), std::string::npos) << describe(refused);
        EXPECT_FALSE(file_exists(project_root + "/apps/quorvex/1.03"));
        return;
    }
    // --android adds folders for the ARM workers only; this one gets none.
    script_run made = run_as_daemon(project_root, make_app_version({"--android", "1.03", build}));
    ASSERT_EQ(made.status, 0) << describe(made);
    const std::string platform = platform_of_build();
    const std::string folder = "apps/quorvex/1.03/" + platform;
    EXPECT_EQ(made.out, folder + "\n");
    EXPECT_EQ(names_in(project_root + "/apps/quorvex/1.03"), std::vector<std::string>{platform});
    // The list must be exact, so any library or leftover file beside the worker and version.xml
    // fails the test.
    EXPECT_EQ(names_in(project_root + "/" + folder),
              (std::vector<std::string>{"quorvex_1.03_" + platform, "version.xml"}));
    // The published worker must equal the built one byte for byte, so laying it out must not strip
    // or rewrite it.
    EXPECT_EQ(read_binary(project_root + "/" + folder + "/quorvex_1.03_" + platform), read_binary(QUORVEX_BINARY));
    const std::string xml = read_file(project_root + "/" + folder + "/version.xml");
    const std::vector<std::pair<std::string, std::string>> expected = {{"quorvex", "quorvex_1.03_" + platform}};
    EXPECT_EQ(version_files(xml), expected) << xml;
    EXPECT_EQ(count_of(xml, "<main_program/>"), 1u) << xml;
    EXPECT_NE(xml.find("<api_version>7.20.5</api_version>"), std::string::npos) << xml;

    char* resolved = realpath(project_root.c_str(), nullptr);
    const std::string root = resolved ? resolved : project_root;
    std::free(resolved);
    const std::string slot = root + "/slots/0";
    for (const std::string& d : {root + "/slots", slot}) mkdir(d.c_str(), 0755);
    // Only the worker goes into the slot. The task below gets no library path either, so a hidden
    // need for a shared library would stop it from starting.
    copy_file(project_root + "/" + folder + "/quorvex_1.03_" + platform, slot + "/quorvex", 0755);
    client_task task;
    task.slot = slot;
    task.arguments = {"10", "4", "30", "30"};
    task.program = slot + "/quorvex";
    write_init_data(slot);
    start_task(task);
    // An empty library list has two possible causes: the worker maps none, or it has not been
    // started yet. This flag tells them apart, and without it the check for an empty list would
    // pass even if the worker never ran.
    bool ran = false;
    std::vector<std::string> libraries;
    serve_task(task, [&](const client_task& t) {
        // The program is mapped once it runs; until its exec the child is this test.
        const std::string maps = read_file("/proc/" + std::to_string(t.pid) + "/maps");
        ran = maps.find(task.program) != std::string::npos;
        if (ran) libraries = mapped_boinc_libraries(t.pid, task.program);
        return ran;
    }, 60);
    ASSERT_TRUE(serve_until_exit(task, 120));
    EXPECT_TRUE(ran);
    EXPECT_EQ(libraries, std::vector<std::string>{});
    EXPECT_EQ(task.status, 0);
    EXPECT_TRUE(finish_called(slot));
    EXPECT_EQ(last_report(read_file(slot + "/failed_sets.txt")), uninterrupted_report(10, 4, 30, 30));
}

// Declared ahead because the plan class test below uses it before its definition.
std::string xpath(const std::string& file, const std::string& expression);

// The highest glibc 2.x whose symbol versions `file` asks for.
int highest_glibc_minor(const std::string& file) {
    // readelf -V lists the symbol versions a file asks for. The minor numbers are compared as
    // integers, since as text "2.4" would rank above "2.34". A file without such versions gives
    // -1.
    script_run versions = run_as_daemon(source_dir, {"/usr/bin/readelf", "-V", "--wide", file});
    int highest = -1;
    std::regex name("GLIBC_2\\.(\\d+)");
    for (std::sregex_iterator at(versions.out.begin(), versions.out.end(), name), end; at != end; ++at)
        highest = std::max(highest, std::stoi((*at)[1]));
    return highest;
}

// The dynamic version's plan class asks for the glibc its files need, in
// the scheduler's terms: major * 100 + minor.
TEST(Deploy, ThePlanClassAsksForTheGlibcTheDynamicVersionNeeds) {
    if (worker_is_static()) GTEST_SKIP() << "a static worker needs no plan class";
    // The dynamic version publishes three files, the worker and two BOINC libraries, and the
    // highest need among them decides. The libraries' paths come from the build's own cache, so
    // the ones examined are the ones linked.
    std::vector<std::string> files = {QUORVEX_BINARY};
    std::istringstream cache(read_file(folder_of_build() + "/CMakeCache.txt"));
    for (std::string line; std::getline(cache, line);)
        for (const char* variable : {"BOINC_API_LIBRARY:FILEPATH=", "BOINC_LIBRARY:FILEPATH="})
            if (line.rfind(variable, 0) == 0) files.push_back(line.substr(std::strlen(variable)));
    // A cache entry that is missing or renamed would leave a library out and make the need look
    // lower, so the count is checked first.
    ASSERT_EQ(files.size(), 3u);
    int minor = -1;
    for (const std::string& file : files) {
        // The cached path may be a symbolic link. Resolving it gives the real file and also proves
        // that it exists.
        char* resolved = realpath(file.c_str(), nullptr);
        ASSERT_NE(resolved, nullptr) << file;
        minor = std::max(minor, highest_glibc_minor(resolved));
        std::free(resolved);
    }
    ASSERT_GT(minor, 0);
    const std::string spec = "deploy/plan_class_spec.xml";
    // For a highest need of 2.34 this gives 2 * 100 + 34 = 234 and the class name glibc2_34. The
    // file on disk is compared with what the binaries ask for, so a build against a newer glibc
    // shows up here.
    EXPECT_EQ(xpath(spec, "string(/plan_classes/plan_class/min_libc_version)"), std::to_string(2 * 100 + minor));
    EXPECT_EQ(xpath(spec, "string(/plan_classes/plan_class/name)"), "glibc2_" + std::to_string(minor));
}

// The three calls hold options that exclude each other, an option that does not exist, and missing
// words. All must end with status 2 and one line.
TEST(Deploy, MakeAppVersionRefusesOptionsItDoesNotKnowAndAndroidWithTheDynamicLayout) {
    const std::string project_root = make_scratch_directory("deploy-options");
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--dynamic", "--android", "1.04", folder_of_build()},
          std::vector<std::string>{"--static-pie", "1.04", folder_of_build()}, std::vector<std::string>{"--dynamic"}}) {
        script_run run = run_as_daemon(project_root, make_app_version(words));
        EXPECT_EQ(run.status, 2) << words[0] << ": " << describe(run);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << describe(run);
    }
    // A refusal must come before anything is written, so that a wrong call leaves no half-made
    // version.
    EXPECT_FALSE(file_exists(project_root + "/apps"));
}

// One value through xmllint's XPath.
std::string xpath(const std::string& file, const std::string& expression) {
    // Relative paths are taken from the source tree, and an absolute path works too, as the test
    // of the output template uses.
    script_run run = run_as_daemon(source_dir, {"/usr/bin/xmllint", "--xpath", expression, file});
    // A failure comes back as text that no check here expects. The comparison then fails and shows
    // xmllint's own message in place of a bare mismatch.
    if (run.status != 0) return "(xmllint: " + describe(run) + ")";
    if (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
    return run.out;
}

// The first loop checks that the files parse. The rest asks for single values by XPath, so white
// space and the order of elements may change freely, but names and values may not.
TEST(Deploy, TheXmlFilesAreWellFormedAndHoldWhatTheServerNeeds) {
    const std::vector<std::string> files = {"deploy/templates/quorvex_in", "deploy/templates/quorvex_out",
                                            "deploy/plan_class_spec.xml", "deploy/config.xml", "deploy/app_info.xml"};
    for (const std::string& f : files) {
        script_run run = run_as_daemon(source_dir, {"/usr/bin/xmllint", "--noout", f});
        EXPECT_EQ(run.status, 0) << f << ": " << describe(run);
    }
    const std::string in = "deploy/templates/quorvex_in", out = "deploy/templates/quorvex_out";
    // BOINC's daemons search templates as text, and the transitioner puts the
    // result template into an SQL statement unescaped: no comment (a tag
    // named in it would be found) and no quote or backslash anywhere.
    for (const std::string& t : {in, out}) {
        const std::string text = read_file(source_dir + "/" + t);
        EXPECT_EQ(text.find("<!--"), std::string::npos) << t << " holds a comment";
        EXPECT_EQ(text.find_first_of("'\"\\"), std::string::npos) << t << " holds a quote or a backslash";
    }
    // Two matching results are needed and two are made at the start. The limits below are compared
    // as XPath conditions, which print "true", so they can be raised without touching the test.
    EXPECT_EQ(xpath(in, "string(/input_template/workunit/min_quorum)"), "2");
    EXPECT_EQ(xpath(in, "string(/input_template/workunit/target_nresults)"), "2");
    EXPECT_EQ(xpath(in, "/input_template/workunit/max_total_results >= 3"), "true");
    EXPECT_EQ(xpath(in, "/input_template/workunit/max_error_results >= 1"), "true");
    EXPECT_EQ(xpath(in, "/input_template/workunit/delay_bound > 0"), "true");
    // A unit has no input files, as its four numbers travel on the command line.
    EXPECT_EQ(xpath(in, "count(/input_template/file_info)"), "0");
    EXPECT_EQ(xpath(out, "count(/output_template/file_info)"), "1");
    EXPECT_EQ(xpath(out, "count(/output_template/file_info/name/OUTFILE_0)"), "1");
    EXPECT_EQ(xpath(out, "count(/output_template/file_info/url/UPLOAD_URL)"), "1");
    EXPECT_EQ(xpath(out, "count(/output_template/file_info/upload_when_present)"), "1");
    // The open name must be the file name the worker writes, the same failed_sets.txt that the
    // other tests read from its directory.
    EXPECT_EQ(xpath(out, "string(/output_template/result/file_ref/open_name)"), "failed_sets.txt");
    EXPECT_EQ(xpath(out, "count(/output_template/result/file_ref/copy_file)"), "1");
    EXPECT_EQ(xpath("deploy/plan_class_spec.xml", "string(/plan_classes/plan_class/name)"), "glibc2_34");
    EXPECT_EQ(xpath("deploy/plan_class_spec.xml", "string(/plan_classes/plan_class/min_libc_version)"), "234");
    const std::string config = "deploy/config.xml";
    EXPECT_EQ(xpath(config, "string(/boinc/config/one_result_per_user_per_wu)"), "1");
    EXPECT_EQ(xpath(config, "string(/boinc/config/resend_lost_results)"), "1");
    EXPECT_EQ(xpath(config, "count(/boinc/daemons/daemon/cmd)"), "3");
    // string() joins the text of all daemons and decodes entities, so the quotes can be searched
    // for as plain characters.
    const std::string daemons = xpath(config, "string(/boinc/daemons)");
    // The words after each script's name set what the server passes. "wu_id files" is the form
    // that the assimilator test uses in its first call, and "files files2" gives the compare
    // script its two paths.
    for (const char* words : {"script_validator --app quorvex", "--init_script \"quorvex_check files\"",
                              "--compare_script \"quorvex_compare files files2\"",
                              "script_assimilator --app quorvex --script \"quorvex_assimilate wu_id files\"",
                              "file_deleter"})
        EXPECT_NE(daemons.find(words), std::string::npos) << words;
    // The status page's task, run from tmp_<host>/ with bin/ first in PATH.
    EXPECT_EQ(xpath(config, "count(/boinc/tasks/task)"), "1");
    EXPECT_EQ(xpath(config, "string(/boinc/tasks/task/cmd)"),
              "quorvex-tool status --root .. --plan ../plans --html ../html/user/status.html");
    EXPECT_EQ(xpath(config, "string(/boinc/tasks/task/period)"), "5 min");
    const std::string info = "deploy/app_info.xml";
    EXPECT_EQ(xpath(info, "string(/app_info/app/name)"), "quorvex");
    EXPECT_EQ(xpath(info, "count(/app_info/file_info[name='quorvex']/executable)"), "1");
    EXPECT_EQ(xpath(info, "count(/app_info/app_version/file_ref[file_name='quorvex']/main_program)"), "1");
    // The same API version that the version.xml tests expect, so a worker run with this file and
    // one sent by the server declare the same.
    EXPECT_EQ(xpath(info, "string(/app_info/app_version/api_version)"), "7.20.5");
}

// Plan prints the job lines on standard output and the options on standard error, so the lines can
// be passed on without being filtered.
TEST(Deploy, PlanPrintsCreateWorkLinesAndAMaxNbytesTheTemplateHolds) {
    const project p = make_project();
    script_run run = run_as_daemon(p.daemon_dir, {"../bin/quorvex-tool", "plan", "10", "4", "--sets-per-unit", "30",
                                                  "--create-work"});
    ASSERT_EQ(run.status, 0) << describe(run);
    // The last unit is shorter: 84 sets cut by 30 leave 84 - 60 = 24. The name repeats the four
    // numbers of the command line, which is how the check script later knows the unit.
    EXPECT_EQ(run.out,
              "--wu_name quorvex_10_4_0_30 --command_line \"10 4 0 30\"\n"
              "--wu_name quorvex_10_4_30_30 --command_line \"10 4 30 30\"\n"
              "--wu_name quorvex_10_4_60_24 --command_line \"10 4 60 24\"\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.err, m,
                                  std::regex("create_work options: --rsc_fpops_est (\\d+) --rsc_fpops_bound (\\d+) "
                                             "--rsc_memory_bound (\\d+) --rsc_disk_bound (\\d+)\n")))
        << run.err;
    // BOINC aborts a task that goes over its bound, so the bound must lie above the estimate.
    EXPECT_GT(std::stod(m[2]), std::stod(m[1]));
    // A failure-heavy batch: its result files must fit the output template.
    script_run heavy = run_as_daemon(p.daemon_dir, {"../bin/quorvex-tool", "plan", "20", "6", "--sets-per-unit",
                                                    "4000", "--estimate"});
    ASSERT_EQ(heavy.status, 0) << describe(heavy);
    ASSERT_TRUE(std::regex_search(heavy.out, m, std::regex("<max_nbytes>(\\d+)</max_nbytes>"))) << heavy.out;
    const double needed = std::stod(m[1]);
    const double templated = std::stod(xpath(source_dir + "/deploy/templates/quorvex_out",
                                             "string(/output_template/file_info/max_nbytes)"));
    // BOINC does not accept an output file larger than max_nbytes. The template has one fixed
    // value for all batches, so it must be at least what this batch needs.
    EXPECT_GE(templated, needed);
}

// Bytes the worker wrote into its checkpoints, read from the kernel's count
// of the bytes it wrote while it waits in boinc_finish, less the other files.
double checkpoint_bytes_written(const std::vector<std::string>& unit) {
    const std::string directory = make_scratch_directory("deploy-written");
    pid_t pid = start_worker(directory, unit);
    while (!file_exists(directory + "/boinc_finish_called")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The finish mark appears while the worker is still alive. The pause lets writes made just
    // after it enter the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The kernel's entry for the process is gone once it has been waited for, so the count must be
    // read before wait_worker.
    const std::string io = read_file("/proc/" + std::to_string(pid) + "/io");
    worker_run run;
    wait_worker(pid, run);
    EXPECT_EQ(run.status, 0);
    std::smatch m;
    // wchar counts the bytes handed to write calls, whether or not they reached the disk. The
    // return value -1 makes the caller's comparison fail, because its tolerance, a share of this
    // value, becomes negative.
    if (!std::regex_search(io, m, std::regex("wchar: (\\d+)"))) return -1;
    double written = std::stod(m[1]);
    // What the worker wrote once into its other files is taken off by their final sizes. What
    // remains is put down to the checkpoints, including those that later ones replaced.
    for (const char* name : {"failed_sets.txt", "stderr.txt", "boinc_finish_called"})
        written -= double(read_binary(directory + "/" + name).size());
    return written;
}

// The checkpoints the estimate times writing are the worker's text.
TEST(Deploy, ThePlansSampleCheckpointIsTheWorkersText) {
    // An empty list, a single index and a long list cover the places where separators could differ
    // between the two texts.
    for (size_t indices : {0, 1, 1000}) {
        std::vector<uint64_t> failing;
        // sample_checkpoint_text gets only the number of indices, so the values it makes up must
        // be these: rising by 7 from an eleven-digit start. The fixed counts agree as well, 123000
        // + 456 = 123456.
        for (size_t i = 0; i < indices; ++i) failing.push_back(32919163351ull + 7 * i);
        EXPECT_EQ(sample_checkpoint_text(indices), checkpoint_text(123456, 123000, 456, failing, 1234567890))
            << indices;
    }
}

// Plan predicts from samples, and this test runs the same units for real. The first block checks
// the sampled share of failing sets, the second the number of checkpoint bytes.
TEST(Deploy, PlansEstimatesAgreeWithRealRuns) {
    // A unit larger than its sample: the fraction a real run measures lies
    // within three of the sample's standard errors.
    {
        family f;
        std::string error;
        ASSERT_TRUE(parse_family("34", "9", f, error));
        const std::vector<std::string> unit = {"34", "9", "1000000", "20000"};
        unit_sample s = sample_unit(f, 1000000, 20000);
        EXPECT_FALSE(s.exact);
        // The sample is a fixed number of runs of fixed length, which is less than the 20000 sets
        // of the unit. That is why `exact` must be false.
        EXPECT_EQ(s.sampled, sample_runs * sample_run_sets);
        worker_run run = run_worker(unit, "deploy-fraction");
        ASSERT_EQ(run.status, 0);
        std::smatch m;
        const std::string report = last_report(read_file(run.directory + "/failed_sets.txt"));
        ASSERT_TRUE(std::regex_search(report, m, std::regex("(\\d+) sets failed")));
        // The report gives a count of failed sets, and dividing by the unit's 20000 sets makes it
        // a fraction like the sampled one.
        const double measured = std::stod(m[1]) / 20000;
        RecordProperty("fraction_measured", std::to_string(measured));
        RecordProperty("fraction_sampled", std::to_string(s.failing_fraction) + " +- " + std::to_string(s.fraction_error));
        // An error of zero would leave no tolerance in the next check, and it would also mean that
        // the sample claims to be certain.
        EXPECT_GT(s.fraction_error, 0);
        EXPECT_LE(std::abs(measured - s.failing_fraction), 3 * s.fraction_error)
            << "measured " << measured << ", sampled " << s.failing_fraction << " +- " << s.fraction_error;
    }
    // A small failure-heavy unit, sampled whole: the checkpoint bytes it
    // writes, as the worker's kernel counts them.
    {
        family f;
        std::string error;
        ASSERT_TRUE(parse_family("20", "6", f, error));
        // 1500 sets are few enough to be sampled whole, so the failing sets are known exactly and
        // a difference in bytes must come from the checkpoint model.
        unit_sample s = sample_unit(f, 0, 1500);
        EXPECT_TRUE(s.exact);
        const checkpoint_cost cost{};
        unit_cost c = unit_cost_of(f, s, cost);
        const double written = checkpoint_bytes_written({"20", "6", "0", "1500"});
        RecordProperty("checkpoint_bytes_estimated", std::to_string(c.checkpoint_bytes));
        RecordProperty("checkpoint_bytes_written", std::to_string(written));
        // The tolerance is 2 percent of what was really written: for 1,000,000 bytes the estimate
        // may be off by 20,000 either way.
        EXPECT_NEAR(c.checkpoint_bytes, written, 0.02 * written)
            << "estimated " << c.checkpoint_bytes << ", written " << written;
    }
}

}  // namespace
