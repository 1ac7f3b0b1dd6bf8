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

HANDLE create_exclusively(const std::string& path) {
    // CREATE_NEW fails on any name that exists; with
    // FILE_FLAG_OPEN_REPARSE_POINT a link put there counts as existing
    // instead of being followed. No sharing: nothing else opens the file
    // while it is written.
    return CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Frees `path` without opening, following or deleting what lies there: an
// empty file of our own is renamed over the name (a rename replaces a link
// itself, never its target), then deleted. Deleting the name at once would,
// under Wine, delete the file a POSIX link points to, as would renaming it
// away. The placeholder is marked to vanish when closed, so that a kill
// before the rename leaves nothing; Windows then deletes it at its new name,
// Wine leaves that to the DeleteFile.
bool free_name(const std::string& path) {
    const std::string placeholder = path + ".free";
    HANDLE handle = CreateFileA(placeholder.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_DELETE_ON_CLOSE,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool moved = MoveFileExA(placeholder.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    CloseHandle(handle);
    if (moved) DeleteFileA(path.c_str());
    return moved;
}

}  // namespace

bool create_new_file(const std::string& path, new_file* file) {
    HANDLE handle = create_exclusively(path);
    if (handle == INVALID_HANDLE_VALUE) {
        // A file left by a killed run, or a link. A folder stays, and the
        // create fails, as on POSIX.
        const DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
        if (!free_name(path)) return false;
        handle = create_exclusively(path);
        if (handle == INVALID_HANDLE_VALUE) return false;
    }
    file->handle = reinterpret_cast<intptr_t>(handle);
    return true;
}

bool open_existing_file(const std::string& path, new_file* file) {
    // Shared with every other opener, so that the flush never stands in the
    // way of a reader or of the next checkpoint's replacement.
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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

bool unopened_folder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void standard_error_writes_bare_line_feeds() {
    std::fflush(stderr);
    _setmode(_fileno(stderr), _O_BINARY);
}
