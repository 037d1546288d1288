// ncsim's entry: options, --help (its texts are in sim_help.cpp), the role
// table, the first output line (the path korta is to open) and the final
// summary.
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>

#include "sim_internal.h"
#include "sim_line.h"

namespace {

struct role_entry {
    const char* help;
    sim_role_fn run;
};

// Built on first use, so that registrars in other files may run first.
std::map<std::string, role_entry>& roles()
{
    static std::map<std::string, role_entry> table;
    return table;
}

void usage()
{
    fprintf(stderr,
            "usage: ncsim [--role NAME] [--device PATH] [--speed BPS] [--format 8N2]\n"
            "             [--flow none|dc|dc93|rts] [--buffer N --high N --low N]\n"
            "             [--obey [--no-wait-dc1]] [--no-start-dc1] [--start-delay MS]\n"
            "             [--store FILE] [--trace] [--no-stdin] [role options]\n"
            "       ncsim --list-roles | --help [ROLE]\n");
}

int unknown_role(const std::string& name)
{
    fprintf(stderr, "ncsim: no role \"%s\"; the roles are:\n", name.c_str());
    sim_list_roles();
    return 64;
}

// --help: every option of the line and of every role; --help ROLE: that
// role's. Returns the exit code.
int help(const std::string& role)
{
    if (!role.empty() && roles().count(role) == 0)
        return unknown_role(role);
    if (role.empty())
        sim_print_line_help();
    else
        printf("usage: ncsim --role %s [line options: ncsim --help] [steps and options]\n",
               role.c_str());
    for (auto& r : roles())
        if (role.empty() || r.first == role)
            sim_print_role_help(r.first.c_str(), r.second.help);
    return 0;
}

// --key=value, or --key value when the next word is not an option.
bool parse(int argc, char** argv, sim_args* args)
{
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word.rfind("--", 0) != 0 || word.size() < 3) {
            fprintf(stderr, "ncsim: \"%s\" is not an option\n", argv[i]);
            return false;
        }
        size_t eq = word.find('=');
        if (eq != std::string::npos) {
            args->add(word.substr(2, eq - 2), word.substr(eq + 1));
        } else if (i + 1 < argc && strncmp(argv[i + 1], "--", 2) != 0) {
            args->add(word.substr(2), argv[i + 1]);
            ++i;
        } else {
            args->add(word.substr(2), "");
        }
    }
    return true;
}

}  // namespace

sim_role_registrar::sim_role_registrar(const char* name, const char* help, sim_role_fn run)
{
    roles()[name] = role_entry{help, run};
}

sim_role_fn sim_find_role(const std::string& name)
{
    auto it = roles().find(name);
    return it == roles().end() ? nullptr : it->second.run;
}

void sim_list_roles()
{
    for (auto& r : roles())
        fprintf(stderr, "%-16s %s\n", r.first.c_str(), r.second.help);
}

int main(int argc, char** argv)
{
    sim_args args;
    if (!parse(argc, argv, &args)) {
        usage();
        return 64;
    }
    if (args.has("help"))
        return help(args.get("help"));
    if (args.has("list-roles")) {
        sim_list_roles();
        return 0;
    }
    std::string role_name = args.get("role", "controller");
    sim_role_fn run = sim_find_role(role_name);
    if (run == nullptr)
        return unknown_role(role_name);
    std::string path = sim_open(args);
    if (path.empty())
        return 66;
    printf("%s\n", path.c_str());
    fflush(stdout);
    sim_line line;
    int code = run(line, args);
    sim_finish(code);
    return code;
}
