// quorvex-tool status and the index of kept results: on a project whose
// results the real worker wrote and assimilate kept, against merge's answer;
// the bad inputs, each named on one line while the rest is shown; the
// index's idempotence; and the page as headless Chromium renders it.
#include "terminal_process.h"
#include "worker_process.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

captured_run tool(const std::vector<std::string>& arguments, const std::string& directory = ".") {
    std::vector<std::string> command = {QUORVEX_TOOL_BINARY};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_captured(command, directory);
}

std::string describe(const captured_run& run) {
    return "status " + std::to_string(run.status) + ", stdout:\n" + run.out + "stderr:\n" + run.err;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The table's row of a family, by column name.
struct table_row {
    std::string planned, assimilated, failed, out, sets_done, of, done, bar, failing, end;
};

bool find_row(const std::string& table, const std::string& family, table_row& row) {
    for (const std::string& line : lines_of(table)) {
        if (line.rfind(family + "  ", 0) != 0) continue;
        std::vector<std::string> w = words_of(line.substr(family.size()));
        if (w.size() < 10) return false;
        row = {w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9]};
        for (size_t i = 10; i < w.size(); ++i) row.end += " " + w[i];
        return true;
    }
    return false;
}

std::string merged_value(const std::string& merge_out, const std::string& key) {
    for (const std::string& line : lines_of(merge_out))
        if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
    return "";
}

// The family 11 5 (210 sets) in the units plan cuts with 50 sets each, every
// unit run by the worker and left under the name the server uploads it as.
struct unit_files {
    std::vector<std::vector<std::string>> units;  // M N START COUNT
    std::vector<std::string> paths;
    std::string plan;
};

const unit_files& real_units() {
    static unit_files u = [] {
        unit_files u;
        const std::string d = make_scratch_directory("status-plan");
        captured_run plan = tool({"plan", "11", "5", "--sets-per-unit", "50"}, d);
        if (plan.status != 0) throw std::runtime_error("plan failed: " + plan.err);
        u.plan = plan.out;
        for (const std::string& line : lines_of(plan.out)) u.units.push_back(words_of(line));
        std::vector<worker_run> runs = run_workers(u.units, "status-unit");
        for (size_t i = 0; i < runs.size(); ++i) {
            if (runs[i].status != 0) throw std::runtime_error("the worker failed in " + runs[i].directory);
            const std::vector<std::string>& w = u.units[i];
            const std::string name = "quorvex_" + w[0] + "_" + w[1] + "_" + w[2] + "_" + w[3] + "_0_r4242_0";
            const std::string path = runs[i].directory + "/" + name;
            write_file(path, read_file(runs[i].directory + "/failed_sets.txt"));
            u.paths.push_back(path);
        }
        return u;
    }();
    return u;
}

// A project root where assimilate kept the units `kept` and recorded the
// units `errors` as failed.
std::string make_project(const std::vector<size_t>& kept, const std::vector<size_t>& errors = {}) {
    const unit_files& u = real_units();
    const std::string root = make_scratch_directory("status-project");
    write_file(root + "/plan.txt", u.plan);
    for (size_t i : kept) {
        captured_run run = tool({"assimilate", "--root", root, u.paths[i]});
        if (run.status != 0) throw std::runtime_error("assimilate failed: " + describe(run));
    }
    for (size_t i : errors) {
        const std::vector<std::string>& w = u.units[i];
        captured_run run = tool({"assimilate", "--root", root, "--error", "1",
                                 "quorvex_" + w[0] + "_" + w[1] + "_" + w[2] + "_" + w[3], std::to_string(100 + i)});
        if (run.status != 0) throw std::runtime_error("assimilate --error failed: " + describe(run));
    }
    return root;
}

std::vector<std::string> index_lines(const std::string& root) {
    std::vector<std::string> lines;
    for (const std::string& line : lines_of(read_file(root + "/results_index.txt")))
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    return lines;
}

