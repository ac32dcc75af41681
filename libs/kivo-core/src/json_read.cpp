#include "kivo/core/json_read.hpp"

#include <cmath>
#include <unordered_set>

#include "kivo/core/utf8.hpp"

namespace kivo {

namespace {

using Sax = nlohmann::json_sax<nlohmann::json>;

// Passes nlohmann's events on to the builder, holding the bounds and the rule of one key per object
// as it goes; the first fault stops the parser and is kept.
class StrictReader final : public Sax {
 public:
  StrictReader(JsonEvents& out, const JsonLimits& limits) : out_(out), limits_(limits) {}

  std::string fault;

  bool null() override { return scalar() && (out_.null(), true); }
  bool boolean(bool b) override { return scalar() && (out_.boolean(b), true); }
  bool number_integer(number_integer_t n) override {
    if (!scalar()) return false;
    if (n < 0)
      out_.negative(n);
    else
      out_.unsigned_integer(std::uint64_t(n));
    return true;
  }
  bool number_unsigned(number_unsigned_t n) override { return scalar() && (out_.unsigned_integer(n), true); }
  bool number_float(number_float_t x, const string_t&) override {
    if (!scalar()) return false;
    if (!std::isfinite(x)) return stop("the text is not valid JSON: a number is too large for a double");
    out_.floating(x);
    return true;
  }
  bool string(string_t& s) override { return scalar() && (out_.string(std::move(s)), true); }
  bool binary(binary_t&) override { return stop("the text is not valid JSON: binary values are not JSON"); }

  bool start_object(std::size_t) override {
    if (!open()) return false;
    if (keys_.size() <= objects_)
      keys_.emplace_back();
    else
      keys_[objects_].clear();
    ++objects_;
    out_.begin_object();
    return true;
  }
  bool key(string_t& k) override {
    if (!keys_[objects_ - 1].insert(k).second) {
      std::string shown = k.size() > 64 ? k.substr(0, 64) + "..." : k;
      return stop("the JSON text gives the key \"" + to_valid_utf8(shown) + "\" more than once");
    }
    out_.key(std::move(k));
    return true;
  }
  bool end_object() override {
    --objects_;
    --depth_;
    out_.end_object();
    return true;
  }
  bool start_array(std::size_t) override {
    if (!open()) return false;
    out_.begin_array();
    return true;
  }
  bool end_array() override {
    --depth_;
    out_.end_array();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    // "[json.exception.parse_error.101] parse error at line 1, column 3: syntax error ...; last read: '...'":
    // the reason only, not the text that was read (it may be anything).
    std::string reason = e.what();
    if (auto close = reason.find("] "); close != std::string::npos) reason.erase(0, close + 2);
    if (auto last = reason.find("; last read"); last != std::string::npos) reason.erase(last);
    if (auto colon = reason.find(": "); colon != std::string::npos) reason.erase(0, colon + 2);
    return stop("the text is not valid JSON: " + reason + " (byte " + std::to_string(position) + ")");
  }

 private:
  bool stop(std::string why) {
    if (fault.empty()) fault = std::move(why);
    return false;
  }
  bool count() {
    if (++values_ > limits_.max_values)
      return stop("the JSON text holds more than " + std::to_string(limits_.max_values) + " values");
    return true;
  }
  bool scalar() { return count(); }
  bool open() {
    if (!count()) return false;
    if (++depth_ > limits_.max_depth)
      return stop("the JSON text nests deeper than " + std::to_string(limits_.max_depth) + " levels");
    return true;
  }

  JsonEvents& out_;
  const JsonLimits& limits_;
  std::size_t values_ = 0, depth_ = 0, objects_ = 0;
  // The keys of each open object, innermost last; kept for reuse by the next object at that depth.
  std::vector<std::unordered_set<std::string>> keys_;
};

}  // namespace

std::expected<void, std::string> read_json_events(std::string_view text, JsonEvents& out, const JsonLimits& limits) {
  if (text.size() > limits.max_bytes)
    return std::unexpected("the JSON text is larger than " + std::to_string(limits.max_bytes) + " bytes");
  // nlohmann's parser would skip a byte order mark; JSON between programs has none.
  if (text.starts_with("\xEF\xBB\xBF"))
    return std::unexpected(std::string("the text is not valid JSON: it begins with a byte order mark"));
  // nlohmann's parser takes a NUL byte outside a string for the end of the text ("{}\0anything" would
  // read as {}); inside a string it is a raw control character. Either way the text is not JSON.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos)
    return std::unexpected("the text is not valid JSON: a NUL byte (byte " + std::to_string(nul) + ")");
  StrictReader reader(out, limits);
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json,
                                            /*strict=*/true, /*ignore_comments=*/false);
  if (!ok || !reader.fault.empty())
    return std::unexpected(reader.fault.empty() ? std::string("the text is not valid JSON") : reader.fault);
  return {};
}

}  // namespace kivo
