// The report lines of an uninterrupted run, computed in this process with the
// run's engine or the reference: no checkpoints are written, so a slice whose
// worker spends its time writing checkpoints costs here only its evaluation.
#pragma once

#include "sets/engine.h"

#include <cstdint>
#include <string>
#include <vector>

using batch_engine = batch_result (*)(uint32_t* set, uint32_t n, uint32_t m, uint64_t limit, uint32_t* checksum,
                                      failure_notes* notes);

// The report of the sliced run "M N start count" from its "<checksum>" line on,
// as last_report() takes it from the result file, judged by `engine`.
std::string uninterrupted_report(uint32_t m, uint32_t n, uint64_t start, uint64_t count,
                                 batch_engine engine = evaluate_batch);

// The same for a sliced unit given as the worker's four arguments.
std::string uninterrupted_report(const std::vector<std::string>& sliced_unit);

// The sliced unit with the same start and `count` sets: a slot interrupted on a
// long unit is restarted on it to end soon. The saved state at any iteration
// below `count` depends only on the start, so that run ends with the report of
// an uninterrupted run of the shorter slice.
std::vector<std::string> shortened_unit(const std::vector<std::string>& sliced_unit, uint64_t count);
