#include "app/setup.h"

#include "app/app_state.h"

#include <system_error>

namespace vx::app {

Result<void, std::string> setup(shell::AppHandle& app) {
    auto data_dir = app.app_data_dir();
    if (!data_dir) return fail(data_dir.error().message);
    std::error_code ec;
    std::filesystem::create_directories(*data_dir, ec);
    if (ec) return fail(ec.message());
    if (!std::filesystem::is_directory(*data_dir)) return fail(std::make_error_code(std::errc::not_a_directory).message());

    auto state = std::make_shared<AppState>();
    state->sessions_dir = *data_dir / "sessions";
    state->db_path = *data_dir / "vistrel.db";
    app.manage(state);
    return {};
}

}  // namespace vx::app
