// zeprtl: the command-line tool for the server and its registry.
//
// Exit status: 0 success, 1 failure, 2 usage error (a command line that
// stops where a command is wanted among them: it lists the commands). Every
// subcommand but harvest and help takes --registry FILE, which points the
// registry (of the tool and of any server it loads) at FILE for this run; an
// empty FILE is a usage error, and so is one given to harvest or help.

#include "tools/commands.h"

int main(int argc, char** argv) { return RunZeprtl(argc, argv); }
