/*
 * Either open function puts a descriptor in new_file, which the caller then passes by value to the
 * write, sync and close calls. A failed write or sync leaves it open, so closing stays with the
 * caller.
 */
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

void* aligned_allocate(size_t alignment, size_t bytes) {
    void* memory = nullptr;
    if (posix_memalign(&memory, alignment, bytes) != 0) return nullptr;
    return memory;
}

void aligned_release(void* memory) { std::free(memory); }

bool create_new_file(const std::string& path, new_file* file) {
    ::unlink(path.c_str());
    // O_EXCL with O_NOFOLLOW: a link put at the name after the unlink makes
    // the open fail instead of being followed.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    file->handle = fd;
    return true;
}

bool open_existing_file(const std::string& path, new_file* file) {
    // Read-only is enough for a flush: fsync accepts such a descriptor, while write_new_file would
    // fail on it.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    file->handle = fd;
    return true;
}

bool write_new_file(new_file file, const char* data, size_t size) {
    while (size > 0) {
        ssize_t written = ::write(int(file.handle), data, size);
        if (written < 0) {
            // A signal came before any byte was written, so the same range is tried again.
            if (errno == EINTR) continue;
            return false;
        }
        // write may take only part: of 10 bytes with 4 taken, the next round sends the remaining
        // 6.
        data += written;
        size -= size_t(written);
    }
    return true;
}

bool sync_new_file(new_file file) { return ::fsync(int(file.handle)) == 0; }

bool close_new_file(new_file file) { return ::close(int(file.handle)) == 0; }

bool replace_file(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

void remove_file(const std::string& path) { ::unlink(path.c_str()); }

bool unopened_folder(const std::string&) { return false; }

void standard_error_writes_bare_line_feeds() {}
