/*
 * Turns an entry into its index line and back, and appends a unit's line to the index on disk.
 * index_line and parse_index_line must agree on the order of the eight fields. add_to_index reads
 * the whole file, looks for the unit, cuts off an unfinished last line, then appends and syncs. A
 * line counts only once its line feed is there, and both the search and the cut rest on that.
 */
#include "tool/results_index.h"

#include "tool/atomic_file.h"
#include "tool/command_line.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

const char* const index_heading = "# M N START COUNT PASSED FAILED CHECKSUM TIME";

std::string index_path(const std::string& root) { return root + "/results_index.txt"; }

std::string index_line(const index_entry& e) {
    return std::to_string(e.m) + " " + std::to_string(e.n) + " " + std::to_string(e.start) + " " +
           std::to_string(e.count) + " " + std::to_string(e.passed) + " " + std::to_string(e.failed) + " " +
           std::to_string(e.checksum) + " " + std::to_string(e.time);
}

bool parse_index_line(const std::string& line, index_entry& e, std::string& error) {
    std::vector<std::string> words;
    size_t at = 0;
    // Stops at a ninth word, which is enough to refuse the line.
    while (at < line.size() && words.size() <= 8) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos) end = line.size();
        words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    // Read at 64 bits and checked before narrowing: a checksum of 4294967296 would otherwise be
    // cast to 0.
    uint64_t checksum = 0, time = 0;
    if (words.size() != 8 || !parse_decimal32(words[0], e.m) || !parse_decimal32(words[1], e.n) ||
        !parse_decimal(words[2], e.start) || !parse_decimal(words[3], e.count) ||
        !parse_decimal(words[4], e.passed) || !parse_decimal(words[5], e.failed) ||
        !parse_decimal(words[6], checksum) || checksum > UINT32_MAX || !parse_decimal(words[7], time) ||
        time > uint64_t(INT64_MAX)) {
        error = "is not 'M N START COUNT PASSED FAILED CHECKSUM TIME'";
        return false;
    }
    e.checksum = uint32_t(checksum);
    e.time = int64_t(time);
    // The sum can wrap: 2^64 - 1 passed and 2 failed add up to 1. The second test catches that,
    // since passed then exceeds count.
    if (e.passed + e.failed != e.count || e.passed > e.count) {
        error = "counts " + std::to_string(e.count) + " sets but " + std::to_string(e.passed) + " passed and " +
                std::to_string(e.failed) + " failed";
        return false;
    }
    return true;
}

bool add_to_index(const std::string& root, const index_entry& e, std::string& error) {
    const std::string path = index_path(root);
    std::string text;
    const bool existed = read_whole(path, text);
    // The last space ends the START field, so that "5 3 10 " does not match a line for start 100.
    const std::string key = std::to_string(e.m) + " " + std::to_string(e.n) + " " + std::to_string(e.start) + " ";
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) break;  // a cut line is no unit's
        if (text.compare(at, key.size(), key) == 0) return true;
        at = end + 1;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0664);
    bool ok = fd >= 0;
    // Without any line feed rfind gives npos, and npos + 1 is 0: the file is emptied, and the
    // heading is written again below.
    if (ok && !text.empty() && text.back() != '\n') ok = ::ftruncate(fd, off_t(text.rfind('\n') + 1)) == 0;
    std::string lines = (existed && !text.empty() && text.find('\n') != std::string::npos)
                            ? ""
                            : std::string(index_heading) + "\n";
    lines += index_line(e) + "\n";
    ok = ok && write_all(fd, lines) && ::fsync(fd) == 0;
    // Saved because close may change errno; the first failure is the one reported.
    int saved = errno;
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        error = path + ": cannot be written: " + std::strerror(saved);
        return false;
    }
    // fsync covers the file's contents, not its new name in the directory.
    if (!existed) sync_directory(root);
    return true;
}
