#include "driver/program.h"

#include <string>

namespace pelzo {

Program::Program(pc::Machine& machine) : machine_(machine) {}

// Temporary stand-in until the player's main sequence exists: it reports the command words
// it was given, so the runner's path handling can be seen at work.
void Program::main() {
  pc::Dos& dos = machine_.dos;
  dos.writeStdout("PELZO stand-in program\r\n");
  for (const std::string& word : dos.commandWords()) dos.writeStdout("word: " + word + "\r\n");
}

}  // namespace pelzo
