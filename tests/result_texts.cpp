/*
 * Builds test inputs for result files as strings: it loads a corpus text, splices a cut-off report
 * before a complete one, or swaps a substring.
 */
#include "result_texts.h"

#include "worker_process.h"

#include <stdexcept>

std::string corpus_file(const std::string& name) {
    std::string text = read_file(QUORVEX_RESULT_CORPUS "/" + name);
    if (text.empty()) throw std::runtime_error("no corpus file '" + name + "'");
    return text;
}

std::string partial_then_complete(const std::string& header, const std::string& evaluation,
                                  const std::string& report) {
    // The tag takes 16 characters, so the cut keeps four characters of the list after it.
    size_t cut = report.find("<failed_subsets>") + 20;
    return header + evaluation + report.substr(0, cut) + evaluation + report;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("no '" + from + "' in the text");
    return text.replace(at, from.size(), to);
}
