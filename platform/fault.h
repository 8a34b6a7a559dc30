#pragma once
#include <stdexcept>
#include <string>

namespace pc {

// Something the program did that a real PC would answer with a crash or a hang: a jump to an
// address where no routine is, a halt that nothing can ever wake. The runner reports it and
// stops the machine; it is never silent.
class EmulationFault : public std::runtime_error {
 public:
  explicit EmulationFault(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace pc
