#pragma once

// The command dispatcher: the program's twenty commands by exact name, their arguments decoded by
// key in declared order, inline bodies answered before it returns, task bodies answered when they
// finish. Every call it takes is answered exactly once.

#include "auth/browser_login.h"
#include "auth/token_store.h"
#include "common/result.h"
#include "shell/shell.h"
#include "system/desktop.h"

#include <functional>
#include <string>

namespace vx::app {

struct DispatcherOptions {
    // The system's URL launcher: hands the URL over and reports an error text on failure.
    std::function<Result<void, std::string>(const std::string&)> launch_url;
    // How `login` signs in (the system browser and credential store unless a test says otherwise).
    auth::BrowserLoginOptions login;
    // Where `logout` deletes the stored sign-in; the platform's credential store when null.
    auth::TokenStore* token_store = nullptr;
    // The kind of desktop the program runs in, read when a command asks.
    std::function<system::DesktopSession()> desktop_session = &system::desktop_session;
};

// The launcher of the platform.
DispatcherOptions default_dispatcher_options();

shell::CommandHook make_invoke_handler(const DispatcherOptions& options = default_dispatcher_options());

}  // namespace vx::app
