/*
 * Turns a text, the foreground program and the settings into a plan for delivering it: the final
 * text, whether to paste or type, with which keys and at what pace. plan_injection draws this
 * together, taking exceptions for single programs from the fixed table kProfiles and the name for
 * the paste-key lookup from app_table_name. Nothing is sent here; the result is only a description
 * for the caller.
 */
#include "kivo/core/injection.hpp"

#include <array>

namespace kivo {

namespace {

constexpr std::string_view kNotepadQuirk =
    "Windows 11 Notepad is WinUI behind a classic `Notepad` window class, and               it cannot keep up with "
    "synthetic Unicode input: past roughly 35 characters               it stops reading new scan codes and repeats the "
    "last one. Measured — Kivo               sent 64 code units with 17 distinct characters and the document received  "
    "             64 characters ending in a run of 28 identical ones. Pacing does not fix               it; one "
    "character per call with a 15 ms gap failed the same way. Word,               Outlook and a plain Win32 EDIT "
    "control all accept the same typed input, so               this is Notepad and not the injector. Pasting into it "
    "works";
constexpr std::string_view kSlackQuirk =
    "Electron, and Enter posts the message — a two-line transcript would send the first line on its own";
constexpr std::string_view kDiscordQuirk = "Electron, same Enter-sends behaviour as Slack";
constexpr std::string_view kTeamsClassicQuirk =
    "the classic Teams client, same behaviour under a different executable name";
constexpr std::string_view kCodeQuirk = "Electron. Enter is a real newline here, so only the pacing applies";

constexpr TypingPace kElectronPace{50, std::chrono::milliseconds(5)};

const std::array<AppInjectionProfile, 6> kProfiles{{
    {"notepad.exe", kNotepadQuirk, std::nullopt, false, true},
    {"slack.exe", kSlackQuirk, kElectronPace, true, false},
    {"discord.exe", kDiscordQuirk, kElectronPace, true, false},
    {"ms-teams.exe", kDiscordQuirk, kElectronPace, true, false},
    {"teams.exe", kTeamsClassicQuirk, kElectronPace, true, false},
    {"code.exe", kCodeQuirk, kElectronPace, false, false},
}};

// Each maximal run of CR/LF between two other characters becomes one blank; runs at either end vanish.
std::string flatten_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending = false;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      pending = true;
      continue;
    }
    // The blank waits until another character follows, so "a\r\n\r\nb" gives "a b" and "\na\n"
    // gives just "a".
    if (pending && !out.empty()) out.push_back(' ');
    pending = false;
    out.push_back(c);
  }
  return out;
}

// Counts the bytes that do not continue a UTF-8 character: "é" is the two bytes C3 A9 and counts
// once.
std::size_t count_scalars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

std::span<const AppInjectionProfile> injection_profiles() { return kProfiles; }

// Names are compared byte for byte, so "Slack.exe" finds nothing while "slack.exe" does. The
// pointer leads into the static table and needs no freeing; null means no exception applies.
const AppInjectionProfile* find_injection_profile(std::string_view exe) {
  for (const auto& p : kProfiles)
    if (p.exe == exe) return &p;
  return nullptr;
}

// A known exe wins over a known class name. With neither known, the exe is returned as it is,
// which may be no name at all.
std::optional<std::string> app_table_name(const ForegroundApp& target) {
  if (target.exe && known_app_name(*target.exe)) return target.exe;
  if (target.class_name && known_app_name(*target.class_name)) return normalise_app_name(*target.class_name);
  return target.exe;
}

InjectionPlan plan_injection(std::string_view text, const ForegroundApp& target, const Settings& settings) {
  const AppInjectionProfile* profile = target.exe ? find_injection_profile(*target.exe) : nullptr;
  std::string_view trimmed = trim_unicode_space(text);
  InjectionPlan plan;
  plan.text = (profile && profile->flatten_newlines) ? flatten_newlines(trimmed) : std::string(trimmed);
  // The clipboard setting is asked first, then the profile, then the length. The length is that of
  // the trimmed and possibly flattened text: 200 characters are still typed, 201 are pasted.
  if (settings.injection == InjectionMode::clipboard)
    plan.paste = true;
  else if (profile && profile->force_paste)
    plan.paste = true;
  else
    plan.paste = count_scalars(plan.text) > 200;
  if (const auto name = app_table_name(target)) plan.paste_keys = paste_keys_of(*name);
  // A program with no key that pastes the clipboard is typed into whatever the rules above said.
  if (plan.paste_keys == PasteKeys::none) plan.paste = false;
  // Has to follow the check for missing paste keys, which can still turn pasting into typing.
  plan.stream = !plan.paste && settings.inject_on_pause && !target.ours;
  if (profile) {
    plan.pace = profile->pace;
    plan.quirk = profile->quirk;
  }
  plan.ours = target.ours;
  return plan;
}

}  // namespace kivo
