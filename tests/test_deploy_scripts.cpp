// The validator's and the assimilator's scripts of deploy/ started as their
// daemons start them (from a folder one level below a scratch project root,
// with their words only and a daemon's bare environment) on result files the
// built worker wrote.
#include "deploy_kit.h"
#include "worker_process.h"

#include "driver/success_rate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Feeds result texts of the built worker to the check, compare and assimilate scripts and looks at
// exit status, standard error and the files they leave. real() runs the workers once and hands the
// same texts to the tests that need them, while each test makes its own project to upload them
// into. Tampered texts are cut from the honest ones with replaced, which throws when the text to
// change is absent, so a tampered case cannot silently equal the honest one.
// TheRealFilesAreWhatTheCasesNeed checks the features of those texts that the other cases build
// on.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("no '" + from + "' in the fixture");
    return text.replace(at, from.size(), to);
}

// The units of 10 4 that plan cuts with --sets-per-unit 30, as the worker
// left them: fresh, resumed after a kill behind its last checkpoint (two
// evaluation lines), killed inside its report and completed by the restart,
// and that cut report alone; and the full run, for the family's answer.
struct real_results {
    // The number in a name is the unit's first set. Each text is a whole failed_sets.txt except
    // partial0, which stops inside its report.
    std::string fresh0, fresh30, fresh60, resumed30, restarted0, partial0, full, slice_of_none;
};

