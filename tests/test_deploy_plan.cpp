// The XML files of deploy/ that the server reads, and what plan gives for
// them: create_work lines, a max_nbytes the template holds, estimates
// against real runs.
#include "deploy_kit.h"
#include "worker_process.h"

#include "checkpoint/checkpoint.h"
#include "tool/estimate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Queries the XML files with xmllint and xpath, then runs the plan command and the worker and
// holds their output against those files. The tests share no state: those that run something make
// their own project or scratch folder. The plan test connects the two halves, since a size that
// the command computes is compared with the one written in the output template.
// checkpoint_bytes_written serves the last test, which sets the estimator's figures beside what a
// worker run really failed and wrote.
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
    EXPECT_EQ(xpath(in, "string(/input_template/workunit/min_quorum)"), "2");
    EXPECT_EQ(xpath(in, "string(/input_template/workunit/target_nresults)"), "2");
    // A comparison in XPath yields a boolean, which arrives here as the text "true". With two
    // replicas sent at first and two needed to agree, a total of at least 3 leaves room for one
    // more when a replica fails or disagrees.
    EXPECT_EQ(xpath(in, "/input_template/workunit/max_total_results >= 3"), "true");
    EXPECT_EQ(xpath(in, "/input_template/workunit/max_error_results >= 1"), "true");
    EXPECT_EQ(xpath(in, "/input_template/workunit/delay_bound > 0"), "true");
    // A unit has no input file: its four numbers travel on the command line, as in the
    // --command_line words that plan prints.
    EXPECT_EQ(xpath(in, "count(/input_template/file_info)"), "0");
    EXPECT_EQ(xpath(out, "count(/output_template/file_info)"), "1");
    EXPECT_EQ(xpath(out, "count(/output_template/file_info/name/OUTFILE_0)"), "1");
    EXPECT_EQ(xpath(out, "count(/output_template/file_info/url/UPLOAD_URL)"), "1");
    EXPECT_EQ(xpath(out, "count(/output_template/file_info/upload_when_present)"), "1");
    // The open name must be the name under which the worker writes its report in the slot, the
    // same failed_sets.txt that the tests read after a run.
    EXPECT_EQ(xpath(out, "string(/output_template/result/file_ref/open_name)"), "failed_sets.txt");
    EXPECT_EQ(xpath(out, "count(/output_template/result/file_ref/copy_file)"), "1");
    // The name and the number must state the same glibc: 2.34 is 2 * 100 + 34 = 234. The app
    // version folder ends in this class name too, so changing one value alone breaks the match.
    EXPECT_EQ(xpath("deploy/plan_class_spec.xml", "string(/plan_classes/plan_class/name)"), "glibc2_34");
    EXPECT_EQ(xpath("deploy/plan_class_spec.xml", "string(/plan_classes/plan_class/min_libc_version)"), "234");
    const std::string config = "deploy/config.xml";
    EXPECT_EQ(xpath(config, "string(/boinc/config/one_result_per_user_per_wu)"), "1");
    EXPECT_EQ(xpath(config, "string(/boinc/config/resend_lost_results)"), "1");
    EXPECT_EQ(xpath(config, "count(/boinc/daemons/daemon/cmd)"), "3");
    // string() joins the text of all elements below daemons, so each search below finds its words
    // in whichever daemon holds them. The order of the daemons is not checked.
    const std::string daemons = xpath(config, "string(/boinc/daemons)");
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
    EXPECT_EQ(xpath(info, "string(/app_info/app_version/api_version)"), "7.20.5");
}

TEST(Deploy, PlanPrintsCreateWorkLinesAndAMaxNbytesTheTemplateHolds) {
    const project p = make_project();
    // Family 10 4 has 84 sets, so units of 30 start at 0, 30 and 60, and the last one holds the 24
    // that remain. Each unit's name and its command line carry the same four numbers.
    script_run run = run_as_daemon(p.daemon_dir, {"../bin/quorvex-tool", "plan", "10", "4", "--sets-per-unit", "30",
                                                  "--create-work"});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.out,
              "--wu_name quorvex_10_4_0_30 --command_line \"10 4 0 30\"\n"
              "--wu_name quorvex_10_4_30_30 --command_line \"10 4 30 30\"\n"
              "--wu_name quorvex_10_4_60_24 --command_line \"10 4 60 24\"\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.err, m,
                                  std::regex("create_work options: --rsc_fpops_est (\\d+) --rsc_fpops_bound (\\d+) "
                                             "--rsc_memory_bound (\\d+) --rsc_disk_bound (\\d+)\n")))
        << run.err;
    // The client aborts a task that passes its operations bound, so the bound must lie above the
    // estimate. The match points into run.err and is used again for the next search, so both
    // numbers are read here.
    EXPECT_GT(std::stod(m[2]), std::stod(m[1]));
    // A failure-heavy batch: its result files must fit the output template.
    script_run heavy = run_as_daemon(p.daemon_dir, {"../bin/quorvex-tool", "plan", "20", "6", "--sets-per-unit",
                                                    "4000", "--estimate"});
    ASSERT_EQ(heavy.status, 0) << describe(heavy);
    ASSERT_TRUE(std::regex_search(heavy.out, m, std::regex("<max_nbytes>(\\d+)</max_nbytes>"))) << heavy.out;
    const double needed = std::stod(m[1]);
    const double templated = std::stod(xpath(source_dir + "/deploy/templates/quorvex_out",
                                             "string(/output_template/file_info/max_nbytes)"));
    // The client fails a result whose output file is larger than max_nbytes. The template has one
    // fixed value for all units, so it must cover what plan asks for even when many sets fail.
    EXPECT_GE(templated, needed);
}

