// The command bridge on the WebKit side: the page's calls in, their answers and the shell's events out.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/secret.h"
#include "base/utf8.h"
#include "shell/bridge_script.h"
#include "shell/gtk_shell.h"
#include "shell/refusals.h"

namespace bw::shell {
namespace {

// A text behind a one-letter mark.
SecretString prefixed(std::string_view text, char mark) {
  SecretString out;
  out.reserve(text.size() + 1);
  out.push_back(mark);
  out.append(text);
  return out;
}

// The code point of the UTF-8 sequence at `s[i]` and its length; a byte that
// begins no well-formed sequence is U+FFFD, one byte long.
std::pair<char32_t, std::size_t> next_code_point(std::string_view s, std::size_t i) {
  const std::size_t n = utf8_sequence_length(s.substr(i));
  if (n == 0) return {0xFFFD, 1};
  static constexpr unsigned kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = static_cast<unsigned char>(s[i]) & kLeadBits[n];
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
  return {cp, n};
}

// A JSON text behind its mark, every character beyond ASCII written as its
// \u escape (two for one beyond the BMP). Outside strings JSON is ASCII, so
// only string contents change, and not in meaning. Sized first, so that no
// copy of the text is left behind by a growing buffer.
SecretString ascii_json(std::string_view text, char mark) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t size = 1;
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++size;
      ++i;
      continue;
    }
    auto [cp, n] = next_code_point(text, i);
    size += cp > 0xFFFF ? 12 : 6;
    i += n;
  }
  if (size == text.size() + 1) return prefixed(text, mark);
  SecretString out;
  out.reserve(size);
  out.push_back(mark);
  auto unit = [&](unsigned u) {
    char e[6] = {'\\', 'u', kHex[(u >> 12) & 15], kHex[(u >> 8) & 15], kHex[(u >> 4) & 15], kHex[u & 15]};
    out.append(std::string_view(e, 6));
  };
  std::size_t run = 0;  // start of the ASCII bytes not yet written
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    out.append(text.substr(run, i - run));
    auto [cp, n] = next_code_point(text, i);
    if (cp > 0xFFFF) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
    i += n;
    run = i;
  }
  out.append(text.substr(run));
  return out;
}

// A pending answer to one page call. The WebKit objects may only be touched on
// the main thread, so both the answer and the release go there.
class GtkReply final : public CommandReply {
 public:
  GtkReply(GtkShell* shell, WebKitScriptMessageReply* reply, JSCContext* ctx)
      : shell_(shell), reply_(webkit_script_message_reply_ref(reply)), ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}
  ~GtkReply() override {
    if (reply_ == nullptr) return;
    // Dropped without an answer: the page still gets a refusal.
    post(false, SecretString("no answer"));
  }
  void resolve(SecretString json_text) override { post(true, std::move(json_text)); }
  void reject(std::string message) override { post(false, SecretString(message)); }
  void restart_page_after() override { restart_ = true; }

 private:
  void post(bool ok, SecretString text) {
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    JSCContext* ctx = std::exchange(ctx_, nullptr);
    if (reply == nullptr) return;
    // The page's side tells a result from a failure by the first letter. A result
    // goes as ASCII, its other characters escaped: the script string is then one
    // byte a character, made and handed on far faster for a large listing than
    // one decoded from UTF-8 into two bytes a character. Written here, on the
    // worker, not on the main thread.
    SecretString marked = ok ? ascii_json(text.view(), 'o') : prefixed(text.view(), 'e');
    text.wipe();
    on_main_thread([shell = shell_, restart = restart_, reply, ctx, answer = std::move(marked)]() mutable {
      // The script value takes its own copy of the text (a text given by its
      // length is taken in one pass, far faster than one ending in a zero);
      // ours is wiped as soon as it has.
      GBytes* bytes = g_bytes_new_static(answer.data(), answer.size());
      GRef<JSCValue> value(jsc_value_new_string_from_bytes(ctx, bytes));
      g_bytes_unref(bytes);
      answer.wipe();
      webkit_script_message_reply_return_value(reply, value.get());
      webkit_script_message_reply_unref(reply);
      if (restart) shell->restart_page(ctx);
      g_object_unref(ctx);
    });
  }

  GtkShell* shell_;
  bool restart_ = false;
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
};

// Takes a text out of a JS value into wiping storage and wipes WebKit's copy.
// The whole text, NULs included: a name with a NUL in it is another name.
SecretString take_text(JSCValue* value) {
  SecretString out;
  if (GBytes* bytes = jsc_value_to_string_as_bytes(value)) {
    gsize n = 0;
    auto* data = static_cast<char*>(const_cast<void*>(g_bytes_get_data(bytes, &n)));
    if (data != nullptr) {
      out.assign(std::string_view(data, n));
      secure_wipe(data, n);
    }
    g_bytes_unref(bytes);
  }
  return out;
}

