// quenfold-lsp: the language server for quenfold scripts, over standard
// input and output.
#include <cstring>
#include <string>
#include <unistd.h>

#include "lsp/server.h"
#include "quenfold/quenfold.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--version") {
      std::string line = std::string("quenfold-lsp ") + quenfold_version() + "\n";
      return write(1, line.data(), line.size()) < 0 ? 1 : 0;
    }
    if (arg == "--stdio") continue;  // what some clients add: standard streams are the only way
    std::string usage = "usage: quenfold-lsp [--stdio] [--version]\n";
    ssize_t ignored = write(2, usage.data(), usage.size());
    (void)ignored;
    return 2;
  }
  return quenfold::lsp::serve(0, 1);
}
