// The desktop web-view shell as the application sees it: one window showing
// the embedded page, the page's command calls, and the run events. Nothing
// here names the toolkit; the other files of src/shell implement it with
// GTK 3 + WebKitGTK.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"

namespace bw::shell {

// One page asset: its path below the page's origin, its content type, its
// bytes as one brotli stream and their size once decompressed.
struct Asset {
  std::string_view path;
  std::string_view content_type;
  std::span<const std::uint8_t> brotli;
  std::size_t size = 0;
};

struct WindowConfig {
  std::string label;
  std::string page;  // the entry asset, relative to the origin
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::uint8_t background[4] = {0, 0, 0, 255};  // RGBA
};

// Shell commands granted to the page, and the one window they are granted to.
struct Permissions {
  std::string window;
  std::vector<std::string> commands;
};

struct ShellConfig {
  std::string product_name;
  std::string program_name;  // the executable's name, also the desktop's window class
  std::string version;
  std::string identifier;
  // The name under which the running copy answers on the session bus, so that
  // a second start can bring its window to the front; empty for none.
  std::string instance_id;
  WindowConfig window;
  std::string security_policy;
  Permissions permissions;
  // Where the web view keeps the page's own storage (its settings), and what
  // it can rebuild. WebKit creates both when the web view starts.
  std::string webview_data_dir;
  std::string webview_cache_dir;
  std::span<const Asset> assets;
  std::span<const std::uint8_t> window_icon_png;
};

// The one answer to one command call. Exactly one of the two is called, once,
// from any thread; the shell hands the answer to the page on its main thread.
// A result may carry names and pictures: the shell wipes its copy once the web
// view has taken the answer.
class CommandReply {
 public:
  virtual ~CommandReply() = default;
  virtual void resolve(SecretString json) = 0;   // the result, as JSON text
  virtual void reject(std::string message) = 0;  // the error text itself
  // Asked before the answer: once the page has the answer, the shell ends the
  // page's web process and loads the page afresh in a new one, so that what
  // the old one held (typed keys, pictures) goes back to the system with it.
  // The page's stored settings stay. A reply that reaches no page ignores it.
  virtual void restart_page_after() {}
};

struct CommandCall {
  std::string name;
  SecretString args;  // the JSON text of the argument object
  std::unique_ptr<CommandReply> reply;
};

// `page_lost`: the page has ended and is not loaded again, so nothing on screen
// can lock the vault any more; the application locks it now, and ends once the
// user has been told why.
enum class RunEvent { ready, exit_requested, page_lost, exit };

struct ShellHooks {
  // The start-up hook: runs once on the main thread after the window has
  // opened and before any command is served. A returned text is a set-up
  // failure, which ends the process.
  std::function<std::optional<std::string>()> setup;
  // Every call of the page that is not one of the shell's own. Returns whether
  // it took the call; it takes the reply out of a call it takes.
  std::function<bool(CommandCall&)> on_command;
  // Every run event, on the main thread. The exit event comes while the
  // window still exists.
  std::function<void(RunEvent)> on_run_event;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Runs the event loop until the application ends; returns the exit status.
  virtual int run() = 0;
};

// Sets the process's environment; the first thing main does, while the process
// has one thread. The variables WebKit and the C library read as they load
// are set by starting the program again in place with them, once (`argv` is
// main's); a start that fails goes on without them. What the helper processes
// and the programs opened for the user get is set here too, and outside a test
// build what would let another program drive or inspect the page is taken out.
void set_up_environment(char** argv);

// Builds the shell, or gives the reason it cannot be built (no display, ...).
std::unique_ptr<Shell> build_shell(ShellConfig config, ShellHooks hooks, std::string& error);

// Asks the running copy that answers as `instance_id` on the session bus to
// bring its window to the front. False when there is no session bus or no
// such copy; needs no display.
bool raise_running_copy(const std::string& instance_id);

}  // namespace bw::shell