// The static is filled on the first call, so the workers run once per process and later callers
// get the same object. If the lambda throws, the static stays unset and the next caller runs the
// workers again.
const real_results& real() {
    static real_results r = [] {
        real_results r;
        // The positions matter, because the code below picks runs by index. Entries 3 and 4 repeat
        // units 1 and 0 in directories of their own, which are then altered to look interrupted.
        const std::vector<std::vector<std::string>> units = {
            {"10", "4", "0", "30"}, {"10", "4", "30", "30"}, {"10", "4", "60", "24"},
            {"10", "4", "30", "30"}, {"10", "4", "0", "30"},  {"10", "4"}, {"10", "4", "17", "0"}};
        std::vector<worker_run> runs = run_workers(units, "deploy-unit");
        for (const worker_run& run : runs)
            if (run.status != 0) throw std::runtime_error("the worker failed in " + run.directory);
        // This reads the file at the time of the call, so result(3) and result(4) may be taken
        // only after the restarted workers have ended.
        auto result = [&](size_t i) { return read_file(runs[i].directory + "/failed_sets.txt"); };
        r.fresh0 = result(0);
        r.fresh30 = result(1);
        r.fresh60 = result(2);
        r.full = result(5);
        r.slice_of_none = result(6);
        // Killed behind the last checkpoint: only the opening lines are in the file.
        const std::string opening = r.fresh30.substr(0, r.fresh30.find("<checksum>"));
        // Only the report file is replaced. What else the finished run left in the directory
        // stays, so the restarted worker finds its checkpoint there.
        write_file(runs[3].directory + "/failed_sets.txt", opening);
        // Killed inside the report, in the middle of the failing indices.
        r.partial0 = r.fresh0.substr(0, r.fresh0.find(" 21 "));
        // If " 21 " did not occur in the text, the cut would keep all of it; the check for a
        // missing closing tag in the next test would then fail.
        write_file(runs[4].directory + "/failed_sets.txt", r.partial0);
        // Both workers are started before either is waited for, so they run side by side, each in
        // its own directory.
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

TEST(Deploy, TheRealFilesAreWhatTheCasesNeed) {
    const real_results& r = real();
    // One of the two lines comes from the opening left in the file, the other from the restarted
    // worker, which shows that a restart appends rather than overwrites.
    EXPECT_EQ(count_of(r.resumed30, "performing 30 set evaluations."), 2u);
    EXPECT_NE(r.resumed30, r.fresh30);
    EXPECT_EQ(last_report(r.resumed30), last_report(r.fresh30));
    // The cut report had already written its checksum, so the file holds that one and the complete
    // report's. Readers must therefore take the last report, not the first.
    EXPECT_EQ(count_of(r.restarted0, "<checksum>"), 2u);
    EXPECT_EQ(last_report(r.restarted0), last_report(r.fresh0));
    EXPECT_EQ(r.partial0.find("</extra_info>"), std::string::npos);
    // Index 18 of 10 4 passes, 17 and 20 fail: the planted index below.
    EXPECT_NE(r.fresh0.find("<failed_subsets> 17 20 21"), std::string::npos);
}

// 18 listed among the failures of 0 30, with counts and rate that agree.
std::string with_planted_failure(const std::string& fresh0) {
    // The counts move from 21 + 9 to 20 + 10 along with the list, so the text agrees with itself.
    // Only evaluating set 18 again can show that it is wrong; with the list changed alone, the
    // count of failures would give it away.
    std::string text = replaced(fresh0, "<failed_subsets> 17 20", "<failed_subsets> 17 18 20");
    return replaced(text, "30 total sets, 21 sets passed, 9 sets failed, " + success_rate_text(21, 9),
                    "30 total sets, 20 sets passed, 10 sets failed, " + success_rate_text(20, 10));
}

TEST(Deploy, TheInitScriptAcceptsHonestReplicasAndNamesWhyItRejectsOthers) {
    const real_results& r = real();
    const project p = make_project();
    struct row {
        const char* name;
        // The name begins with the unit's name, which is what the text is checked against:
        // quorvex_10_4_0_30 stands for family 10 4, first set 0 and count 30.
        std::string physical_name, text;
        int status;
        std::string says;  // on standard error, for a rejection
        long reasons = 1;  // lines on standard error
    };
    // Several rows put an honest text under another unit's name. The text of unit 30 30 uploaded
    // as 0 30 may hold indices 0 to 29, so 31 and 35 are named. A count of 0 still evaluates one
    // set, so 17 0 may list 17, while 16 0 may not. 80 5 would end at 84, past the last set 83.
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
            // An accepted result must be silent, so a warning on standard error fails the row too.
            EXPECT_EQ(run.err, "") << c.name;
        } else {
            EXPECT_NE(run.err.find(c.says), std::string::npos) << c.name << ": " << describe(run);
            // Counting newlines catches reasons that the search above would miss. Only the row
            // with another count gives two: both its expected count and its totals disagree with
            // the unit.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), c.reasons) << c.name << ": one line per reason";
        }
        // The file is removed so that later rows do not run beside leftovers of earlier ones.
        unlink(path.c_str());
    }
}

TEST(Deploy, OnlyAFileThatExistsButCannotBeReadIsTransient) {
    const real_results& r = real();
    const project p = make_project();
    const std::string good = upload(p, "quorvex_10_4_0_30_0_r1_0", r.fresh0);
    const std::string locked = upload(p, "quorvex_10_4_0_30_1_r2_0", r.fresh0);
    // Mode 0 makes the file exist but stay unreadable, which a later try might cure; the path
    // below was never uploaded, which is a final rejection. Root may read a file of mode 0, so the
    // denial needs a process without root's rights.
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    const std::string missing = p.upload + "/1a/quorvex_10_4_0_30_2_r3_0";
    struct row {
        const char* name;
        std::vector<std::string> words;
        int status;
        std::string says;
    };
    // Status 3 means try again, 1 rejects and 0 accepts. The compare rows put the locked file in
    // either place, because both arguments have to be opened.
    const std::vector<row> rows = {
        {"init, unreadable", {"../bin/quorvex_check", locked}, 3, "Permission denied"},
        {"init, missing", {"../bin/quorvex_check", missing}, 1, "No such file or directory"},
        {"compare, unreadable", {"../bin/quorvex_compare", good, locked}, 3, "Permission denied"},
        {"compare, unreadable first", {"../bin/quorvex_compare", locked, good}, 3, "Permission denied"},
        {"compare, missing", {"../bin/quorvex_compare", good, missing}, 1, "No such file or directory"},
        {"init, readable", {"../bin/quorvex_check", good}, 0, ""},
    };
    for (const row& c : rows) {
        script_run run = run_as_daemon(p.daemon_dir, c.words, true);
        EXPECT_EQ(run.status, c.status) << c.name << ": " << describe(run);
        // Searching for an empty text succeeds at position 0, so the readable row is judged by its
        // status alone.
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.name << ": " << describe(run);
    }
    // The tool itself gone: every result would be rejected; newer servers
    // take 3 as "try again later".
    unlink((p.bin + "/quorvex-tool").c_str());
    // The same file was accepted in the last row above, so status 3 here comes from the absent
    // tool alone. This step stands last because the project is of no use without the tool.
    script_run run = run_as_daemon(p.daemon_dir, {"../bin/quorvex_check", good});
    EXPECT_EQ(run.status, 3) << describe(run);
    EXPECT_NE(run.err.find("missing or not executable"), std::string::npos) << describe(run);
}

