#pragma once

// A compact description of one UI element: what a mouse press hit, and the items of an
// accessibility snapshot.

#include <optional>
#include <string>

namespace vx::capture {

// Screen pixels.
struct A11yBounds {
    double x = 0;  // left
    double y = 0;  // top
    double w = 0;
    double h = 0;

    bool operator==(const A11yBounds&) const = default;
};

struct A11yElement {
    std::string role = "unknown";  // control type as the accessibility API names it
    std::optional<std::string> name;
    std::optional<std::string> value;
    std::optional<A11yBounds> bounds;  // absent when unreadable or without area

    bool operator==(const A11yElement&) const = default;
};

}  // namespace vx::capture
