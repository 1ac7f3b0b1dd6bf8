/*
 * Reads files whole and replaces them by way of a temporary file in the same folder. A replacement
 * runs in a fixed order: write_all, fsync, close, rename, then sync_directory, so that the
 * contents are on disk before the name points at them. The functions share no state and tell of
 * failure by their return value.
 */
#include "tool/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

bool read_whole(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream out;
    // An empty file sets failbit on out, which is not tested: the text is then empty and the
    // result true.
    out << in.rdbuf();
    text = out.str();
    return !in.bad();
}

bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        // After a short write of 4 bytes out of 10, the next round writes 6 from offset 4.
        done += size_t(wrote);
    }
    return true;
}

bool sync_directory(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool write_atomically(const std::string& path, const std::string& text, std::string& error) {
    // The process id keeps two processes that write the same path off each other's temporary file.
    // It lies beside the target because rename cannot cross file systems.
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
    bool ok = fd >= 0 && write_all(fd, text) && ::fsync(fd) == 0;
    int saved = errno;
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        error = path + ": cannot be written: " + std::strerror(saved);
        return false;
    }
    const size_t slash = path.find_last_of('/');
    // "a.txt" gives ".", "/a.txt" gives "/", and "/x/a.txt" gives "/x".
    sync_directory(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
    return true;
}
