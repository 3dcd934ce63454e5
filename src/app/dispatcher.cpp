#include "app/dispatcher.h"

#include "app/app_state.h"
#include "app/commands.h"
#include "common/json_fields.h"
#include "common/log.h"
#include "system/url_opener.h"

#include <fmt/format.h>

#include <array>
#include <memory>
#include <string_view>
#include <utility>

namespace vx::app {
namespace {

using shell::InvokeRequest;
using shell::Responder;

// What a JSON value is, in the words of the argument errors.
std::string describe(const ordered_json& v) {
    switch (v.type()) {
    case ordered_json::value_t::null: return "null";
    case ordered_json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case ordered_json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case ordered_json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case ordered_json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case ordered_json::value_t::string: return "string " + dump(v);
    case ordered_json::value_t::array: return "sequence";
    case ordered_json::value_t::object: return "map";
    default: return "bytes";
    }
}

class Args {
public:
    Args(InvokeRequest& request) : m_request(request) {}

    Result<std::shared_ptr<AppState>, std::string> state() const {
        auto state = m_request.app.state<AppState>();
        if (!state) return fail(invalid("state", "the application state is not registered"));
        return state;
    }

    Result<std::string, std::string> text(const char* key) const {
        VX_TRY(json_payload(key));
        return string_field(m_request.args, key).map_error([&](const FieldError& e) {
            return field_text(e, "a string");
        });
    }