void set_file_time(const std::string& path, time_t t) {
    timeval times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

std::string utc_minute(time_t t) {
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
    return text;
}

// The page's text with its tags taken out, for the numbers it shows.
std::string visible_text(const std::string& html) {
    std::string text = std::regex_replace(html, std::regex("<style>[^<]*</style>"), "");
    return std::regex_replace(text, std::regex("<[^>]*>"), " ");
}

TEST(Status, TheTableAgreesWithMerge) {
    const unit_files& u = real_units();
    ASSERT_EQ(u.units.size(), 5u);
    // Units 0, 1 and 3 kept, 2 failed, 4 still out.
    const std::string root = make_project({0, 1, 3}, {2});
    captured_run run = tool({"status", "--root", root, "--plan", root + "/plan.txt"});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.err, "");
    table_row row;
    ASSERT_TRUE(find_row(run.out, "11 5", row)) << run.out;
    EXPECT_EQ(row.planned, "5");
    EXPECT_EQ(row.assimilated, "3");
    EXPECT_EQ(row.failed, "1");
    EXPECT_EQ(row.out, "1");
    EXPECT_EQ(row.of, "210");
    // The kept units' own counts, which merge takes for the same files.
    uint64_t sets = 0, failing = 0;
    for (size_t i : {0, 1, 3}) {
        // One unit alone leaves gaps for merge; compare gives its counts.
        captured_run compared = tool({"compare", u.paths[i], u.paths[i]});
        std::smatch m;
        ASSERT_TRUE(std::regex_search(compared.out, m, std::regex("(\\d+) total, \\d+ passed, (\\d+) failed")))
            << compared.out;
        sets += std::stoull(m[1]);
        failing += std::stoull(m[2]);
    }
    EXPECT_EQ(row.sets_done, std::to_string(sets));
    EXPECT_EQ(row.failing, std::to_string(failing));
    EXPECT_EQ(row.done, std::to_string(sets * 1000 / 210 / 10) + "." + std::to_string(sets * 1000 / 210 % 10) + "%");

    // Every unit kept: the numbers are merge's answer for the family.
    for (size_t i : {2, 4}) ASSERT_EQ(tool({"assimilate", "--root", root, u.paths[i]}).status, 0);
    captured_run merged = tool({"merge", "11", "5", "--allow-same-answers", "--dir", root + "/results/11_5", "--plan",
                                root + "/plan.txt"});
    ASSERT_EQ(merged.status, 0) << describe(merged);
    run = tool({"status", "--root", root, "--plan", root + "/plan.txt"});
    ASSERT_EQ(run.status, 0) << describe(run);
    ASSERT_TRUE(find_row(run.out, "11 5", row)) << run.out;
    EXPECT_EQ(row.assimilated, merged_value(merged.out, "units"));
    EXPECT_EQ(row.sets_done, merged_value(merged.out, "sets"));
    EXPECT_EQ(row.failing, merged_value(merged.out, "failed"));
    EXPECT_EQ(row.failed, "0");  // failed once, kept since
    EXPECT_EQ(row.out, "0");
    EXPECT_EQ(row.done, "100.0%");
    EXPECT_EQ(row.bar, "[####################]");
    EXPECT_EQ(row.end, "done");

    // The page holds the same numbers.
    const std::string page = root + "/status.html";
    run = tool({"status", "--root", root, "--plan", root + "/plan.txt", "--html", page});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.out, "");
    const std::string text = visible_text(read_file(page));
    EXPECT_NE(text.find(merged_value(merged.out, "sets") + " of 210 sets done (100.0%); " +
                        merged_value(merged.out, "failed") + " failing sets found; 5 units assimilated, 0 failed, "
                                                             "0 still out of 5 planned"),
              std::string::npos)
        << text;
}

TEST(Status, TheExpectedEndFollowsTheRecentRate) {
    // Three units of 50 sets kept 100 s apart, rebuilt from the files' times:
    // 100 sets in 200 s, so the 60 left take 120 s after the last.
    const std::string root = make_project({0, 1, 2});
    const time_t t0 = 1800000000;
    for (int i = 0; i < 3; ++i) set_file_time(root + "/results/11_5/" + std::to_string(50 * i) + ".txt", t0 + 100 * i);
    captured_run run = tool({"status", "--root", root, "--rebuild-index", "--plan", root + "/plan.txt"});
    ASSERT_EQ(run.status, 0) << describe(run);
    table_row row;
    ASSERT_TRUE(find_row(run.out, "11 5", row)) << run.out;
    EXPECT_EQ(row.end, utc_minute(t0 + 320)) << run.out;
    // One time for all: no rate.
    for (int i = 0; i < 3; ++i) set_file_time(root + "/results/11_5/" + std::to_string(50 * i) + ".txt", t0);
    run = tool({"status", "--root", root, "--rebuild-index"});
    ASSERT_TRUE(find_row(run.out, "11 5", row)) << run.out;
    EXPECT_EQ(row.end, "-");
    EXPECT_EQ(row.planned, "-");
    EXPECT_EQ(row.out, "-");
}