TEST(Deploy, TheCompareScriptMatchesReplicasByTheirAnswers) {
    const real_results& r = real();
    const project p = make_project();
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
    // A pair matches when the last complete reports agree, whatever stands before them: resumed30
    // has a second opening and restarted0 a cut report in front. The first pair is tried in both
    // orders, since the answer must not depend on which replica comes first. The planted text
    // differs from the honest one in index 18.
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
        script_run run = run_as_daemon(p.daemon_dir, words);
        // The scripts give 1 here, while the tool itself gives 2 for bad arguments, as the last
        // test shows.
        EXPECT_EQ(run.status, 1) << words.size() << " words: " << describe(run);
    }
}

// "family: 10 4 ... failed_subsets: ..." as merge prints the full run's answer.
std::string family_answer(const std::string& full_run, size_t units) {
    // The match points into report, and the second search overwrites it, so the counts are copied
    // out first. If a pattern is not found, its fields stay empty and the comparison with merge's
    // output fails.
    std::smatch m;
    const std::string report = last_report(full_run);
    std::regex counts("(\\d+) total sets, (\\d+) sets passed, (\\d+) sets failed");
    std::regex list("<failed_subsets>([ 0-9]*)</failed_subsets>");
    std::string passed, failed, indices;
    if (std::regex_search(report, m, counts)) {
        passed = m[2];
        failed = m[3];
    }
    if (std::regex_search(report, m, list)) indices = m[1];
    // The captured list keeps its leading space, as in " 17 20 21", so none is added after the
    // last colon. The 84 sets are those of family 10 4; only the number of units varies.
    return "family: 10 4\nunits: " + std::to_string(units) + "\nsets: 84\npassed: " + passed + "\nfailed: " + failed +
           "\nfailed_subsets:" + indices + "\n";
}

// The word struct is needed because the function stat hides the type of that name. A path that
// cannot be examined gives a zeroed struct, so the caller first confirms the file by reading it.
struct stat stat_of(const std::string& path) {
    struct stat about {};
    stat(path.c_str(), &about);
    return about;
}

