// Files the tool keeps on a server: written whole beside their place and
// renamed over it, so that a reader (the web server, merge) sees the old
// file or the new one, never a part.
#pragma once

#include <string>

// The whole file; false when it cannot be opened or read.
bool read_whole(const std::string& path, std::string& text);

// Every byte of `text` to `fd`, across short writes and interruptions.
bool write_all(int fd, const std::string& text);

// fsync of a folder, so that a rename or a new name in it lasts.
bool sync_directory(const std::string& path);

// `text` becomes the file `path`: written beside it, synced, renamed over it.
// False with the reason in `error`; no temporary file is left behind.
bool write_atomically(const std::string& path, const std::string& text, std::string& error);
