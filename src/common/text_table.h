#pragma once

// A fixed table of enum values and the texts they are stored or shown as, looked up both ways.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace vx {

template <class Enum, std::size_t N>
using TextTable = std::array<std::pair<Enum, std::string_view>, N>;

// The text of `value`; nothing for a value the table leaves out.
template <class Enum, std::size_t N>
constexpr std::optional<std::string_view> text_of(const TextTable<Enum, N>& table, Enum value) {
    for (const auto& [known, text] : table) {
        if (known == value) return text;
    }
    return std::nullopt;
}

// The value whose text is exactly `text` (case-sensitive); nothing for any other text.
template <class Enum, std::size_t N>
constexpr std::optional<Enum> value_of(const TextTable<Enum, N>& table, std::string_view text) {
    for (const auto& [value, known] : table) {
        if (known == text) return value;
    }
    return std::nullopt;
}

}  // namespace vx
