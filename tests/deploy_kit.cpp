/*
 * Builds a scratch project tree, runs the kit's scripts in it with a bare environment, and hands
 * back their status and output for checking. make_project lays out the tree and upload adds result
 * files to it. run_as_daemon starts a command through the child-process helpers, and xpath uses it
 * in turn to query an XML file.
 */
#include "deploy_kit.h"

#include "child_process.h"
#include "worker_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

std::string read_binary(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A failed assertion returns from this function alone, so the caller carries on with the test
// marked as failed. An unreadable source reads as empty text, which is why emptiness is the check.
void copy_file(const std::string& from, const std::string& to, mode_t mode) {
    std::string text = read_binary(from);
    ASSERT_FALSE(text.empty()) << from;
    std::ofstream(to, std::ios::binary) << text;
    ASSERT_EQ(chmod(to.c_str(), mode), 0) << to;
}

script_run run_as_daemon(const std::string& directory, const std::vector<std::string>& words,
                         bool unprivileged) {
    std::vector<std::string> command;
    // Dropping the user works only from root; other users run the command as themselves. Clearing
    // the groups keeps root's supplementary groups from still granting access.
    if (unprivileged && geteuid() == 0)
        command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    for (const char* w : {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin"}) command.push_back(w);
    command.insert(command.end(), words.begin(), words.end());
    const std::string output = make_scratch_directory("deploy-output");
    const std::string out_path = output + "/out", err_path = output + "/err";
    child_setup setup;
    setup.directory = directory;
    setup.stdin_path = "/dev/null";
    setup.stdout_path = out_path;
    setup.stderr_path = err_path;
    setup.search_path = false;
    setup.directory_failure_status = 126;
    script_run run;
    // Output goes to files and not pipes, so a command that writes a lot cannot block while this
    // waits for it to end.
    run.status = wait_child(start_child(command, setup)).status;
    run.out = read_binary(out_path);
    run.err = read_binary(err_path);
    return run;
}

std::string describe(const script_run& run) {
    return "status " + std::to_string(run.status) + ", stdout '" + run.out + "', stderr '" + run.err + "'";
}

project make_project() {
    project p;
    p.root = make_scratch_directory("deploy-project");
    p.bin = p.root + "/bin";
    p.daemon_dir = p.root + "/validator";
    p.upload = p.root + "/upload";
    for (const std::string& d : {p.root, p.bin, p.daemon_dir, p.upload, p.upload + "/1a"}) {
        mkdir(d.c_str(), 0755);
        // The umask can cut the mode given to mkdir, but not the one given to chmod.
        chmod(d.c_str(), 0755);  // nobody must get through
    }
    for (const char* script : {"quorvex_check", "quorvex_compare", "quorvex_assimilate"})
        copy_file(source_dir + "/deploy/bin/" + script, p.bin + "/" + script, 0755);
    const std::vector<std::string> emulator = emulated_command({});
    if (emulator.empty()) {
        copy_file(QUORVEX_TOOL_BINARY, p.bin + "/quorvex-tool", 0755);
    } else {
        // A cross-built tool runs here only under its emulator.
        copy_file(QUORVEX_TOOL_BINARY, p.bin + "/quorvex-tool.real", 0755);
        std::string words;
        for (const std::string& w : emulator) words += w + " ";
        // The script finds the real tool beside itself through $0, so it works from whatever
        // folder a daemon runs in, and "$@" passes arguments with spaces intact.
        write_file(p.bin + "/quorvex-tool", "#!/bin/sh\nexec " + words + "\"$(dirname \"$0\")/quorvex-tool.real\" \"$@\"\n");
        chmod((p.bin + "/quorvex-tool").c_str(), 0755);
    }
    return p;
}

std::string upload(const project& p, const std::string& physical_name, const std::string& text) {
    const std::string path = p.upload + "/1a/" + physical_name;
    write_file(path, text);
    chmod(path.c_str(), 0644);
    return path;
}

size_t count_of(const std::string& text, const std::string& piece) {
    size_t n = 0;
    // Moving on by one character counts overlapping matches: "aa" occurs twice in "aaa".
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

std::string xpath(const std::string& file, const std::string& expression) {
    script_run run = run_as_daemon(source_dir, {"/usr/bin/xmllint", "--xpath", expression, file});
    // The failure text takes the place of the value, so a test that compares it shows why xmllint
    // failed.
    if (run.status != 0) return "(xmllint: " + describe(run) + ")";
    if (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
    return run.out;
}
