// Result files for the parser's and the tool's tests: the real files of the
// fuzz corpus, and the texts a kill and a restart leave of them.
#pragma once

#include <string>

// The file NAME of fuzz/corpus/result_file/, read from the source tree;
// throws when it is missing or empty.
std::string corpus_file(const std::string& name);

// `text` with the first `from` replaced by `to`; throws when there is none.
std::string replaced(std::string text, const std::string& from, const std::string& to);

// A kill inside the report, after "<failed_subsets> 31 3", then a restart.
std::string partial_then_complete(const std::string& header, const std::string& evaluation,
                                  const std::string& report);
