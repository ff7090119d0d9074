// The table of the sixteen commands the page can call.
#pragma once

#include <span>
#include <string_view>

#include "main/app_state.h"
#include "main/args.h"

namespace bw {

// A command's answer: its result as compact JSON, or the text that makes the
// page's call fail (an error sentence, or the refusal of an argument). Results
// carry names and pictures, so the text lives in wiping storage.
struct Answer {
  bool ok = false;
  SecretString text;
  // The page is started afresh once it has this answer (lock: nothing the page
  // held of the session outlives it).
  bool restart_page = false;
};

struct Command {
  std::string_view name;
  bool uses_state;  // every command but open_support
  // Keys pass through its frames (and those of the libraries it calls): the
  // worker's stack is overwritten once it has finished.
  bool handles_keys;
  // Reads the arguments (nothing else happens before the lock), then runs the
  // operation under the state's lock and writes the result outside it.
  Answer (*run)(AppState* state, ArgReader& args);
};

// Byte-for-byte lookup; nothing for an unknown name.
const Command* find_command(std::string_view name);
std::span<const Command> command_table();

// The support page handed to the system browser.
std::string_view support_url();

}  // namespace bw
