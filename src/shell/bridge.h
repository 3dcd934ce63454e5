#pragma once

// The command bridge between the page and the native side.
//
// Page side: the shell adds a script to every page load, before the page's own scripts, that
// defines one global object `window.__VX__`:
//   invoke(cmd, args = {}, options)  -> Promise: resolves with the answer, rejects with the error
//                                       value (for program commands a string: the error text)
//   invokeText(cmd, args = {})       -> the same, resolving with the answer's JSON text unparsed
//   addCallback(fn, once = false)    -> numeric callback id; a once callback is removed after its
//                                       first delivery
//   removeCallback(id)               -> later deliveries to that id are dropped
//   CHANNEL_MARKER                   -> "__CHANNEL__"; a channel travels in an argument object as
//                                       the text "__CHANNEL__:<callback id>"
//   The same script makes a primary-button press directly on an element carrying the attribute
//   `data-vx-drag-region` send "plugin:window|start_dragging" (a double press sends
//   "plugin:window|internal_toggle_maximize").
//
// Page -> native: invoke posts one JSON text to the script message handler "vx":
//   {"key": <per-run bridge key>, "cmd": <name>, "args": <object>, "callback": <id>, "error": <id>}
// where callback and error are two once callbacks that remove each other. A message whose key is
// not this run's key is dropped without any answer. The key is checked before anything else is
// read: the text must open with it exactly as the page's script writes it, {"key":"<key>", so a
// message from elsewhere costs a scan of its first few bytes. The rest is parsed under the JSON
// nesting limit and with unique keys, so no later "key" can stand in for the checked one.
//
// Native -> page: window.__VX__._deliver(id, 'json text') runs the callback registered under id
// with the value of that text, which travels as a string literal so that the page may take it
// unparsed (invokeText). An answer goes to "callback" with the command's JSON value, a failure to
// "error" with the error value. A channel receives {"index": i, "message": payload} for i = 0, 1, 2, ... and finally
// {"end": true, "index": n}, n being the number of messages; the page restores the order by index.
//
// Names: program commands are snake_case ("list_sessions"); shell commands are
// "plugin:<family>|<command>" and pass the allow list first ("Command {} not allowed by ACL").
// Unknown names answer "Command {} not found".

#include "common/json.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vx::shell {

class AppCore;
class Window;

inline constexpr const char* kChannelMarker = "__CHANNEL__";
inline constexpr const char* kMessageHandler = "vx";

// A random 128-bit key, made once per run, written as 32 hex digits.
class BridgeKey {
public:
    BridgeKey();
    explicit BridgeKey(std::string text) : m_text(std::move(text)) {}
    const std::string& text() const { return m_text; }
    bool matches(std::string_view candidate) const;

private:
    std::string m_text;
};

struct BridgeCall {
    std::string key;
    std::string cmd;
    ordered_json args = ordered_json::object();
    bool bytes_payload = false;
    std::uint64_t callback = 0;
    std::uint64_t error = 0;
};

// The value of the key that opens a message text, {"key":"<value>" with no blanks, the value
// plain text of at most 64 characters; nothing otherwise. Reads at most the first 73 bytes.
[[nodiscard]] std::optional<std::string_view> leading_bridge_key(std::string_view text);

// Nothing when the text is not a well-formed call (it then cannot be answered): not JSON, nested
// deeper than the JSON limit, an object naming a key twice, or a field missing.
[[nodiscard]] std::optional<BridgeCall> parse_bridge_call(std::string_view text);

// The script added to every page load, with the key filled in.
std::string page_bridge_script(const BridgeKey& key);

// The script that hands `payload` to callback `id` in the page.
std::string delivery_script(std::uint64_t id, const ordered_json& payload);
// The same for a payload already written as JSON text.
std::string delivery_script_of_text(std::uint64_t id, std::string_view json_text);

// The callback id of a channel reference ("__CHANNEL__:12"), or nothing.
std::optional<std::uint64_t> parse_channel_ref(const ordered_json& value);

// Native end of an ordered stream to the page: messages numbered from 0, then the end notice.
class Channel {
public:
    Channel(const std::shared_ptr<AppCore>& core, const std::shared_ptr<Window>& window, std::uint64_t id);
    ~Channel();
    void send(ordered_json message);
    // Sends the end notice; later sends are dropped. Runs from the destructor when not called.
    void end();
    std::uint64_t id() const { return m_id; }

private:
    std::weak_ptr<AppCore> m_core;
    std::weak_ptr<Window> m_window;
    std::uint64_t m_id;
    std::mutex m_mutex;
    std::uint64_t m_next = 0;
    bool m_ended = false;
};

}  // namespace vx::shell
