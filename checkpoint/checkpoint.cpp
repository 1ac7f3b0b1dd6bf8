#include "checkpoint/checkpoint.h"

#include "platform/platform.h"
#include "process/fatal.h"
#include "process/run_state.h"

#include <boinc/app_ipc.h>
#include <boinc/boinc_api.h>

#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>

std::string checkpoint_text(uint64_t iteration, uint64_t pass, uint64_t fail,
                            const std::vector<uint64_t>& failed_sets, uint32_t checksum) {
    std::string text;
    // Formed in 64 bits: on a 32-bit host the product can pass size_t.
    const uint64_t expected = 96 + uint64_t(failed_sets.size()) * 21;
    if (expected <= text.max_size()) text.reserve(size_t(expected));
    text += checkpoint_labels[0] + std::to_string(iteration) + "\n";
    text += checkpoint_labels[1] + std::to_string(pass) + "\n";
    text += checkpoint_labels[2] + std::to_string(fail) + "\n";
    text += checkpoint_labels[3] + std::to_string(checksum) + "\n";
    text += checkpoint_labels[4] + std::to_string(failed_sets.size()) + "\n";
    for (uint64_t index : failed_sets) {
        text += ' ';
        text += std::to_string(index);
    }
    text += '\n';
    return text;
}

bool write_checkpoint(const std::string& name, uint64_t iteration, uint64_t pass, uint64_t fail,
                      const std::vector<uint64_t>& failed_sets, uint32_t checksum, bool synced) {
    std::string path;
    if (boinc_resolve_filename_s(name.c_str(), path) != 0) {
        error_line("APP: error writing checkpoint (resolving checkpoint file name)");
        return false;
    }
    std::string temporary = path + ".tmp";
    // Anything else that writes into the slot may have left a file or a link
    // at the temporary name: writing through it would land in the link's
    // target or in a file shared with another name. Only a file this call
    // creates is written; if something takes the name between the two calls,
    // the create fails and the previous checkpoint stays.
    new_file file;
    if (!create_new_file(temporary, &file)) {
        error_line("APP: error writing checkpoint (opening checkpoint file)");
        return false;
    }
    std::string text;
    bool written;
    try {
        text = checkpoint_text(iteration, pass, fail, failed_sets, checksum);
        written = write_new_file(file, text.data(), text.size());
    } catch (const std::bad_alloc&) {
        written = false;
    } catch (const std::length_error&) {  // longer than a string can be here
        written = false;
    }
    // A synced checkpoint's data is on the device before the new name points
    // at it.
    if (synced) written = written && sync_new_file(file);
    written = close_new_file(file) && written;
    if (!written || !replace_file(temporary, path)) {
        remove_file(temporary);
        error_line("APP: error writing checkpoint (writing checkpoint file)");
        return false;
    }
    return true;
}

void sync_checkpoint(const std::string& name) {
    std::string path;
    if (boinc_resolve_filename_s(name.c_str(), path) != 0) {
        error_line("APP: error writing checkpoint (resolving checkpoint file name)");
        return;
    }
    new_file file;
    if (!open_existing_file(path, &file)) {
        error_line("APP: error writing checkpoint (opening checkpoint file)");
        return;
    }
    const bool synced = sync_new_file(file);
    if (!close_new_file(file) || !synced) error_line("APP: error writing checkpoint (writing checkpoint file)");
}

bool parse_checkpoint(std::istream& in, uint64_t& iteration, uint64_t& pass, uint64_t& fail,
                      std::vector<uint64_t>& failed_sets, uint32_t& checksum,
                      std::vector<std::string>& lines) {
    // Each key: a word, then the number, and only then the word is compared,
    // so a bad number shows up as the next key's error.
    auto key_matches = [&in](const char* key, auto& target) {
        std::string word;
        in >> word;
        in >> target;
        return word == key;
    };
    auto malformed = [&lines](const char* what) {
        lines.push_back(std::string("ERROR: malformed checkpoint! could not read '") + what + "'");
        return false;
    };
    if (!key_matches("iteration:", iteration)) return malformed("iteration");
    if (!key_matches("pass:", pass)) return malformed("pass");
    if (!key_matches("fail:", fail)) return malformed("fail");
    if (!key_matches("checksum:", checksum)) return malformed("checksum");
    lines.push_back("read checksum " + std::to_string(checksum) + " from checkpoint.");
    uint32_t count = 0;
    if (!key_matches("failed_sets:", count)) return malformed("failed_sets");
    // The list grows with what the file really holds, never with the count.
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t index = 0;
        in >> index;
        if (!failing_list_can_hold(failed_sets.size() + uint64_t(1))) throw std::bad_alloc();
        failed_sets.push_back(index);
        if (!in.good()) {
            lines.push_back("ERROR: malformed checkpoint! only read '" + std::to_string(i) + "' of '" +
                            std::to_string(count) + "' failed sets.");
            return false;
        }
    }
    return true;
}

bool read_checkpoint(const std::string& name, uint64_t& iteration, uint64_t& pass, uint64_t& fail,
                     std::vector<uint64_t>* failed_sets, uint32_t& checksum) {
    std::string path;
    if (boinc_resolve_filename_s(name.c_str(), path) != 0) return false;
    // Binary: the reader sees the bytes the writer wrote on every system.
    std::ifstream in(path, std::ios::binary);
    // A folder at the name opens on POSIX and reads as empty, a malformed
    // checkpoint; Windows does not open it. It reads as empty there too.
    std::istringstream folder;
    if (!in.is_open() && !unopened_folder(path)) return false;
    std::istream& source = in.is_open() ? static_cast<std::istream&>(in) : folder;
    std::vector<std::string> lines;
    bool ok;
    try {
        ok = parse_checkpoint(source, iteration, pass, fail, *failed_sets, checksum, lines);
    } catch (const std::bad_alloc&) {
        fatal_error("Error out of memory. Quitting.");
    } catch (const std::length_error&) {
        fatal_error("Error out of memory. Quitting.");
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!ok && i + 1 == lines.size()) fatal_error(lines[i]);
        error_line(lines[i]);
    }
    return true;
}
