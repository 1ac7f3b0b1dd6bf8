// The index of a project's kept results: one line per unit that assimilate
// keeps, in results_index.txt beside results/, so that status reads one
// small file instead of every result file. A line is
//
//   M N START COUNT PASSED FAILED CHECKSUM TIME
//
// TIME in seconds since 1970 (UTC), when the unit was kept (or its file's
// modification time when the index is rebuilt). Lines beginning with '#'
// are comments.
#pragma once

#include <cstdint>
#include <string>

struct index_entry {
    uint32_t m = 0, n = 0;
    uint64_t start = 0, count = 0, passed = 0, failed = 0;
    uint32_t checksum = 0;
    int64_t time = 0;
};

std::string index_path(const std::string& root);

// The line without its line feed.
std::string index_line(const index_entry& e);

// One line back; false with a reason when it is not eight numbers whose
// counts add up.
bool parse_index_line(const std::string& line, index_entry& e, std::string& error);

// Adds the unit's line unless a line for its family and start is there
// already, so that a second call for a unit adds nothing. A line cut short
// by a crash is cut off first: the unit it was for is assimilated again.
// The line is appended and synced; one line of an append is all or nothing
// for the assimilator, the index's only writer. False with a reason.
bool add_to_index(const std::string& root, const index_entry& e, std::string& error);

// The first line of an index, naming the fields.
extern const char* const index_heading;
