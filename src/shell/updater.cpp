#include "shell/updater.h"

#include "common/json.h"
#include "common/log.h"
#include "shell/app_core.h"
#include "shell/bridge.h"
#include "shell/resources.h"
#include "shell/update_fetch.h"
#include "shell/update_manifest.h"
#include "shell/update_signature.h"

#include <limits>
#include <mutex>
#include <optional>

namespace vx::shell {
namespace {

struct PendingUpdate {
    Release release;
};

class UpdaterFamily : public Plugin {
public:
    UpdaterFamily(config::UpdaterSettings settings, UpdaterOptions options)
        : m_settings(std::move(settings)), m_options(std::move(options)) {}

    std::string name() const override { return "updater"; }

    bool handle(PluginCall& call) override {
        const std::string& c = call.command;
        if (c != "check" && c != "download" && c != "install" && c != "download_and_install") return false;
        // Network and disk work stays off the main thread.
        auto args = call.args;
        auto app = call.app;
        auto window = call.window;
        auto responder = call.responder;
        auto started = app.spawn_task([this, c, args, app, window, responder] {
            // Nothing in an answer means the program is ending for an installer (see hold_until_exit).
            Result<std::optional<ordered_json>, std::string> result = fail(std::string("unknown updater command"));
            try {
                if (c == "check")
                    result = answer(check(app));
                else if (c == "download")
                    result = answer(download(app, window, args));
                else if (c == "install")
                    result = install(app, args);
                else
                    result = download_and_install(app, window, args);
            } catch (const std::exception& error) {
                result = fail(std::string("updater failed: ") + error.what());
            }
            if (!result) {
                log::debug("vistrel_app_lib", "updater call failed", {{"error", result.error()}});
                responder->reject(result.error());
            } else if (*result) {
                responder->resolve(**result);
            } else {
                hold_until_exit(app, responder);
            }
        });
        if (!started) responder->reject(started.error().message);
        return true;
    }

private:
    static Result<std::optional<ordered_json>, std::string> answer(Result<ordered_json, std::string> result) {
        if (!result) return fail(std::move(result.error()));
        return std::optional<ordered_json>(std::move(*result));
    }

    // The installer replaces the program's files, so the program ends (through the shell's normal
    // shutdown). The call is never answered: a success would have the page ask for a restart,
    // starting the old program beside the installer, and the responder's own error on being
    // dropped would show a failure. It is kept until the process ends.
    void hold_until_exit(const AppHandle& app, const std::shared_ptr<Responder>& responder) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_held.push_back(responder);
        }
        log::info("vistrel_app_lib", "update installer started; the program ends so that it can replace it");
        app.exit(0);
    }

    std::filesystem::path target(const AppHandle& app) const {
        return m_options.target.empty() ? app.core()->executable() : m_options.target;
    }

    static std::optional<std::uint32_t> rid_arg(const ordered_json& args, const char* key) {
        auto it = args.find(key);
        if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
        const std::uint64_t id = it->get<std::uint64_t>();
        if (id > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        return static_cast<std::uint32_t>(id);
    }

    // Each check replaces the pending update of the one before: the page keeps only the newest
    // handle and never closes the older ones itself.
    void forget_last_check(ResourceTable& table) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The page may have closed it already: either way it is gone.
        if (m_last_check) table.close(*m_last_check);
        m_last_check.reset();
    }

