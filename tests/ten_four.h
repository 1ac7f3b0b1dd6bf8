// What the worker writes for the full run of 10 4: 84 sets, 29 pass, 55 fail.
#pragma once

#include <string>

// The echo and parameter lines on standard error.
inline const std::string echo_10_4 =
    "argv[1]:       10, argv[2]:     4\nmax_set_value: 10, subset_size: 4, starting_subset: 0, "
    "subsets_to_calculate: 84\n";

// The report, in the result file and again on standard error.
inline const std::string report_10_4 =
    "<checksum>1335514356</checksum>\n"
    "<uint32_max>4294967295</uint32_max>\n"
    "<failed_subsets> 17 20 21 22 23 24 25 26 27 31 35 37 40 41 42 43 44 45 46 47 48 49 50 51 53 54 55 56 57 "
    "58 59 60 61 62 63 64 65 66 67 68 69 70 71 72 73 74 75 76 77 78 79 80 81 82 83</failed_subsets>\n"
    "<extra_info>\n"
    "the expected total number of sets is: 84\n"
    "84 total sets, 29 sets passed, 55 sets failed, 0.345238 success rate.\n"
    "</extra_info>\n";
