// The app version that make-app-version lays out, run from a slot laid out
// as the client lays it out, and the plan class that asks for its glibc.
#include "client/boinc_client.h"
#include "deploy_kit.h"
#include "expected_report.h"
#include "worker_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The logical and physical names of version.xml, in its order.
std::vector<std::pair<std::string, std::string>> version_files(const std::string& xml) {
    std::vector<std::pair<std::string, std::string>> files;
    std::regex file("<file>\\s*<physical_name>([^<]+)</physical_name>\\s*<logical_name>([^<]+)</logical_name>");
    for (std::sregex_iterator at(xml.begin(), xml.end(), file), end; at != end; ++at)
        files.emplace_back((*at)[2], (*at)[1]);
    return files;
}

std::string platform_of_build() {
    const std::string machine = read_binary(QUORVEX_BINARY).substr(18, 2);  // e_machine, little-endian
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
        size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        std::string path = line.substr(slash);
        running = running || path == program;
        if (path.find("libboinc") != std::string::npos &&
            std::find(paths.begin(), paths.end(), path) == paths.end())
            paths.push_back(path);
    }
    return running ? paths : std::vector<std::string>();
}

// A worker linked -static (a QUORVEX_STATIC build): no program interpreter.
bool worker_is_static() {
    script_run headers = run_as_daemon(source_dir, {"/usr/bin/readelf", "-lW", QUORVEX_BINARY});
    return headers.status == 0 && headers.out.find("Requesting program interpreter") == std::string::npos;
}

std::string folder_of_build() {
    std::string build = QUORVEX_BINARY;
    return build.substr(0, build.find_last_of('/'));
}

std::vector<std::string> make_app_version(const std::vector<std::string>& words) {
    std::vector<std::string> command = {"/bin/bash", source_dir + "/scripts/make-app-version"};
    command.insert(command.end(), words.begin(), words.end());
    return command;
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string& folder) {
    script_run listed = run_as_daemon(folder, {"/bin/ls", "-A"});
    std::vector<std::string> names;
    std::istringstream lines(listed.out);
    for (std::string name; std::getline(lines, name);) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Deploy, TheAppVersionRunsFromASlotAsTheClientLaysItOut) {
    if (worker_is_static()) GTEST_SKIP() << "a static worker links no shared BOINC library to publish";
    const std::string project_root = make_scratch_directory("deploy-appversion");
    const std::string build = folder_of_build();
    script_run made = run_as_daemon(project_root, make_app_version({"--dynamic", "1.02", build}));
    ASSERT_EQ(made.status, 0) << describe(made);
    const std::string platform = platform_of_build();
    const std::string folder = "apps/quorvex/1.02/" + platform + "__glibc2_34";
    EXPECT_EQ(made.out, folder + "\n");
    const std::string xml = read_file(project_root + "/" + folder + "/version.xml");
    const auto files = version_files(xml);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"quorvex", "quorvex_1.02_" + platform},
        {"libboinc_api.so.7", "libboinc_api_7.20.5_" + platform + ".so.7"},
        {"libboinc.so.7", "libboinc_7.20.5_" + platform + ".so.7"}};
    ASSERT_EQ(files, expected) << xml;
    EXPECT_EQ(count_of(xml, "<copy_file/>"), 3u) << xml;
    EXPECT_EQ(count_of(xml, "<main_program/>"), 1u) << xml;
    EXPECT_LT(xml.find("<main_program/>"), xml.find("libboinc_api")) << "the main program is the worker";
    EXPECT_NE(xml.find("<api_version>7.20.5</api_version>"), std::string::npos) << xml;
    // Again: nothing changes; a changed file under a published name is refused.
    script_run again = run_as_daemon(project_root, make_app_version({"--dynamic", "1.02", build}));
    EXPECT_EQ(again.status, 0) << describe(again);
    write_file(project_root + "/" + folder + "/quorvex_1.02_" + platform, "changed");
    script_run changed = run_as_daemon(project_root, make_app_version({"--dynamic", "1.02", build}));
    EXPECT_EQ(changed.status, 1) << describe(changed);
    EXPECT_NE(changed.err.find("must not change"), std::string::npos) << describe(changed);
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
        copy_file(project_root + "/" + folder + "/" + physical, project_dir + "/" + physical, 0755);
        copy_file(project_dir + "/" + physical, slot + "/" + logical, 0755);
    }
    client_task task;
    task.slot = slot;
    task.arguments = {"10", "4", "30", "30"};
    task.program = slot + "/quorvex";
    task.environment = {"LD_LIBRARY_PATH=../../projects/127.0.0.1_quorvex:.:../.."};
    write_init_data(slot);
    start_task(task);
    std::vector<std::string> libraries;
    serve_task(task, [&](const client_task& t) {
        libraries = mapped_boinc_libraries(t.pid, task.program);
        return libraries.size() >= 2;
    }, 60);
    ASSERT_TRUE(serve_until_exit(task, 120));
    EXPECT_EQ(task.status, 0);
    EXPECT_TRUE(finish_called(slot));
    EXPECT_EQ(last_report(read_file(slot + "/failed_sets.txt")), uninterrupted_report(10, 4, 30, 30));
    // The worker's BOINC libraries are the slot's copies, none of this machine's.
    ASSERT_EQ(libraries.size(), 2u);
    for (const std::string& path : libraries)
        EXPECT_EQ(path.compare(0, slot.size() + 1, slot + "/"), 0) << path << " is not the slot's";
    // Nor does the executable carry a run path into this machine.
    script_run dynamic = run_as_daemon(slot, {"/usr/bin/readelf", "-d", "quorvex"});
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
    EXPECT_EQ(names_in(project_root + "/" + folder),
              (std::vector<std::string>{"quorvex_1.03_" + platform, "version.xml"}));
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
    copy_file(project_root + "/" + folder + "/quorvex_1.03_" + platform, slot + "/quorvex", 0755);
    client_task task;
    task.slot = slot;
    task.arguments = {"10", "4", "30", "30"};
    task.program = slot + "/quorvex";
    write_init_data(slot);
    start_task(task);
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

