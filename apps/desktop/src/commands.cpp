// The commands of the shell part, served on the main thread by the dispatcher the shell is given.
// The full dispatcher of every command comes with the command interface; these arms stay as they are.
#include <cstdlib>
#include <limits>

#include "kivo/core/hold_policy.hpp"
#include "kivo/core/retention.hpp"
#include "kivo/core/utf8.hpp"

#include "desktop.hpp"
#include "subsystems.hpp"

namespace kivo::desktop {

namespace {

std::string arg_error(std::string_view command, std::string_view key, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(why);
}

// Absent or null: the default; an integer 0..4294967295: its value; anything else: an error.
std::expected<std::uint32_t, std::string> opt_u32(std::string_view command, const nlohmann::ordered_json& args,
                                                  std::string_view key, std::uint32_t fallback) {
  if (!args.is_object() || !args.contains(key) || args.at(std::string(key)).is_null()) return fallback;
  const auto& v = args.at(std::string(key));
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0 &&
      v.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(v.get<std::int64_t>());
  return std::unexpected(arg_error(command, key, "expected an integer from 0 to 4294967295"));
}

std::expected<std::int64_t, std::string> req_i64(std::string_view command, const nlohmann::ordered_json& args,
                                                 std::string_view key) {
  if (!args.is_object() || !args.contains(key))
    return std::unexpected(
        arg_error(command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
  const auto& v = args.at(std::string(key));
  if (v.is_number_integer() &&
      !(v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())))
    return v.get<std::int64_t>();
  return std::unexpected(arg_error(command, key, "expected a 64-bit integer"));
}

std::expected<std::int32_t, std::string> req_i32(std::string_view command, const nlohmann::ordered_json& args,
                                                 std::string_view key) {
  auto v = req_i64(command, args, key);
  if (!v) return std::unexpected(v.error());
  if (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
    return std::unexpected(arg_error(command, key, "expected a 32-bit integer"));
  return static_cast<std::int32_t>(*v);
}

// Absent or null: none; a text: its value; anything else: an error.
std::expected<std::optional<std::string>, std::string> opt_text(std::string_view command,
                                                                const nlohmann::ordered_json& args,
                                                                std::string_view key) {
  if (!args.is_object() || !args.contains(key) || args.at(std::string(key)).is_null()) return std::nullopt;
  const auto& v = args.at(std::string(key));
  if (!v.is_string()) return std::unexpected(arg_error(command, key, "expected a text"));
  return v.get<std::string>();
}

std::expected<std::optional<std::uint64_t>, std::string> opt_u64(std::string_view command,
                                                                 const nlohmann::ordered_json& args,
                                                                 std::string_view key) {
  if (!args.is_object() || !args.contains(key) || args.at(std::string(key)).is_null()) return std::nullopt;
  const auto& v = args.at(std::string(key));
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::unexpected(arg_error(command, key, "expected an unsigned integer"));
}

shell::CommandReply reply(const CommandResult& r) {
  if (!r) return shell::CommandReply::failure(r.error());
  return shell::CommandReply::success(*r);
}

}  // namespace

nlohmann::ordered_json app_info(AppState& state) {
  std::lock_guard policy(state.hold_policy->mu);
  const DictationState dictation = state.hold_policy->value.state;
  std::lock_guard hook(state.hotkey.mu);
  const bool hotkey_installed = state.hotkey.value != nullptr;
  std::string display_name;
  if (const char* user = std::getenv("USERNAME"); user && is_valid_utf8(user))
    display_name = std::string(trim_unicode_space(user));
  nlohmann::ordered_json j;
  j["name"] = "Kivo";
  j["version"] = kVersion;
  j["state"] = dictation_state_name(dictation);
#ifdef NDEBUG
  j["debug"] = false;
#else
  j["debug"] = true;
#endif
  j["hotkey_installed"] = hotkey_installed;
  j["display_name"] = display_name;
  return j;
}

shell::CommandReply invoke_handler(const shell::AppHandle& app, std::string_view command,
                                   const nlohmann::ordered_json& args) {
  if (command == "quit") {
    quit_app(app, "app menu");
    return shell::CommandReply::success(nullptr);
  }
  AppState* state = app.try_state<AppState>();
  if (!state)
    return shell::CommandReply::failure("state not managed for field `state` on command `" + std::string(command) +
                                        "`");
  if (command == "app_info") return shell::CommandReply::success(app_info(*state));
#define KIVO_ARG(var, expr) \
  auto var = (expr);        \
  if (!var) return shell::CommandReply::failure(var.error())
  if (command == "list_notifications") {
    KIVO_ARG(limit, opt_u32(command, args, "limit", 50));
    return reply(list_notifications_command(*state, *limit));
  }
  if (command == "mark_notification_read") {
    KIVO_ARG(id, req_i64(command, args, "id"));
    KIVO_ARG(limit, opt_u32(command, args, "limit", 50));
    return reply(mark_notification_read_command(*state, *id, *limit));
  }
  if (command == "mark_all_notifications_read") {
    KIVO_ARG(limit, opt_u32(command, args, "limit", 50));
    return reply(mark_all_notifications_read_command(*state, *limit));
  }
  if (command == "prune_notifications") {
    KIVO_ARG(days, opt_u32(command, args, "days", 30));
    KIVO_ARG(limit, opt_u32(command, args, "limit", 50));
    return reply(prune_notifications_command(*state, *days, *limit));
  }
  if (command == "unread_notifications") return reply(unread_notifications_command(*state));
  if (command == "setup_items")
    return shell::CommandReply::success(nlohmann::ordered_json::parse(setup_items_json(gather_setup_state(*state))));
  if (command == "hide_meeting_badge" || command == "show_meeting_badge") {
    set_recording_badge_visible(app, command == "hide_meeting_badge");
    return shell::CommandReply::success(nullptr);
  }
  if (command == "nudge_meeting_badge") {
    KIVO_ARG(dx, req_i32(command, args, "dx"));
    KIVO_ARG(dy, req_i32(command, args, "dy"));
    if (auto r = nudge_meeting_badge(app, *dx, *dy); !r) return shell::CommandReply::failure(r.error());
    return shell::CommandReply::success(nullptr);
  }
  if (command == "start_mic_monitor") {
    KIVO_ARG(device, opt_text(command, args, "device"));
    auto id = dictation::spawn_mic_monitor(state->mic_monitor, app, *device);
    if (!id) return shell::CommandReply::failure(id.error());
    return shell::CommandReply::success(*id);
  }
  if (command == "stop_mic_monitor") {
    KIVO_ARG(id, opt_u64(command, args, "id"));
    dictation::signal_mic_monitor_stop(state->mic_monitor, *id);
    return shell::CommandReply::success(nullptr);
  }
#undef KIVO_ARG
  return shell::CommandReply::failure("command " + std::string(command) + " not found");
}

}  // namespace kivo::desktop
