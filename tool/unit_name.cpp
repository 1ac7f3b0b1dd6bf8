/*
 * Turns a unit's four numbers into an underscore-separated name and back, and finds out whether a
 * file can be read to its end. Both parsers cut off the shared prefix, split the rest and read the
 * leading four fields through the same helper; they differ in the number of fields they demand.
 * Failures come back as a return value with a reason in error.
 */
#include "tool/unit_name.h"

#include "tool/command_line.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string prefix = "quorvex_";

// Empty fields are kept, so the result has one part more than there are separators: "10__4" gives
// "10", "" and "4". The parsers' exact field counts rely on this.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t begin = 0;
    for (;;) {
        size_t end = text.find(separator, begin);
        parts.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos) return parts;
        begin = end + 1;
    }
}

// The four numbers after the prefix; `parts` holds the fields after it.
bool unit_fields(const std::vector<std::string>& parts, unit_name& u) {
    // The size test must stay first, since it guards the indexing. On failure u may be partly
    // filled: "10_4_x_30" has already set m and n.
    return parts.size() >= 4 && parse_decimal32(parts[0], u.m) && parse_decimal32(parts[1], u.n) &&
           parse_decimal(parts[2], u.start) && parse_decimal(parts[3], u.count);
}

bool transient_errno(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EIO:
        case EMFILE:
        case ENFILE:
        case ENOMEM:
        case EAGAIN:
        case EINTR:
        case ESTALE:
        case ETIMEDOUT:
        case EBUSY:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string unit_wu_name(const unit_name& u) {
    return prefix + std::to_string(u.m) + "_" + std::to_string(u.n) + "_" + std::to_string(u.start) + "_" +
           std::to_string(u.count);
}

bool parse_wu_name(const std::string& name, unit_name& u, std::string& error) {
    if (name.compare(0, prefix.size(), prefix) == 0) {
        std::vector<std::string> parts = split(name.substr(prefix.size()), '_');
        if (parts.size() == 4 && unit_fields(parts, u)) return true;
    }
    error = "'" + name + "' is not a work unit name quorvex_M_N_START_COUNT";
    return false;
}

bool parse_output_file_name(const std::string& path, unit_name& u, std::string& error) {
    const std::string name = base_name(path);
    if (name.compare(0, prefix.size(), prefix) == 0) {
        std::vector<std::string> parts = split(name.substr(prefix.size()), '_');
        // These three are parsed only to check the form of the name; their values are dropped.
        uint64_t replica, random, file;
        if (parts.size() == 7 && unit_fields(parts, u) && parse_decimal(parts[4], replica) &&
            parts[5].size() > 1 && parts[5][0] == 'r' && parse_decimal(parts[5].substr(1), random) &&
            parse_decimal(parts[6], file))
            return true;
    }
    error = "the file name '" + name + "' is not that of a result of a unit quorvex_M_N_START_COUNT_<replica>_r<random>_<i>";
    return false;
}

std::string base_name(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

file_state probe_file(const std::string& path, std::string& error) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // errno is copied at once, because later library calls may overwrite it.
        const int e = errno;
        error = std::string("cannot be opened: ") + std::strerror(e);
        return transient_errno(e) ? file_state::unreadable : file_state::invalid;
    }
    struct stat about;
    if (fstat(fd, &about) != 0) {
        const int e = errno;
        ::close(fd);
        error = std::string("cannot be examined: ") + std::strerror(e);
        return transient_errno(e) ? file_state::unreadable : file_state::invalid;
    }
    // Checked before reading, since a device may supply data without end.
    if (!S_ISREG(about.st_mode)) {
        ::close(fd);
        error = S_ISDIR(about.st_mode) ? "is a directory, not a result file" : "is not a regular file";
        return file_state::invalid;
    }
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        // The bytes are discarded; reading on to the end brings out an error that lies deep in the
        // file. An empty file counts as readable.
        if (got > 0) continue;
        if (got == 0) break;
        if (errno == EINTR) continue;
        const int e = errno;
        ::close(fd);
        error = std::string("cannot be read: ") + std::strerror(e);
        return transient_errno(e) ? file_state::unreadable : file_state::invalid;
    }
    ::close(fd);
    return file_state::readable;
}
