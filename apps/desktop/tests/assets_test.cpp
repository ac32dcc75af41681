// The packaged asset table against the built front end it was packed from, and the embedded
// configuration built over it.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <strings.h>

#include "assets/packaged_assets.hpp"
#include "subsystems.hpp"

namespace kivo::desktop {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps every byte as it is on disk. A file that cannot be opened gives an empty
// string, not an error, so it shows up only later, as a mismatch with the packed bytes.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Builds the expected side of the comparison. A key is the path relative to the build folder, with
// forward slashes and one leading slash, so `<root>/assets/app.js` becomes "/assets/app.js". That
// has to be the table's own key form, because lookups do not normalise. A missing build folder
// makes the directory iterator throw.
std::map<std::string, std::string> dist_files() {
  std::map<std::string, std::string> out;
  const fs::path root = KIVO_WEB_DIST;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out["/" + fs::relative(e.path(), root).generic_string()] = read_file(e.path());
  return out;
}

// The 32 digest bytes become 44 base64 characters, the last one "=" padding. EVP_EncodeBlock adds
// a terminating NUL, so 45 of the 64 bytes are used and the conversion to std::string stops at the
// right place.
std::string sha256_base64(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, int(len));
  return reinterpret_cast<char*>(b64);
}

std::string lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold for bytes above 0x7F.
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(PackagedAssets, EveryFileOfTheBuildComesBackByteForByte) {
  const auto table = PackagedAssetTable::packaged();
  const auto files = dist_files();
  ASSERT_FALSE(files.empty());
  const auto entries = table.list_assets();
  // Equal counts, together with the lookup of each built file below, show that the table has no
  // entry left over from something that is not in the build.
  ASSERT_EQ(entries.size(), files.size());
  for (const auto& [key, bytes] : files) {
    auto got = table.find_asset(key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(*got, bytes) << key;
  }
  // Stored as brotli streams: the table holds no plain copy of a large file (WOFF2 fonts are brotli
  // streams already and do not shrink again).
  for (const auto& e : entries) {
    // Small files are exempt because a compressed stream need not be shorter than a tiny input.
    // `files.at` throws for an entry whose key is not a file of the build.
    if (files.at(std::string(e.key)).size() > 4096 && !std::string_view(e.key).ends_with(".woff2")) {
      EXPECT_LT(e.data.size(), files.at(std::string(e.key)).size());
    }
  }
  // The order is a plain comparison of the keys, so uppercase sorts before lowercase. The script
  // hashes use a different order, checked further down.
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.key < b.key; }));
}

TEST(PackagedAssets, KeysMatchExactly) {
  const auto table = PackagedAssetTable::packaged();
  ASSERT_TRUE(table.find_asset("/index.html"));
  // The page itself (its doctype, in whichever case the formatter writes it).
  const std::string head = std::string(table.find_asset("/index.html")->substr(0, 15));
  EXPECT_TRUE(::strncasecmp(head.c_str(), "<!DOCTYPE html>", 15) == 0) << head;
  // Each variant differs from "/index.html" by case, a missing or doubled slash, a dot segment or
  // a trailing slash. None may be folded into it, and neither "" nor "/" falls back to the index
  // page.
  for (const char* key :
       {"/INDEX.HTML", "/Index.html", "index.html", "//index.html", "/./index.html", "/index.html/", "", "/"})
    EXPECT_FALSE(table.find_asset(key)) << key;
}

