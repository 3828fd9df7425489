// kovpdv: a point-of-sale terminal on the command line (see pdv/pdv_command.h).
#include <iostream>
#include <string_view>
#include <vector>

#include "pdv/pdv_command.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return pdv::ExecutaPdv(args, std::cout, std::cerr);
}