    void remember_check(std::uint32_t rid) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_last_check = rid;
    }

    void forget_update(ResourceTable& table, std::uint32_t rid) {
        table.close(rid);  // as above: one the page has closed meanwhile is gone as well
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_last_check == rid) m_last_check.reset();
    }

    Result<ordered_json, std::string> check(const AppHandle& app) {
        if (m_settings.endpoints.empty()) return fail(std::string("updater not configured: no endpoint"));
        const auto& current = app.context().config.version;
        auto table = app.state<ResourceTable>();
        forget_last_check(*table);
        std::string last_error;
        for (const auto& endpoint : m_settings.endpoints) {
            auto got = https_get(endpoint,
                                 HttpOptions{m_options.ca_file, m_options.max_manifest_bytes, nullptr, nullptr});
            if (!got) {
                last_error = got.error();
                continue;
            }
            if (got->status == 204) return ordered_json(nullptr);
            if (got->status < 200 || got->status >= 300) {
                last_error = "update endpoint answered HTTP " + std::to_string(got->status);
                continue;
            }
            auto release = VX_TRY(parse_manifest(got->body, m_options.platform, current));
            if (!release) return ordered_json(nullptr);
            const std::uint32_t rid = table->add(std::make_shared<PendingUpdate>(PendingUpdate{*release}));
            remember_check(rid);
            ordered_json answer;
            answer["rid"] = rid;
            answer["currentVersion"] = app.context().config.version_text;
            answer["version"] = release->version;
            answer["date"] = release->pub_date ? ordered_json(*release->pub_date) : ordered_json(nullptr);
            answer["body"] = release->notes ? ordered_json(*release->notes) : ordered_json(nullptr);
            answer["rawJson"] = release->raw;
            return answer;
        }
        return fail(last_error);
    }

    Result<std::shared_ptr<std::string>, std::string> fetch(const AppHandle& app, const std::shared_ptr<Window>& window,
                                                            const ordered_json& args) {
        auto rid = rid_arg(args, "rid");
        auto update = rid ? app.state<ResourceTable>()->get<PendingUpdate>(*rid) : nullptr;
        if (!update) return fail(std::string("the update resource is not known"));
        std::unique_ptr<Channel> channel;
        if (auto it = args.find("onEvent"); it != args.end())
            if (auto id = parse_channel_ref(*it))
                channel = std::make_unique<Channel>(app.core()->shared_from_this(), window, *id);
        HttpOptions http{m_options.ca_file, m_options.max_download_bytes, nullptr, nullptr};
        if (channel) {
            http.on_start = [&](std::optional<std::uint64_t> length) {
                channel->send({{"event", "Started"},
                               {"data", {{"contentLength", length ? ordered_json(*length) : ordered_json(nullptr)}}}});
            };
            http.on_chunk = [&](std::size_t n) {
                channel->send({{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
            };
        }
        auto got = https_get(update->release.url, http);
        if (!got) return fail(got.error());
        if (got->status < 200 || got->status >= 300)
            return fail("update download answered HTTP " + std::to_string(got->status));
        if (channel) {
            channel->send({{"event", "Finished"}});
            channel->end();
        }
        return std::make_shared<std::string>(std::move(got->body));
    }

    Result<HandOver, std::string> verify_and_install(const AppHandle& app, const PendingUpdate& update,
                                                     const std::string& bytes) {
        VX_TRY_VOID(verify_release(m_settings.pubkey, update.release, bytes, app.context().config.version));
        auto handed = VX_TRY(hand_over_update(target(app), bytes));
        if (handed == HandOver::Replaced)
            log::info("vistrel_app_lib", "update installed", {{"path", target(app).string()}});
        return handed;
    }

    // The page shows only that the update failed, so the way to update goes to the log as well.
    Result<void, std::string> installable(const AppHandle& app) const {
        auto checked = check_install_target(target(app));
        if (!checked) log::warn("vistrel_app_lib", "this copy cannot update itself", {{"error", checked.error()}});
        return checked;
    }

    static std::optional<ordered_json> answer_after(HandOver handed) {
        if (handed == HandOver::InstallerStarted) return std::nullopt;
        return ordered_json(nullptr);
    }

    Result<ordered_json, std::string> download(const AppHandle& app, const std::shared_ptr<Window>& window,
                                               const ordered_json& args) {
        auto bytes = VX_TRY(fetch(app, window, args));
        return ordered_json(app.state<ResourceTable>()->add(bytes));
    }

    Result<std::optional<ordered_json>, std::string> install(const AppHandle& app, const ordered_json& args) {
        auto table = app.state<ResourceTable>();
        auto update_rid = rid_arg(args, "updateRid");
        auto bytes_rid = rid_arg(args, "bytesRid");
        auto update = update_rid ? table->get<PendingUpdate>(*update_rid) : nullptr;
        auto bytes = bytes_rid ? table->get<std::string>(*bytes_rid) : nullptr;
        if (!update || !bytes) return fail(std::string("the update resource is not known"));
        VX_TRY_VOID(installable(app));
        return answer_after(VX_TRY(verify_and_install(app, *update, *bytes)));
    }

    Result<std::optional<ordered_json>, std::string> download_and_install(const AppHandle& app,
                                                                          const std::shared_ptr<Window>& window,
                                                                          const ordered_json& args) {
        auto table = app.state<ResourceTable>();
        auto rid = rid_arg(args, "rid");
        auto update = rid ? table->get<PendingUpdate>(*rid) : nullptr;
        if (!update) return fail(std::string("the update resource is not known"));
        // A copy that cannot update itself says so before the download.
        VX_TRY_VOID(installable(app));
        auto bytes = VX_TRY(fetch(app, window, args));
        auto handed = VX_TRY(verify_and_install(app, *update, *bytes));
        forget_update(*table, *rid);
        return answer_after(handed);
    }

    config::UpdaterSettings m_settings;
    UpdaterOptions m_options;
    std::mutex m_mutex;
    std::optional<std::uint32_t> m_last_check;
    std::vector<std::shared_ptr<Responder>> m_held;
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin(config::UpdaterSettings settings, UpdaterOptions options) {
    return std::make_unique<UpdaterFamily>(std::move(settings), std::move(options));
}

}  // namespace vx::shell
