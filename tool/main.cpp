// quorvex-tool: looking at the worker's results and planning work units.
#include "tool/command_line.h"
#include "tool/commands.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

// Takes the first command-line word as the command's name and hands the remaining words to that
// command's function, whose return value becomes the process's exit status.
const char* const help_text =
    "usage: quorvex-tool COMMAND [ARGUMENTS]\n"
    "\n"
    "Looks at the results of the quorvex worker and plans its work units. It\n"
    "needs no BOINC client. Sets of the family M N are numbered from 0, as the\n"
    "worker numbers them.\n"
    "\n"
    "commands:\n"
    "  show M N INDEX...            the sets, their sums and their verdicts\n"
    "  show M N --from FILE         the same for the failing sets of a result file\n"
    "  plan M N --sets-per-unit K   work units that cover the family exactly\n"
    "  merge M N START=FILE...      check and combine the results of the units\n"
    "  compare FILE1 FILE2          whether two replicas of a unit agree\n"
    "  check FILE [FILE2]           a returned result against its unit, for a validator\n"
    "  assimilate --root DIR ...    keep a unit's canonical result, for an assimilator\n"
    "  status --root DIR ...        where each family stands, as a table or a web page\n"
    "\n"
    "'quorvex-tool COMMAND --help' describes each command.\n";

}  // namespace

int main(int argc, char** argv) {
    // Starts at argv[1], which leaves the program's own name out, so front() below is the command.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty()) {
        std::cerr << "quorvex-tool: needs a COMMAND (see quorvex-tool --help)" << std::endl;
        return exit_usage;
    }
    const std::string name = arguments.front();
    // The commands see only what follows their name: 'merge 5 3 --help' reaches merge_command as
    // '5', '3', '--help', and its own help is printed rather than this one.
    arguments.erase(arguments.begin());
    if (name == "--help" || name == "-h" || name == "help") {
        std::cout << help_text;
        return exit_success;
    }
    // Names must match exactly; abbreviations and other letter case fall through to the error at
    // the end. A new command needs a line here and one in help_text.
    if (name == "show") return show_command(arguments);
    if (name == "plan") return plan_command(arguments);
    if (name == "merge") return merge_command(arguments);
    if (name == "compare") return compare_command(arguments);
    if (name == "check") return check_command(arguments);
    if (name == "assimilate") return assimilate_command(arguments);
    if (name == "status") return status_command(arguments);
    // An unknown name counts as a bad argument, so it shares its status with a missing command.
    std::cerr << "quorvex-tool: unknown command '" << name << "' (see quorvex-tool --help)" << std::endl;
    return exit_usage;
}