TEST(PackagedAssets, ScriptHashesAreTheDigestsOfTheDecodedScripts) {
  const auto table = PackagedAssetTable::packaged();
  std::vector<std::string> scripts;
  for (const auto& e : table.list_assets())
    if (e.key.ends_with(".js")) scripts.emplace_back(e.key);
  ASSERT_FALSE(scripts.empty());
  // Takes what follows the last slash, in lowercase: "/assets/App.js" gives "app.js". A key
  // without a slash is used whole, since npos + 1 is 0.
  auto name = [](const std::string& k) { return lower(k.substr(k.rfind('/') + 1)); };
  // The hash list is expected in order of lowercase file name, with the folder ignored, not in the
  // table's key order. The comparison by index below relies on those names being distinct, as
  // std::sort gives equal names no fixed order.
  std::sort(scripts.begin(), scripts.end(), [&](auto& a, auto& b) { return name(a) < name(b); });

  const auto global = table.policy_hashes_for("/hud.html");
  ASSERT_EQ(global.size(), scripts.size());
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_EQ(global[i].kind, HashKind::script);
    // The digest is taken over the decoded script, because a browser hashes the text it runs and
    // not the brotli stream it was stored as. The single quotes are part of the policy syntax for
    // a hash source.
    EXPECT_EQ(global[i].text, "'sha256-" + sha256_base64(*table.find_asset(scripts[i])) + "'") << scripts[i];
    // 8 characters for the opening quote and "sha256-", 44 for the base64 digest and 1 for the
    // closing quote make 53.
    EXPECT_EQ(global[i].text.size(), 53u);
  }
  // Every page, and a key that is not a page, yields the same global list.
  for (const char* key : {"/index.html", "/recorder.html", "/nothing.html"}) {
    const auto h = table.policy_hashes_for(key);
    ASSERT_EQ(h.size(), global.size());
    for (std::size_t i = 0; i < h.size(); ++i) EXPECT_EQ(h[i].text, global[i].text);
  }
  const auto pages = table.page_keys();
  // Only the presence of these three is required; further pages in the build do not fail the test.
  for (const char* p : {"/index.html", "/hud.html", "/recorder.html"})
    EXPECT_NE(std::find(pages.begin(), pages.end(), p), pages.end()) << p;
}

TEST(PackagedAssets, DamagedStreamDecodesToNothing) {
  // No table object is kept here, yet the entries are read throughout the test, so their data must
  // not depend on the life of the table that listed them.
  const auto entries = PackagedAssetTable::packaged().list_assets();
  const auto& e = entries.front();
  // Guarantees that the stream cut by one byte below is still a non-empty input, so it is the
  // missing end that gets refused.
  ASSERT_GT(e.data.size(), 2u);
  EXPECT_TRUE(brotli_decode(e.data));
  EXPECT_FALSE(brotli_decode(e.data.first(e.data.size() - 1)));
  // A complete stream followed by one more byte is refused too: decoding succeeds only when the
  // end of the stream is also the end of the input.
  std::vector<std::uint8_t> extra(e.data.begin(), e.data.end());
  extra.push_back(0);
  EXPECT_FALSE(brotli_decode(extra));
  const std::uint8_t junk[] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(brotli_decode(junk));
}

TEST(EmbeddedConfiguration, PoliciesAreTheFixedTexts) {
  // Both policies are compared as whole strings, so a change to any directive, its order or its
  // spacing has to be made here as well.
  EXPECT_EQ(production_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: "
            "http://kivo-media.localhost kivo-media:; "
            "font-src 'self' data:; media-src 'self' http://kivo-media.localhost kivo-media:; "
            "connect-src 'self' ipc: http://ipc.localhost; worker-src 'self' blob:; frame-src 'none'; "
            "object-src 'none'; base-uri 'self'; form-action 'none'");
  // Compared with the production text, this one also allows inline and evaluated scripts, blob:
  // images, and HTTP and WebSocket connections to the local development server on port 1423.
  EXPECT_EQ(development_policy(),
            "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob: http://kivo-media.localhost kivo-media:; font-src 'self' data:; "
            "media-src 'self' http://kivo-media.localhost kivo-media:; "
            "connect-src 'self' ipc: http://ipc.localhost ws://localhost:1423 http://localhost:1423; "
            "worker-src 'self' blob:; frame-src 'none'; object-src 'none'; base-uri 'self'; form-action 'none'");
}