TEST(Status, TheIndexGetsOneLinePerUnitOnce) {
    const unit_files& u = real_units();
    const std::string root = make_project({0, 1});
    ASSERT_EQ(index_lines(root).size(), 2u);
    // Again, and a replica of the same answer with other bytes (a resumed
    // run's second evaluation line): nothing added.
    ASSERT_EQ(tool({"assimilate", "--root", root, u.paths[0]}).status, 0);
    std::string text = read_file(u.paths[1]);
    const size_t evaluation = text.find("performing");
    text.insert(evaluation, text.substr(evaluation, text.find('\n', evaluation) + 1 - evaluation));
    const std::string replica = make_scratch_directory("status-replica") + "/" +
                                u.paths[1].substr(u.paths[1].find_last_of('/') + 1);
    write_file(replica, text);
    ASSERT_EQ(tool({"assimilate", "--root", root, replica}).status, 0);
    std::vector<std::string> lines = index_lines(root);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("11 5 0 50 ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("11 5 50 50 ", 0), 0u) << lines[1];

    // A line cut by a crash is cut off before the next unit's line.
    write_file(root + "/results_index.txt", read_file(root + "/results_index.txt") + "11 5 100 5");
    ASSERT_EQ(tool({"assimilate", "--root", root, u.paths[2]}).status, 0);
    lines = index_lines(root);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].rfind("11 5 100 50 ", 0), 0u) << lines[2];

    // The kept unit whose line a crash kept from the index gets it on the
    // assimilator's next try.
    const std::string whole = read_file(root + "/results_index.txt");
    write_file(root + "/results_index.txt", whole.substr(0, whole.rfind("11 5 100 ")));
    ASSERT_EQ(index_lines(root).size(), 2u);
    ASSERT_EQ(tool({"assimilate", "--root", root, u.paths[2]}).status, 0);
    ASSERT_EQ(index_lines(root).size(), 3u);

    // Rebuilt from the files: the same lines but for the times.
    const std::vector<std::string> kept = index_lines(root);
    ASSERT_EQ(tool({"status", "--root", root, "--rebuild-index"}).status, 0);
    const std::vector<std::string> rebuilt = index_lines(root);
    ASSERT_EQ(rebuilt.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(rebuilt[i].substr(0, rebuilt[i].find_last_of(' ')), kept[i].substr(0, kept[i].find_last_of(' ')));
}

