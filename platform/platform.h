// What the worker needs of the operating system beyond standard C++, in one
// place: one implementation for POSIX systems (Linux, Android), one for
// Windows. Nothing here knows BOINC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// `bytes` of memory aligned to `alignment` (a power of two, at least the
// size of a pointer), not initialised; null when it cannot be had. Released
// only by aligned_release.
void* aligned_allocate(size_t alignment, size_t bytes);
void aligned_release(void* memory);

// A file this process created, open for writing.
struct new_file {
    intptr_t handle = -1;
};

// Creates the file at `path` anew and opens it for writing. Whatever lay at
// the name (a stale file, a link) is never opened or written through: POSIX
// removes it first; Windows renames a file of its own over it. If something
// takes the name in between, or the name cannot be freed (a folder), creation
// fails and false comes back.
bool create_new_file(const std::string& path, new_file* file);
// All of `size` bytes, or false.
bool write_new_file(new_file file, const char* data, size_t size);
// The data written so far reaches the device before this returns true.
bool sync_new_file(new_file file);
bool close_new_file(new_file file);

// Opens the existing file at `path` for a flush to the device (POSIX never
// through a link; Windows needs write access to flush). False when it does
// not open.
bool open_existing_file(const std::string& path, new_file* file);

// Puts the file `from` in the place of `to` in one step: a reader finds the
// old file or the new one, never neither. False when the replacement did not
// happen (on Windows, for instance, while another program holds `to` open
// without sharing its deletion); `from` is then still there.
bool replace_file(const std::string& from, const std::string& to);
void remove_file(const std::string& path);
// True when `path`, which did not open as a file, is a folder. A folder
// opens as a file on POSIX (and reads as empty), so there this is false;
// Windows refuses to open one.
bool unopened_folder(const std::string& path);

// Standard error writes "\n" as it is (Windows' C runtime would otherwise
// write "\r\n"), so that what the program writes there is the same bytes on
// every system. Called once standard error has its final destination.
void standard_error_writes_bare_line_feeds();