// The arguments of a call that carries the vault key: an array of the bytes of
// their JSON text, taken into wiping storage, each element overwritten in the
// script heap the message arrived in as soon as it is read. Nothing when the
// value is no such array.
std::optional<SecretString> take_byte_array(JSCValue* value) {
  constexpr gint32 kMaxBytes = 1 << 24;
  if (!jsc_value_is_array(value)) return std::nullopt;
  GRef<JSCValue> length(jsc_value_object_get_property(value, "length"));
  const gint32 n = jsc_value_to_int32(length.get());
  if (n < 0 || n > kMaxBytes) return std::nullopt;
  GRef<JSCValue> zero(jsc_value_new_number(jsc_value_get_context(value), 0));
  SecretString out;
  out.reserve(static_cast<std::size_t>(n));
  bool bytes = true;
  for (gint32 i = 0; i < n; ++i) {
    GRef<JSCValue> element(jsc_value_object_get_property_at_index(value, static_cast<guint>(i)));
    const gint32 b = jsc_value_is_number(element.get()) ? jsc_value_to_int32(element.get()) : -1;
    jsc_value_object_set_property_at_index(value, static_cast<guint>(i), zero.get());
    bytes = bytes && b >= 0 && b <= 255;
    if (bytes) out.push_back(static_cast<char>(b));
  }
  if (!bytes) return std::nullopt;
  return out;
}

}  // namespace

std::string json_text(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// The page's side of the bridge goes in before any of the page's own scripts;
// its calls come back through one message handler that answers each.
void GtkShell::connect_bridge() {
  content_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandlerName, nullptr);
  g_signal_connect(content_, "script-message-with-reply-received::burrowlock",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     static_cast<GtkShell*>(self)->on_message(message, reply);
                     return TRUE;
                   }),
                   this);
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
}

void GtkShell::on_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  JSCContext* ctx = jsc_value_get_context(message);
  auto answer = std::make_unique<GtkReply>(this, reply, ctx);
  if (!jsc_value_is_array(message)) {
    answer->reject("malformed command call");
    return;
  }
  GRef<JSCValue> name_value(jsc_value_object_get_property_at_index(message, 0));
  GRef<JSCValue> args_value(jsc_value_object_get_property_at_index(message, 1));
  std::optional<SecretString> args = jsc_value_is_string(args_value.get()) ? std::optional(take_text(args_value.get()))
                                                                          : take_byte_array(args_value.get());
  if (!jsc_value_is_string(name_value.get()) || !args) {
    answer->reject("malformed command call");
    return;
  }
  SecretString name_text = take_text(name_value.get());
  std::string name(name_text.view());
  CommandCall call{name, std::move(*args), std::move(answer)};
  if (!serving_ || exiting_) return;  // dropped: the page is going away

  if (name.starts_with("plugin:")) {
    const auto& granted = config_.permissions.commands;
    if (config_.permissions.window != config_.window.label ||
        std::find(granted.begin(), granted.end(), name) == granted.end()) {
      call.reply->reject(not_allowed_text(name, config_.window.label));
      return;
    }
    json args = json::parse(call.args.view(), nullptr, false);
    if (!args.is_object()) args = json::object();
    shell_command(name, args, std::move(call.reply));
    return;
  }
  if (!hooks_.on_command(call)) call.reply->reject(unknown_command_text(name));
}

void GtkShell::shell_command(const std::string& name, const json& args, std::unique_ptr<CommandReply> reply) {
  if (name == "plugin:dialog|open") return dialog_open(args, std::move(reply));
  if (name == "plugin:dialog|save") return dialog_save(args, std::move(reply));
  if (name == "plugin:dialog|message") return dialog_message(args, std::move(reply));
  if (name == "plugin:event|listen" || name == "plugin:event|unlisten") {
    auto it = args.find("event");
    if (it == args.end() || !it->is_string()) {
      reply->reject("invalid args `event` for command `" + name.substr(name.find('|') + 1) +
                    "`: command missing required key event");
      return;
    }
    if (name.ends_with("|listen")) {
      listened_.insert(it->get<std::string>());
    } else {
      listened_.erase(it->get<std::string>());
    }
    reply->resolve(SecretString("null"));
    return;
  }
  reply->reject(unknown_command_text(name));
}

void GtkShell::emit(const std::string& event, const json& payload) {
  if (view_ == nullptr || !listened_.contains(event)) return;
  std::string script = "window.__BURROWLOCK__.__emit(" + json_text(event) + "," + json_text(payload) + ")";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace bw::shell