// Bytes the worker wrote into its checkpoints, read from the kernel's count
// of the bytes it wrote while it waits in boinc_finish, less the other files.
double checkpoint_bytes_written(const std::vector<std::string>& unit) {
    const std::string directory = make_scratch_directory("deploy-written");
    pid_t pid = start_worker(directory, unit);
    while (!file_exists(directory + "/boinc_finish_called")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The marker file can be seen before the writes around it are done; the pause lets them enter
    // the kernel's count.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // This has to be read before wait_worker, because the /proc entry goes away once the process
    // has ended and been reaped.
    const std::string io = read_file("/proc/" + std::to_string(pid) + "/io");
    worker_run run;
    wait_worker(pid, run);
    EXPECT_EQ(run.status, 0);
    std::smatch m;
    // A count of -1 cannot pass for a match: the caller's tolerance, 0.02 * written, then turns
    // negative.
    if (!std::regex_search(io, m, std::regex("wchar: (\\d+)"))) return -1;
    double written = std::stod(m[1]);
    // wchar adds up the bytes of every write call, so a checkpoint written ten times counts ten
    // times, which its final size would not show. The other three files are taken off at their
    // final size, which is right as long as each byte in them was written once.
    for (const char* name : {"failed_sets.txt", "stderr.txt", "boinc_finish_called"})
        written -= double(read_binary(directory + "/" + name).size());
    return written;
}

// The checkpoints the estimate times writing are the worker's text.
TEST(Deploy, ThePlansSampleCheckpointIsTheWorkersText) {
    // The sizes cover an empty list, a single index and a long list, where separators and the
    // closing text could differ.
    for (size_t indices : {0, 1, 1000}) {
        std::vector<uint64_t> failing;
        // The indices rise and have eleven digits each, so the text has the length of a list from
        // a large family.
        for (size_t i = 0; i < indices; ++i) failing.push_back(32919163351ull + 7 * i);
        // The literals repeat the values the sample is built from, with 123000 + 456 = 123456.
        // Changing them in the sample means changing them here.
        EXPECT_EQ(sample_checkpoint_text(indices), checkpoint_text(123456, 123000, 456, failing, 1234567890))
            << indices;
    }
}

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
        // This pins that the unit really is larger than the sample; otherwise the comparison below
        // would test no extrapolation.
        EXPECT_EQ(s.sampled, sample_runs * sample_run_sets);
        worker_run run = run_worker(unit, "deploy-fraction");
        ASSERT_EQ(run.status, 0);
        std::smatch m;
        const std::string report = last_report(read_file(run.directory + "/failed_sets.txt"));
        ASSERT_TRUE(std::regex_search(report, m, std::regex("(\\d+) sets failed")));
        const double measured = std::stod(m[1]) / 20000;
        RecordProperty("fraction_measured", std::to_string(measured));
        RecordProperty("fraction_sampled", std::to_string(s.failing_fraction) + " +- " + std::to_string(s.fraction_error));
        EXPECT_GT(s.fraction_error, 0);
        // With 0.30 sampled and an error of 0.01, a measured 0.32 passes and 0.34 fails. The check
        // above for an error greater than 0 keeps this from becoming a demand for exact equality.
        EXPECT_LE(std::abs(measured - s.failing_fraction), 3 * s.fraction_error)
            << "measured " << measured << ", sampled " << s.failing_fraction << " +- " << s.fraction_error;
    }
    // A small failure-heavy unit, sampled whole: the checkpoint bytes it
    // writes, as the worker's kernel counts them.
    {
        family f;
        std::string error;
        ASSERT_TRUE(parse_family("20", "6", f, error));
        unit_sample s = sample_unit(f, 0, 1500);
        // With all 1500 sets evaluated the failing fraction carries no sampling error, so a
        // difference in the bytes comes from the checkpoint model itself.
        EXPECT_TRUE(s.exact);
        const checkpoint_cost cost{};
        unit_cost c = unit_cost_of(f, s, cost);
        const double written = checkpoint_bytes_written({"20", "6", "0", "1500"});
        RecordProperty("checkpoint_bytes_estimated", std::to_string(c.checkpoint_bytes));
        RecordProperty("checkpoint_bytes_written", std::to_string(written));
        // Two percent either way: for 100000 bytes written, an estimate from 98000 to 102000
        // passes.
        EXPECT_NEAR(c.checkpoint_bytes, written, 0.02 * written)
            << "estimated " << c.checkpoint_bytes << ", written " << written;
    }
}

}  // namespace