TEST(EmbeddedConfiguration, ServedPagePolicyCarriesTheScriptHashes) {
  const auto ctx = generate_context();
  const auto table = PackagedAssetTable::packaged();
  std::string hashes;
  // Each hash brings its own leading space, so the joined text can follow 'self' directly:
  // "script-src 'self' 'sha256-...' 'sha256-...'; style-src".
  for (const auto& h : table.policy_hashes_for("/index.html")) hashes += " " + std::string(h.text);
  const std::string policy = shell::page_policy(ctx, "/index.html");
  EXPECT_NE(policy.find("; script-src 'self'" + hashes + "; style-src"), std::string::npos) << policy;
  // Only script-src grows.
  EXPECT_EQ(policy.size(), production_policy().size() + hashes.size());
}

TEST(EmbeddedConfiguration, DeclaresOnlyTheHiddenFramelessMainWindow) {
  const auto ctx = generate_context();
  // This has to be an ASSERT, since the next line indexes the first window.
  ASSERT_EQ(ctx.windows.size(), 1u);
  const auto& m = ctx.windows[0];
  EXPECT_EQ(m.label, "main");
  EXPECT_EQ(m.title, "Kivo");
  EXPECT_EQ(m.url, "index.html");
  EXPECT_EQ(m.width, 1040);
  EXPECT_EQ(m.height, 680);
  EXPECT_EQ(m.min_width, 900);
  EXPECT_EQ(m.min_height, 600);
  EXPECT_FALSE(m.create);
  EXPECT_FALSE(m.visible);
  EXPECT_FALSE(m.decorations);
  EXPECT_TRUE(m.shadow);
  EXPECT_FALSE(m.transparent);
  EXPECT_FALSE(m.always_on_top);
  EXPECT_FALSE(m.skip_taskbar);
  EXPECT_FALSE(m.x.has_value());
  EXPECT_EQ(ctx.package.version, "0.1.0");
  // The parentheses around the SemVer value keep the preprocessor from splitting the macro's
  // arguments at the commas inside the braces.
  EXPECT_EQ(ctx.package.semver, (shell::SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(ctx.package.product_name, "Kivo");
  EXPECT_EQ(ctx.package.executable_name, "kivo-desktop");
  EXPECT_EQ(ctx.dev_url, "http://localhost:1423/");
  EXPECT_EQ(ctx.frontend_dist, "../dist");
  ASSERT_TRUE(ctx.default_window_icon);
  EXPECT_EQ(ctx.default_window_icon->rgba.size(), 1024u);
}

TEST(EmbeddedConfiguration, GrantsWindowOperationsToMainAndEventsToAll) {
  const auto ctx = generate_context();
  // Permission depends on group, operation and window label together. The main window may minimize
  // but not set its title or size, the other two may listen to events but not touch window
  // operations, and emitting is refused even to main. A label that is not known, "other", gets
  // nothing, not even listening.
  struct Case {
    const char* group;
    const char* op;
    const char* window;
    bool allowed;
  } cases[] = {
      {"event", "listen", "main", true},          {"event", "listen", "hud", true},
      {"event", "unlisten", "recorder", true},    {"window", "minimize", "main", true},
      {"window", "start_dragging", "main", true}, {"window", "close", "main", true},
      {"window", "minimize", "hud", false},       {"window", "close", "recorder", false},
      {"window", "set_title", "main", false},     {"window", "set_size", "main", false},
      {"window", "set_position", "main", false},  {"event", "emit", "main", false},
      {"event", "listen", "other", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::operation_allowed(ctx, c.group, c.op, c.window), c.allowed)
        << c.group << "." << c.op << " on " << c.window;
}

TEST(SemVer, ParsesOnlyWellFormedVersions) {
  EXPECT_EQ(shell::parse_semver("0.1.0"), (shell::SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(shell::parse_semver("1.2.3-rc.1+build.5"), (shell::SemVer{1, 2, 3, "rc.1", "build.5"}));
  // Exactly three numeric parts are required. A leading zero ("01.2.3") is refused, and so is a
  // "-" or "+" with nothing after it; in a valid version those two marks separate the parts and
  // are not kept in them.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+", "a.b.c", "1..3"})
    EXPECT_FALSE(shell::parse_semver(bad)) << bad;
}

}  // namespace
}  // namespace kivo::desktop