// The steps build on one another in a single results folder: units 0 and 30 are kept, unit 60 is
// first refused, reported missing and recorded as failed, then delivered, and only then can the
// family be merged. Moving a step changes what the later ones find.
TEST(Deploy, TheAssimilatorKeepsEachUnitOnceAndMergeGivesTheFamilysAnswer) {
    const real_results& r = real();
    const project p = make_project();
    const std::string folder = p.root + "/results/10_4";
    const std::string fresh0 = upload(p, "quorvex_10_4_0_30_0_r21_0", r.fresh0);
    const std::string resumed30 = upload(p, "quorvex_10_4_30_30_1_r22_0", r.resumed30);
    const std::string fresh60 = upload(p, "quorvex_10_4_60_24_0_r23_0", r.fresh60);
    const std::string partial = upload(p, "quorvex_10_4_60_24_1_r24_0", r.partial0);

    // Server 1.4's words: wu_id files.
    script_run first = run_as_daemon(p.daemon_dir, {"../bin/quorvex_assimilate", "17", fresh0});
    ASSERT_EQ(first.status, 0) << describe(first);
    // A unit is kept under its first set, so 0 30 becomes 0.txt in the family's folder, byte for
    // byte as uploaded.
    ASSERT_EQ(read_binary(folder + "/0.txt"), r.fresh0);
    const struct stat before = stat_of(folder + "/0.txt");
    script_run again = run_as_daemon(p.daemon_dir, {"../bin/quorvex_assimilate", "17", fresh0});
    EXPECT_EQ(again.status, 0) << describe(again);
    const struct stat after = stat_of(folder + "/0.txt");
    // A file replaced by renaming a new one over it gets another inode, and one rewritten in place
    // gets a new time. Comparing both rules out either kind of rewrite.
    EXPECT_EQ(after.st_ino, before.st_ino) << "a second call must change nothing";
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    // A replica of the same answer with other bytes changes nothing either.
    script_run other_bytes = run_as_daemon(p.daemon_dir, {"../bin/quorvex_assimilate", "17",
                                                           upload(p, "quorvex_10_4_0_30_1_r25_0", r.restarted0)});
    EXPECT_EQ(other_bytes.status, 0) << describe(other_bytes);
    // The first answer kept stays. restarted0 has the same last report but more text before it, so
    // its bytes would show here if it had replaced the file.
    EXPECT_EQ(read_binary(folder + "/0.txt"), r.fresh0);
    EXPECT_EQ(stat_of(folder + "/0.txt").st_ino, before.st_ino);

    // Newer servers' words with wu_name.
    script_run named = run_as_daemon(p.daemon_dir, {"../bin/quorvex_assimilate", "quorvex_10_4_30_30", "18", resumed30});
    ASSERT_EQ(named.status, 0) << describe(named);
    EXPECT_EQ(read_binary(folder + "/30.txt"), r.resumed30);

    // A canonical result that is no answer is recorded, not kept, and the
    // daemon goes on.
    script_run broken = run_as_daemon(p.daemon_dir, {"../bin/quorvex_assimilate", "19", partial});
    // Status 0 lets the daemon move on, so the record in failed_units.txt, checked further down,
    // is the trace that remains of this unit.
    EXPECT_EQ(broken.status, 0) << describe(broken);
    EXPECT_FALSE(file_exists(folder + "/60.txt"));

    // The plan names what is missing.
    write_file(p.root + "/plan.txt", "10 4 0 30\n10 4 30 30\n10 4 60 24\n");
    script_run incomplete = run_as_daemon(
        p.daemon_dir, {"../bin/quorvex-tool", "merge", "10", "4", "--dir", "../results/10_4", "--plan", "../plan.txt"});
    EXPECT_EQ(incomplete.status, 1) << describe(incomplete);
    EXPECT_EQ(incomplete.err,
              "quorvex-tool merge: missing unit quorvex_10_4_60_24 (../results/10_4/60.txt)\n");
    script_run gap = run_as_daemon(p.daemon_dir, {"../bin/quorvex-tool", "merge", "10", "4", "--dir", "../results/10_4"});
    // Without a plan, merge knows no unit names and can only report the gap in set numbers: 60 to
    // 83, which is 84 - 60 = 24 sets.
    EXPECT_EQ(gap.status, 1) << describe(gap);
    EXPECT_EQ(gap.err, "quorvex-tool merge: missing sets 60 to 83 (24 sets)\n");

    // Failed units, in both servers' words, each recorded once.
    for (int round = 0; round < 2; ++round) {
        // The older words are the error mask and the unit's id, the newer ones put the unit's name
        // before the id and add a number. The second round repeats both calls to show that a retry
        // adds no line.
        script_run old_server = run_as_daemon(p.daemon_dir, {"../bin/quorvex_assimilate", "--error", "32", "20"});
        EXPECT_EQ(old_server.status, 0) << describe(old_server);
        script_run new_server = run_as_daemon(
            p.daemon_dir, {"../bin/quorvex_assimilate", "--error", "64", "quorvex_10_4_60_24", "21", "3"});
        EXPECT_EQ(new_server.status, 0) << describe(new_server);
    }
    const std::string failed = read_binary(p.root + "/results/failed_units.txt");
    // The older words carry no unit name, so the record holds a question mark in its place.
    EXPECT_EQ(count_of(failed, "wu_id=20 wu_name=? reason=error_mask 32\n"), 1u) << failed;
    EXPECT_EQ(count_of(failed, "wu_id=21 wu_name=quorvex_10_4_60_24 reason=error_mask 64\n"), 1u) << failed;
    // This call was given only the id 19 and a file; the name in the record matches the one at the
    // start of the uploaded file's name.
    EXPECT_EQ(count_of(failed, "wu_id=19 wu_name=quorvex_10_4_60_24 reason="), 1u) << failed;

    // The resubmitted unit comes back; the family is complete.
    script_run last =
        run_as_daemon(p.daemon_dir, {"../bin/quorvex_assimilate", "quorvex_10_4_60_24", "22", "12.345678", fresh60});
    ASSERT_EQ(last.status, 0) << describe(last);
    script_run merged = run_as_daemon(p.daemon_dir, {"../bin/quorvex-tool", "merge", "10", "4", "--dir", "../results/10_4"});
    EXPECT_EQ(merged.status, 0) << describe(merged);
    // The full run went through all sets in one process, while 30.txt came from a resumed worker.
    // Equal output shows that neither the cutting into units nor the interruption changes the
    // family's answer.
    EXPECT_EQ(merged.out, family_answer(r.full, 3));

    // A results folder it may not write is the operator's to fix: the
    // daemon must stop rather than lose the unit.
    ASSERT_EQ(chmod((p.root + "/results").c_str(), 0755), 0);
    // Mode 0755 leaves writing to the folder's owner alone.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    // With 30.txt still there the call would find its answer kept and have nothing to write, so no
    // denial could occur.
    unlink((folder + "/30.txt").c_str());
    // An ordinary user who owns the folder can still write to it, so the refusal cannot be
    // provoked then and the check is left out.
    if (geteuid() == 0 || access(folder.c_str(), W_OK) != 0) {
        script_run denied = run_as_daemon(p.daemon_dir, {"../bin/quorvex_assimilate", "18", resumed30}, true);
        EXPECT_NE(denied.status, 0) << describe(denied);
        EXPECT_NE(denied.err.find("cannot be written"), std::string::npos) << describe(denied);
    }
}

TEST(Deploy, BadArgumentsGiveOneLineAndStatusTwo) {
    const project p = make_project();
    // The calls cover missing words, too many words, unknown options, values that are no valid
    // number and options that exclude each other. Names such as a and file are mere placeholders:
    // the words have to be refused as they stand, with status 2 and not the 1 of a rejected
    // result.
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
        // Standard output must stay empty, so that a caller reading create_work lines from it
        // never takes an error for work.
        EXPECT_EQ(run.out, "") << shown;
    }
    // --help for the new commands.
    for (const char* command : {"check", "assimilate"}) {
        script_run help = run_as_daemon(p.daemon_dir, {"../bin/quorvex-tool", command, "--help"});
        EXPECT_EQ(help.status, 0);
        // rfind with position 0 tries only the start of the text, so the result is 0 exactly when
        // the help begins with the usage line.
        EXPECT_EQ(help.out.rfind(std::string("usage: quorvex-tool ") + command, 0), 0u) << help.out;
    }
}

}  // namespace
