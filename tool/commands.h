// The subcommands of quorvex-tool. Each takes the arguments after its name
// and returns the exit status.
#pragma once

#include <string>
#include <vector>

int show_command(const std::vector<std::string>& arguments);
int plan_command(const std::vector<std::string>& arguments);
int merge_command(const std::vector<std::string>& arguments);
int compare_command(const std::vector<std::string>& arguments);
int check_command(const std::vector<std::string>& arguments);
int assimilate_command(const std::vector<std::string>& arguments);
int status_command(const std::vector<std::string>& arguments);