    Result<double, std::string> number(const char* key) const {
        VX_TRY(json_payload(key));
        return number_field(m_request.args, key).map_error([&](const FieldError& e) { return field_text(e, "f64"); });
    }

private:
    Result<bool, std::string> json_payload(const char* key) const {
        if (m_request.bytes_payload)
            return fail(invalid(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes "
                                                 "payload",
                                                 m_request.command, key)));
        return true;
    }
    std::string field_text(const FieldError& error, const char* expected) const {
        const std::string& key = error.field;
        if (error.problem == FieldError::Problem::Missing)
            return invalid(key, fmt::format("command {} missing required key {}", m_request.command, key));
        return invalid(key, "invalid type: " + describe(*m_request.args.find(key)) + ", expected " + expected);
    }
    std::string invalid(std::string_view key, const std::string& inner) const {
        return fmt::format("invalid args `{}` for command `{}`: {}", key, m_request.command, inner);
    }
    InvokeRequest& m_request;
};

// What resolve and reject answer is not read in this file: each call here is a responder's one
// answer, and false would mean it had one already (a reject after a resolve that threw part way),
// which the page keeps.
void answer(Responder& responder, Result<ordered_json, std::string> result) {
    if (result)
        responder.resolve(*result);
    else
        responder.reject(std::move(result.error()));
}

using Body = std::function<Result<ordered_json, std::string>(InvokeRequest&, const Args&)>;
// A body that writes its answer's JSON text itself, on the thread it runs on: an answer that grows
// with the store is neither built as a JSON value nor written out on the UI thread.
using TextBody = std::function<Result<shell::JsonText, std::string>(InvokeRequest&, const Args&)>;

struct Command {
    std::string_view name;
    enum class Runs { Inline, Task, Blocking } runs;
    Body body;
    TextBody text_body = nullptr;
};

// A blocking recording body: the state looked up through the application handle, and a body
// that ends abnormally answered as the task's failure. A recorder lock held at that moment stays
// poisoned.
Body recording_task(const char* failure_prefix, std::function<CommandResult(AppState&, const Args&)> body) {
    return
        [failure_prefix, body = std::move(body)](InvokeRequest& r, const Args& a) -> Result<ordered_json, std::string> {
            try {
                auto state = r.app.state<AppState>();
                if (!state) return fail(std::string(failure_prefix) + "the application state is not registered");
                return body(*state, a);
            } catch (const std::exception& error) {
                return fail(std::string(failure_prefix) + error.what());
            } catch (...) {
                return fail(std::string(failure_prefix) + "unknown failure");
            }
        };
}

// An inline body over AppState.
Body with_state(std::function<CommandResult(AppState&, const Args&)> body) {
    return [body = std::move(body)](InvokeRequest&, const Args& a) -> Result<ordered_json, std::string> {
        auto state = VX_TRY(a.state());
        return body(*state, a);
    };
}

// The same for a body that answers JSON text.
TextBody text_with_state(std::function<Result<shell::JsonText, std::string>(AppState&, const Args&)> body) {
    return [body = std::move(body)](InvokeRequest&, const Args& a) -> Result<shell::JsonText, std::string> {
        auto state = VX_TRY(a.state());
        return body(*state, a);
    };
}

std::vector<Command> make_commands(const DispatcherOptions& options) {
    using R = Command::Runs;
    return {
        {"login", R::Task,
         [options](InvokeRequest& r, const Args& a) -> Result<ordered_json, std::string> {
             auto state = VX_TRY(a.state());
             return login_body(state, r.window, options.login);
         }},
        {"logout", R::Inline, with_state([options](AppState& s, const Args&) {
             return logout(s, options.token_store != nullptr ? *options.token_store : auth::TokenStore::system());
         })},
        {"app_info", R::Inline,
         [](InvokeRequest&, const Args&) -> Result<ordered_json, std::string> { return app_info(); }},
        // The launcher may wait seconds for xdg-open or the portal: never on the UI thread.
        {"open_url", R::Blocking,
         [options](InvokeRequest&, const Args& a) -> Result<ordered_json, std::string> {
             auto url = VX_TRY(a.text("url"));
             return open_url(options, url);
         }},
        {"get_theme", R::Inline, with_state([](AppState& s, const Args&) { return get_theme(s); })},
        {"set_theme", R::Inline, with_state([](AppState& s, const Args& a) -> CommandResult {
             auto theme = VX_TRY(a.text("theme"));
             return set_theme(s, theme);
         })},
        {"auth_status", R::Inline, with_state([](AppState& s, const Args&) { return auth_status(s); })},
        {"close_window", R::Inline,
         [](InvokeRequest& r, const Args&) -> Result<ordered_json, std::string> { return close_window(*r.window); }},
        // The store commands run on the blocking pool: their time grows with the store and with
        // another connection's write lock (up to its 5 s busy time-out), and the window must go on
        // painting meanwhile.
        {"list_sessions", R::Blocking, nullptr,
         text_with_state([](AppState& s, const Args&) { return list_sessions(s); })},
        {"upload_status", R::Blocking, with_state([](AppState& s, const Args&) { return upload_status(s); })},
        {"resize_window", R::Inline,
         [](InvokeRequest& r, const Args& a) -> Result<ordered_json, std::string> {
             double width = VX_TRY(a.number("width"));
             double height = VX_TRY(a.number("height"));
             return resize_window(*r.window, width, height);
         }},
        {"stop_recording", R::Blocking,
         recording_task("recording stop task failed: ",
                        [](AppState& s, const Args&) { return stop_recording_body(s); })},
        {"submit_session", R::Blocking,
         with_state([](AppState& s, const Args&) { return submit_recorded_session(s); })},
        {"start_recording", R::Blocking,
         recording_task("recording start task failed: ",
                        [options](AppState& s, const Args& a) -> CommandResult {
                            auto name = VX_TRY(a.text("name"));
                            // X11 capture on a Wayland desktop would record a black screen and no one's input.
                            if (on_wayland(options))
                                return fail(std::string("Could not start recording: ") + kWaylandSession);
                            return start_recording_blocking(s, name);
                        })},
        {"discard_session", R::Blocking, with_state([](AppState& s, const Args&) { return discard_session(s); })},
        {"recording_state", R::Inline, with_state([](AppState& s, const Args&) { return recording_state(s); })},
        {"recording_notice", R::Inline, with_state([](AppState& s, const Args&) { return recording_notice(s); })},
        {"permission_status", R::Inline,
         [options](InvokeRequest&, const Args&) -> Result<ordered_json, std::string> {
             return permission_status(options);
         }},
        {"request_permission", R::Inline,
         [options](InvokeRequest&, const Args& a) -> Result<ordered_json, std::string> {
             auto kind = VX_TRY(a.text("kind"));
             return request_permission(options, kind);
         }},
        {"retry_failed_uploads", R::Blocking, with_state([](AppState& s, const Args& a) -> CommandResult {
             auto id = VX_TRY(a.text("sessionId"));
             return retry_failed_uploads(s, id);
         })},
        {"open_permission_settings", R::Blocking,
         [options](InvokeRequest&, const Args& a) -> Result<ordered_json, std::string> {
             auto kind = VX_TRY(a.text("kind"));
             return open_permission_settings(options, kind);
         }},
    };
}

// Runs a body and answers, whatever the body does.
void run_body(const Command& command, InvokeRequest& request, Responder& responder) {
    try {
        Args args(request);
        if (command.text_body) {
            auto text = command.text_body(request, args);
            if (text)
                responder.resolve(*text);
            else
                responder.reject(std::move(text.error()));
        } else {
            answer(responder, command.body(request, args));
        }
    } catch (const std::exception& error) {
        responder.reject(fmt::format("command {} failed: {}", request.command, error.what()));
    } catch (...) {
        responder.reject(fmt::format("command {} failed", request.command));
    }
}

}  // namespace

DispatcherOptions default_dispatcher_options() {
    DispatcherOptions options;
    options.launch_url = [](const std::string& url) -> Result<void, std::string> {
        auto opened = system::open_url(url);
        if (!opened) return fail(opened.error().message);
        return {};
    };
    return options;
}

shell::CommandHook make_invoke_handler(const DispatcherOptions& options) {
    auto commands = std::make_shared<const std::vector<Command>>(make_commands(options));
    return [commands](InvokeRequest& request, const std::shared_ptr<Responder>& responder) -> bool {
        const Command* found = nullptr;
        for (const auto& c : *commands) {
            if (c.name.size() == request.command.size() && c.name == request.command) {
                found = &c;
                break;
            }
        }
        if (found == nullptr) return false;
        if (found->runs == Command::Runs::Inline) {
            run_body(*found, request, *responder);
            return true;
        }
        auto task = [found, request, responder, commands]() mutable { run_body(*found, request, *responder); };
        auto started = found->runs == Command::Runs::Task
                           ? request.app.spawn_task(task)
                           : request.app.blocking_pool().submit(task).map_error(
                                 [](const SpawnError& e) { return shell::ShellError{e.message}; });
        if (!started)
            responder->reject(
                fmt::format("command {} could not be started: {}", request.command, started.error().message));
        return true;
    };
}

}  // namespace vx::app
