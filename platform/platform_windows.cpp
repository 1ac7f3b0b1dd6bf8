#include "platform/platform.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <windows.h>

void* aligned_allocate(size_t alignment, size_t bytes) { return _aligned_malloc(bytes, alignment); }

void aligned_release(void* memory) { _aligned_free(memory); }

namespace {

HANDLE handle_of(new_file file) { return reinterpret_cast<HANDLE>(file.handle); }

}  // namespace

bool create_new_file(const std::string& path, new_file* file) {
    // DeleteFile removes a symbolic link itself, not its target. CREATE_NEW
    // fails on any name that exists, and with FILE_FLAG_OPEN_REPARSE_POINT a
    // link put there in between counts as existing instead of being
    // followed. No sharing: nothing else opens the file while it is written.
    DeleteFileA(path.c_str());
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    file->handle = reinterpret_cast<intptr_t>(handle);
    return true;
}

bool write_new_file(new_file file, const char* data, size_t size) {
    while (size > 0) {
        // WriteFile takes a 32-bit count.
        const DWORD chunk = size > (DWORD(1) << 30) ? (DWORD(1) << 30) : DWORD(size);
        DWORD written = 0;
        if (!WriteFile(handle_of(file), data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

bool sync_new_file(new_file file) { return FlushFileBuffers(handle_of(file)) != 0; }

bool close_new_file(new_file file) { return CloseHandle(handle_of(file)) != 0; }

bool replace_file(const std::string& from, const std::string& to) {
    // A plain rename onto an existing file fails on Windows unless asked to
    // replace it.
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void remove_file(const std::string& path) { DeleteFileA(path.c_str()); }

void standard_error_writes_bare_line_feeds() {
    std::fflush(stderr);
    _setmode(_fileno(stderr), _O_BINARY);
}
