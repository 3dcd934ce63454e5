#include "shell/bridge.h"

#include "shell/app_core.h"

#include <openssl/rand.h>

#include <charconv>
#include <cstdio>

namespace vx::shell {
namespace {

const char* kPageScript = R"JS((() => {
  if (window.__VX__) return;
  const KEY = "@KEY@";
  const callbacks = new Map();
  let nextId = 1;
  // Lone surrogates cannot travel as JSON text to the native side; send U+FFFD in their place.
  const clean = (k, v) => typeof v === 'string'
    ? v.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD') : v;
  // Every delivery is JSON text; `fn` takes the text itself.
  function register(fn, once) {
    const id = nextId++;
    callbacks.set(id, { fn, once });
    return id;
  }
  function addCallback(fn, once = false) { return register((text) => fn(JSON.parse(text)), once); }
  function removeCallback(id) { callbacks.delete(id); }
  function call(cmd, args, decode) {
    return new Promise((resolve, reject) => {
      let err = 0;
      const ok = register((text) => { removeCallback(err); resolve(decode(text)); }, true);
      err = register((text) => { removeCallback(ok); reject(JSON.parse(text)); }, true);
      const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      const msg = { key: KEY, cmd: String(cmd), args: bytes ? {} : (args ?? {}), callback: ok, error: err };
      if (bytes) msg.bytes = true;
      window.webkit.messageHandlers.vx.postMessage(JSON.stringify(msg, clean));
    });
  }
  function invoke(cmd, args = {}, options) { return call(cmd, args, JSON.parse); }
  // The answer's JSON text as it came, unparsed: a caller that often gets the same long answer
  // compares the text and parses only a new one.
  function invokeText(cmd, args = {}) { return call(cmd, args, (text) => text); }
  function _deliver(id, text) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(text);
  }
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute('data-vx-drag-region')) return;
    e.preventDefault();
    invoke(e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging').catch(() => {});
  }, true);
  Object.defineProperty(window, '__VX__', {
    value: Object.freeze({ invoke, invokeText, addCallback, removeCallback, _deliver, CHANNEL_MARKER: '__CHANNEL__' }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

std::optional<std::uint64_t> as_id(const ordered_json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

}  // namespace

BridgeKey::BridgeKey() {
    unsigned char raw[16];
    if (RAND_bytes(raw, sizeof raw) != 1) std::abort();  // no key means no safe bridge
    char hex[33];
    for (std::size_t i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", raw[i]);
    m_text.assign(hex, 32);
}

bool BridgeKey::matches(std::string_view candidate) const {
    if (candidate.size() != m_text.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < m_text.size(); ++i) diff |= static_cast<unsigned char>(candidate[i] ^ m_text[i]);
    return diff == 0;
}

std::optional<std::string_view> leading_bridge_key(std::string_view text) {
    constexpr std::string_view opening = R"({"key":")";
    constexpr std::size_t max_key = 64;
    if (text.substr(0, opening.size()) != opening) return std::nullopt;
    std::string_view rest = text.substr(opening.size(), max_key + 1);
    const auto close = rest.find('"');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view value = rest.substr(0, close);
    // An escape would make the raw text differ from the decoded key; the page never writes one.
    for (char c : value)
        if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    return value;
}

std::optional<BridgeCall> parse_bridge_call(std::string_view text) {
    auto parsed = parse_ordered_json_limited(text, kJsonMaxDepth, DuplicateKeys::Refuse);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto& j = *parsed;
    BridgeCall call;
    auto key = j.find("key");
    auto cmd = j.find("cmd");
    if (key == j.end() || !key->is_string() || cmd == j.end() || !cmd->is_string()) return std::nullopt;
    call.key = key->get<std::string>();
    call.cmd = cmd->get<std::string>();
    auto cb = j.find("callback");
    auto err = j.find("error");
    if (cb == j.end() || err == j.end()) return std::nullopt;
    auto cb_id = as_id(*cb);
    auto err_id = as_id(*err);
    if (!cb_id || !err_id) return std::nullopt;
    call.callback = *cb_id;
    call.error = *err_id;
    if (auto bytes = j.find("bytes"); bytes != j.end() && bytes->is_boolean() && bytes->get<bool>()) {
        call.bytes_payload = true;
    } else if (auto args = j.find("args"); args != j.end() && args->is_object()) {
        call.args = std::move(*args);
    }
    return call;
}

std::string page_bridge_script(const BridgeKey& key) {
    std::string script = kPageScript;
    script.replace(script.find("@KEY@"), 5, key.text());
    return script;
}

std::string delivery_script(std::uint64_t id, const ordered_json& payload) {
    return delivery_script_of_text(id, dump(payload));
}

std::string delivery_script_of_text(std::uint64_t id, std::string_view json_text) {
    constexpr std::string_view opening = "window.__VX__ && window.__VX__._deliver(";
    std::string script;
    script.reserve(opening.size() + 24 + json_text.size() + json_text.size() / 64 + 4);
    script += opening;
    script += std::to_string(id);
    script += ", '";
    // A single-quoted string: JSON text holds few quotes of that kind and fewer backslashes, so
    // the script is about as long as the text. Line breaks of the script grammar, U+2028 and
    // U+2029 among them, may not stand in a string literal.
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < json_text.size(); ++i) {
        const auto c = static_cast<unsigned char>(json_text[i]);
        const bool line_separator = c == 0xE2 && i + 2 < json_text.size() &&
                                    static_cast<unsigned char>(json_text[i + 1]) == 0x80 &&
                                    (static_cast<unsigned char>(json_text[i + 2]) == 0xA8 ||
                                     static_cast<unsigned char>(json_text[i + 2]) == 0xA9);
        if (c != '\\' && c != '\'' && c >= 0x20 && !line_separator) continue;
        script.append(json_text.substr(run, i - run));
        if (line_separator) {
            script += static_cast<unsigned char>(json_text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else if (c < 0x20) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            script.append(escaped, 4);
        } else {
            script += '\\';
            script += static_cast<char>(c);
        }
        run = i + 1;
    }
    script.append(json_text.substr(run));
    script += "');";
    return script;
}

std::optional<std::uint64_t> parse_channel_ref(const ordered_json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& s = value.get_ref<const std::string&>();
    std::string prefix = std::string(kChannelMarker) + ":";
    if (s.rfind(prefix, 0) != 0) return std::nullopt;
    std::uint64_t id = 0;
    const char* begin = s.data() + prefix.size();
    const char* end = s.data() + s.size();
    auto [ptr, ec] = std::from_chars(begin, end, id);
    if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
    return id;
}

Channel::Channel(const std::shared_ptr<AppCore>& core, const std::shared_ptr<Window>& window, std::uint64_t id)
    : m_core(core), m_window(window), m_id(id) {}

Channel::~Channel() { end(); }

void Channel::send(ordered_json message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ended) return;
    auto core = m_core.lock();
    auto window = m_window.lock();
    ordered_json envelope = {{"index", m_next++}, {"message", std::move(message)}};
    if (core && window) core->deliver(window, m_id, envelope);
}

void Channel::end() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ended) return;
    m_ended = true;
    auto core = m_core.lock();
    auto window = m_window.lock();
    if (core && window) core->deliver(window, m_id, ordered_json{{"end", true}, {"index", m_next}});
}

}  // namespace vx::shell
