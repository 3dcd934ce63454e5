// The bridge's decoding of a page message: the bounded key scan and the call parser. Neither
// crashes on any text, the key scan reads a bounded prefix, and when both accept a text they
// agree on its key (no second "key" can stand in for the checked one).
#include "shell/bridge.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto key = vx::shell::leading_bridge_key(text);
    if (key && (key->size() > 64 || key->data() + key->size() > text.data() + 73)) __builtin_trap();
    auto call = vx::shell::parse_bridge_call(text);
    if (!call) return 0;
    if (key && call->key != *key) __builtin_trap();
    // What an accepted call's arguments go through on the way to a command and back.
    (void)vx::shell::delivery_script(call->callback, call->args);
    for (const auto& [name, value] : call->args.items()) (void)vx::shell::parse_channel_ref(value);
    return 0;
}
