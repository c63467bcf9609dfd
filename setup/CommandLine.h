#pragma once
// The command line of a program whose only options are --help and --version: both answered alike by
// every program, anything else that looks like an option refused with exit status 2.
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct Program {
    const char *name;
    const char *version;
    const char *help; // usage line and description, ending in a newline
};

struct Parsed {
    std::optional<int> exitStatus; // set when the program should leave at once with this status
    std::vector<std::string> operands;
};

// Reads argv[1..]: --help or --version answered on standard output (status 0); an unknown option or more
// than maxOperands operands refused on standard error (status 2). "--" ends the options, so an operand
// may start with '-'.
Parsed parse(const Program &program, int argc, const char *const *argv, std::size_t maxOperands);

} // namespace cli
