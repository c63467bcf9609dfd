/*
 * Parses a program's arguments: --help and --version answer on standard output and stop, anything
 * else is kept as an operand or refused with status 2.
 */
#include "setup/CommandLine.h"

#include <cstdio>
#include <string_view>

namespace cli {

namespace {

Parsed refuse(const Program &program, const char *why, std::string_view arg)
{
    // Prints, e.g., "prog: unknown option '-x'" and a hint to run --help. The %.*s form prints the
    // view without needing a terminator.
    std::fprintf(stderr, "%s: %s '%.*s'\nTry '%s --help'.\n", program.name, why, int(arg.size()), arg.data(), program.name);
    return {2, {}};
}

} // namespace

Parsed parse(const Program &program, int argc, const char *const *argv, std::size_t maxOperands)
{
    Parsed parsed;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (arg == "--help" || arg == "-h")) {
            std::fputs(program.help, stdout);
            return {0, {}};
        } else if (!optionsEnded && arg == "--version") {
            std::printf("%s %s\n", program.name, program.version);
            return {0, {}};
        } else if (!optionsEnded && arg.size() > 1 && arg.front() == '-') {
            return refuse(program, "unknown option", arg);
        } else if (parsed.operands.size() == maxOperands) {
            return refuse(program, "unexpected argument", arg);
        } else {
            parsed.operands.emplace_back(arg);
        }
    }
    return parsed;
}

} // namespace cli
