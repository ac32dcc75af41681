// Command arguments and stored JSON columns as the argument readers see them: the one strict reader
// of kivo-core, building this library's values.
#include <string>

#include "kivo/ipc/json.hpp"

namespace kivo::ipc {

std::vector<const Value*> Value::members(std::string_view key) const {
  std::vector<const Value*> out;
  if (!is_object()) return out;
  for (const auto& [k, v] : as_object())
    if (k == key) out.push_back(&v);
  return out;
}

namespace {

class ValueBuilder final : public JsonEvents {
 public:
  Value take() && { return std::move(root_); }

  void null() override { put(Value::null()); }
  void boolean(bool b) override { put(Value::boolean(b)); }
  void negative(std::int64_t n) override { put(Value::integer(n)); }
  void unsigned_integer(std::uint64_t n) override { put(Value::unsigned_integer(n)); }
  void floating(double x) override { put(Value::floating(x)); }
  void string(std::string&& s) override { put(Value::string(std::move(s))); }
  void begin_array() override { open_.push_back(&put(Value::array())); }
  void begin_object() override { open_.push_back(&put(Value::object())); }
  void end_array() override { open_.pop_back(); }
  void end_object() override { open_.pop_back(); }
  void key(std::string&& k) override { keys_.push_back(std::move(k)); }

 private:
  // Places a value in the open container (or as the whole value) and answers where it now is; a
  // container stays open only while nothing else is placed in its parent.
  Value& put(Value&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return root_;
    }
    Value& top = *open_.back();
    if (top.is_array()) {
      top.as_array().push_back(std::move(v));
      return top.as_array().back();
    }
    top.as_object().emplace_back(std::move(keys_.back()), std::move(v));
    keys_.pop_back();
    return top.as_object().back().second;
  }

  Value root_;
  std::vector<Value*> open_;
  std::vector<std::string> keys_;
};

}  // namespace

std::expected<Value, std::string> parse_json(std::string_view text, const ReadLimits& limits) {
  ValueBuilder builder;
  if (auto read = read_json_events(text, builder, limits); !read) return std::unexpected(std::move(read).error());
  return std::move(builder).take();
}

}  // namespace kivo::ipc
