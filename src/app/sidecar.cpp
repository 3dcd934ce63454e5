#include "app/sidecar.h"

#include "common/file_path.h"
#include "system/folders.h"

#include <system_error>

namespace vx::app {

namespace fs = std::filesystem;

fs::path resolve_sidecar_in(const std::optional<fs::path>& folder, const std::string& name) {
    if (!folder || folder->empty()) return name;
    std::error_code ec;
    fs::path exact = *folder / name;
    if (fs::is_regular_file(exact, ec)) return exact;

    fs::directory_iterator it(*folder, ec);
    if (ec) return name;
    const std::string prefix = name + "-";
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec) || type_ec) continue;
        const std::string entry = path_to_utf8(it->path().filename());
        if (entry == name || entry.rfind(prefix, 0) == 0) return it->path();
    }
    return name;
}

fs::path resolve_sidecar(const std::string& name) {
    auto dir = system::executable_dir();
    return resolve_sidecar_in(dir ? std::optional<fs::path>(*dir) : std::nullopt, name);
}

}  // namespace vx::app
