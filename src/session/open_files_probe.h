#pragma once

// For tests: which files this process holds open. One implementation per OS under
// platform/linux and platform/windows (files named *_probe_test.cpp, so they join only the tests).

#include <cstddef>
#include <filesystem>
#include <vector>

namespace vx::session::testing {

// One entry per descriptor (handle) of this process open on `path`: whether child processes are
// kept from inheriting it.
std::vector<bool> open_descriptors(const std::filesystem::path& path);

// How many descriptors (handles) of this process point into `folder`, deleted files included.
std::size_t descriptors_under(const std::filesystem::path& folder);

}  // namespace vx::session::testing