// Each bad input is named on one line; the page is still made from what is
// sound, and the status is 0 while anything could be read.
TEST(Status, BadInputIsNamedAndTheRestShown) {
    struct bad_case {
        std::string what;
        std::function<void(const std::string& root)> spoil;
        bool rebuild;
        std::string line;         // a regular expression for the named line
        std::string assimilated;  // the row's assimilated units afterwards
    };
    const std::vector<bad_case> cases = {
        {"a unit file that does not parse",
         [](const std::string& r) { write_file(r + "/results/11_5/50.txt", "max_set_value: 11, subset_size: 5\n"); },
         true, "results/11_5/50\\.txt: .*report", "2"},
        {"a unit file of another family",
         [](const std::string& r) { write_file(r + "/results/11_5/50.txt", read_file(real_units().paths[0]).replace(15, 2, "12")); },
         true, "results/11_5/50\\.txt: holds the family 12 5, not 11 5", "2"},
        {"a unit outside its family",
         [](const std::string& r) {
             write_file(r + "/results_index.txt", read_file(r + "/results_index.txt") + "11 5 200 50 40 10 7 1800000000\n");
         },
         false, "results_index\\.txt: line 5: sets 200 to 249 lie outside the family 11 5", "3"},
        {"a unit overlapping another",
         [](const std::string& r) {
             write_file(r + "/results_index.txt", read_file(r + "/results_index.txt") + "11 5 120 50 40 10 7 1800000000\n");
             write_file(r + "/results/11_5/120.txt", "");
         },
         false, "unit 120 50 of 11 5 overlaps the kept unit 100 50; left out", "3"},
        {"an index line whose file is gone",
         [](const std::string& r) { unlink((r + "/results/11_5/100.txt").c_str()); }, false,
         "results_index\\.txt: line 4: .*results/11_5/100\\.txt is gone", "2"},
        {"an index line that does not parse",
         [](const std::string& r) { write_file(r + "/results_index.txt", read_file(r + "/results_index.txt") + "11 5 x\n"); },
         false, "results_index\\.txt: line 5 is not 'M N START COUNT PASSED FAILED CHECKSUM TIME'", "3"},
        {"an index line of no family",
         [](const std::string& r) { write_file(r + "/results_index.txt", read_file(r + "/results_index.txt") + "3 5 0 1 1 0 7 1800000000\n"); },
         false, "results_index\\.txt: line 5: no family 3 5", "3"},
        {"an index that is gone while units are kept",
         [](const std::string& r) { unlink((r + "/results_index.txt").c_str()); }, false,
         "results_index\\.txt: cannot be read \\(--rebuild-index makes it from the result files\\)", "0"},
        {"a plan that does not match the units kept",
         [](const std::string& r) { write_file(r + "/plan.txt", "11 5 0 40\n11 5 40 60\n11 5 100 110\n"); }, false,
         "unit 50 50 of 11 5 is kept but in no plan", "3"},
        {"a plan that does not cover its family",
         [](const std::string& r) { write_file(r + "/plan.txt", "11 5 0 50\n11 5 50 50\n11 5 100 50\n"); }, false,
         "the plans of 11 5: missing sets 150 to 209", "3"},
        {"a plan line that does not parse",
         [](const std::string& r) { write_file(r + "/plan.txt", real_units().plan + "11 5 nonsense\n"); }, false,
         "plan\\.txt line 6 is not 'M N START COUNT'", "3"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string root = make_project({0, 1, 2});
        c.spoil(root);
        const std::string page = root + "/status.html";
        std::vector<std::string> words = {"status", "--root", root, "--plan", root + "/plan.txt", "--html", page};
        if (c.rebuild) words.push_back("--rebuild-index");
        captured_run run = tool(words);
        EXPECT_EQ(run.status, 0) << describe(run);
        std::vector<std::string> err = lines_of(run.err);
        EXPECT_GE(err.size(), 1u) << describe(run);
        EXPECT_TRUE(std::regex_search(run.err, std::regex("(^|\n)quorvex-tool status: [^\n]*" + c.line + "[^\n]*\n")))
            << describe(run);
        const std::string text = visible_text(read_file(page));
        EXPECT_NE(text.find(c.assimilated + " units assimilated"), std::string::npos) << text;
    }
    // Nothing to read at all: status 1, and no page.
    const std::string empty = make_scratch_directory("status-empty");
    captured_run run = tool({"status", "--root", empty, "--html", empty + "/status.html"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("nothing could be read"), std::string::npos) << run.err;
    EXPECT_FALSE(file_exists(empty + "/status.html"));
    const captured_run help = tool({"status", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: quorvex-tool status --root DIR", 0), 0u) << help.out;
    EXPECT_EQ(tool({"status"}).status, 2);
    EXPECT_EQ(tool({"status", "--root", empty, "--bogus"}).status, 2);
}

// A project whose first unit is not kept yet has no index: its plans are
// shown, all still out, and nothing is named as a problem.
TEST(Status, BeforeTheFirstUnitIsKeptThePlansAreShownWithoutAProblem) {
    const std::string root = make_project({});
    ASSERT_FALSE(file_exists(root + "/results_index.txt"));
    captured_run run = tool({"status", "--root", root, "--plan", root + "/plan.txt"});
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.err, "");
    table_row row;
    ASSERT_TRUE(find_row(run.out, "11 5", row)) << run.out;
    EXPECT_EQ(row.planned, "5");
    EXPECT_EQ(row.assimilated, "0");
    EXPECT_EQ(row.out, "5");

    // Freshly deployed: the plans' folder is there but holds no batch yet.
    const std::string fresh = make_scratch_directory("status-fresh");
    ASSERT_EQ(mkdir((fresh + "/plans").c_str(), 0755), 0);
    const std::string page = fresh + "/status.html";
    run = tool({"status", "--root", fresh, "--plan", fresh + "/plans", "--html", page});
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(visible_text(read_file(page)).find("No family yet."), std::string::npos);
}

// Past 2000 units a family's chart has bands, and the table under it still
// holds every unit and every failing set.
TEST(Status, ManyUnitsAreDrawnInBands) {
    const std::string root = make_scratch_directory("status-bands");
    // 34 9: 10,000,000 of its 13,884,156 sets in 5000 units of 2000 (the last shorter).
    ASSERT_EQ(mkdir((root + "/results").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/results/34_9").c_str(), 0755), 0);
    std::string index = "# M N START COUNT PASSED FAILED CHECKSUM TIME\n";
    uint64_t failing = 0;
    for (uint64_t start = 0; start < 10000000; start += 2000) {
        const uint64_t failed = (start / 2000) % 7;
        failing += failed;
        index += "34 9 " + std::to_string(start) + " 2000 " + std::to_string(2000 - failed) + " " +
                 std::to_string(failed) + " 1 1800000000\n";
        write_file(root + "/results/34_9/" + std::to_string(start) + ".txt", "");
    }
    write_file(root + "/results_index.txt", index);
    const std::string page = root + "/status.html";
    captured_run run = tool({"status", "--root", root, "--html", page});
    ASSERT_EQ(run.status, 0) << describe(run);
    const std::string html = read_file(page);
    EXPECT_LT(html.size(), 200000u);
    std::regex row("<tr><td>(\\d+)(?: to (\\d+))?<td>(\\d+)<td>(\\d+)<td>(\\d+)<td>");
    uint64_t rows = 0, units = 0, sets = 0, failed = 0;
    for (auto i = std::sregex_iterator(html.begin(), html.end(), row); i != std::sregex_iterator(); ++i) {
        ++rows;
        units += std::stoull((*i)[3]);
        sets += std::stoull((*i)[4]);
        failed += std::stoull((*i)[5]);
    }
    EXPECT_GT(rows, 100u);
    EXPECT_LE(rows, 2000u);
    EXPECT_EQ(units, 5000u);
    EXPECT_EQ(sets, 10000000u);
    EXPECT_EQ(failed, failing);
    EXPECT_NE(html.find(std::to_string(rows) + " bands of units"), std::string::npos);
}

// Headless Chromium, as the project's visitors see the page: rendered with
// nothing fetched and nothing in the browser's console.
TEST(Status, ThePageRendersInChromiumWithoutErrors) {
    if (!file_exists("/usr/bin/chromium")) GTEST_SKIP() << "no /usr/bin/chromium (scripts/install-deps chromium)";
    if (emulation_slowdown() > 1) GTEST_SKIP() << "chromium runs natively; the native suite renders the page";
    const std::string root = make_project({0, 1, 3}, {2});
    const std::string page = root + "/status.html";
    // The old page, still open elsewhere, is replaced, not written over.
    write_file(page, "old page");
    ASSERT_EQ(link(page.c_str(), (root + "/old.html").c_str()), 0);
    captured_run run = tool({"status", "--root", root, "--plan", root + "/plan.txt", "--html", page});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(read_file(root + "/old.html"), "old page");
    const std::string html = read_file(page);
    for (const char* fetch : {"http:", "https:", "src=", "href=", "<script", "<link", "url(", "@import"})
        EXPECT_EQ(html.find(fetch), std::string::npos) << fetch;
    char real_root[PATH_MAX];
    ASSERT_NE(realpath(root.c_str(), real_root), nullptr);
    EXPECT_NE(html.find("from " + std::string(real_root) + "."), std::string::npos);

    const std::string profile = make_scratch_directory("status-chromium");
    const std::string shot = root + "/status.png";
    run = run_captured({"/usr/bin/timeout", "-k", "10", "300", "/usr/bin/chromium", "--headless", "--no-sandbox",
                        "--disable-gpu", "--user-data-dir=" + profile, "--window-size=1000,800",
                        "--enable-logging=stderr", "--v=0", "--screenshot=" + shot, "file://" + page},
                       root);
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.err.find(":CONSOLE"), std::string::npos) << run.err;
    const std::string png = read_file(shot);
    ASSERT_GT(png.size(), 1000u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // The DOM it built holds the numbers and the chart.
    run = run_captured({"/usr/bin/timeout", "-k", "10", "300", "/usr/bin/chromium", "--headless", "--no-sandbox",
                        "--disable-gpu", "--user-data-dir=" + profile, "--enable-logging=stderr", "--v=0",
                        "--dump-dom", "file://" + page},
                       root);
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.err.find(":CONSOLE"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("<svg"), std::string::npos);
    EXPECT_NE(run.out.find("3 units assimilated, 1 failed, 1 still out of 5 planned"), std::string::npos) << run.out;
}

}  // namespace