// The highest glibc 2.x whose symbol versions `file` asks for.
int highest_glibc_minor(const std::string& file) {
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
    std::vector<std::string> files = {QUORVEX_BINARY};
    std::istringstream cache(read_file(folder_of_build() + "/CMakeCache.txt"));
    for (std::string line; std::getline(cache, line);)
        for (const char* variable : {"BOINC_API_LIBRARY:FILEPATH=", "BOINC_LIBRARY:FILEPATH="})
            if (line.rfind(variable, 0) == 0) files.push_back(line.substr(std::strlen(variable)));
    ASSERT_EQ(files.size(), 3u);
    int minor = -1;
    for (const std::string& file : files) {
        char* resolved = realpath(file.c_str(), nullptr);
        ASSERT_NE(resolved, nullptr) << file;
        minor = std::max(minor, highest_glibc_minor(resolved));
        std::free(resolved);
    }
    ASSERT_GT(minor, 0);
    const std::string spec = "deploy/plan_class_spec.xml";
    EXPECT_EQ(xpath(spec, "string(/plan_classes/plan_class/min_libc_version)"), std::to_string(2 * 100 + minor));
    EXPECT_EQ(xpath(spec, "string(/plan_classes/plan_class/name)"), "glibc2_" + std::to_string(minor));
}

TEST(Deploy, MakeAppVersionRefusesOptionsItDoesNotKnowAndAndroidWithTheDynamicLayout) {
    const std::string project_root = make_scratch_directory("deploy-options");
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--dynamic", "--android", "1.04", folder_of_build()},
          std::vector<std::string>{"--static-pie", "1.04", folder_of_build()}, std::vector<std::string>{"--dynamic"}}) {
        script_run run = run_as_daemon(project_root, make_app_version(words));
        EXPECT_EQ(run.status, 2) << words[0] << ": " << describe(run);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << describe(run);
    }
    EXPECT_FALSE(file_exists(project_root + "/apps"));
}

}  // namespace
