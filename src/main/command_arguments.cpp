/*
 * Reads a command's JSON argument object in one streaming pass, keeping only the top-level members
 * whose keys the caller names, and hands them out through typed accessors. ArgumentReader receives
 * the parser's events and appends (key, Value) pairs to the CommandArguments it was given. Nested
 * content is never stored: a kept object or array is recorded only by its kind. The first error a
 * callback raises becomes read's failure text, and the accessors turn absent or mistyped members
 * into failures.
 */
#include "main/command_arguments.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <nlohmann/json.hpp>

namespace lumirel {

namespace {

using Kind = CommandArguments::Value::Kind;

// Names the found value for error texts. A float is shown by its token as written, so 1.50 stays
// 1.50, and a negative integer of zero is shown as -0.
std::string describe(const CommandArguments::Value& v) {
  switch (v.kind) {
    case Kind::null: return "null";
    case Kind::boolean: return v.boolean ? "true" : "false";
    case Kind::unsigned_integer: return "the number " + std::to_string(v.unsigned_integer);
    case Kind::negative_integer:
      return "the number " + (v.negative_integer == 0 ? std::string("-0") : std::to_string(v.negative_integer));
    case Kind::floating: return "the number " + v.text;
    case Kind::string: return "a string";
    case Kind::object: return "an object";
    case Kind::array: return "an array";
  }
  return "a value";
}

Failure mistyped(std::string_view expected, const CommandArguments::Value& found) {
  return fail("expected " + std::string(expected) + ", found " + describe(found));
}

Failure missing() { return fail(std::string(kArgumentMissing)); }

}  // namespace

// Follows the parser's events: values at the object's top level go to their key if it
// is kept; everything nested is only counted through.
class ArgumentReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  ArgumentReader(CommandArguments& out, std::span<const std::string_view> keys) : out_(out), keys_(keys) {}

  const std::string& error() const { return error_; }

  bool null() override { return scalar({}); }
  bool boolean(bool b) override {
    CommandArguments::Value v;
    v.kind = Kind::boolean;
    v.boolean = b;
    return scalar(std::move(v));
  }
  bool number_integer(number_integer_t n) override {
    CommandArguments::Value v;
    v.kind = Kind::negative_integer;  // the parser gives signed integers only for a leading '-'
    v.negative_integer = n;
    return scalar(std::move(v));
  }
  bool number_unsigned(number_unsigned_t n) override {
    CommandArguments::Value v;
    v.kind = Kind::unsigned_integer;
    v.unsigned_integer = n;
    return scalar(std::move(v));
  }
  bool number_float(number_float_t d, const string_t& token) override {
    CommandArguments::Value v;
    v.kind = Kind::floating;
    v.floating = d;
    v.text = token;
    return scalar(std::move(v));
  }
  bool string(string_t& s) override {
    CommandArguments::Value v;
    v.kind = Kind::string;
    // Only a kept top-level string keeps its text; other strings are dropped without copying.
    if (depth_ == 1 && kept_) v.text = std::move(s);
    return scalar(std::move(v));
  }
  bool binary(binary_t&) override { return failed("a binary value"); }
  bool start_object(std::size_t) override { return open(Kind::object); }
  bool start_array(std::size_t) override { return open(Kind::array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (depth_ != 1) return true;
    // A key not among keys_ clears kept_, so its value and anything nested in it are passed over;
    // a repeated unkept key is not checked.
    auto it = std::find(keys_.begin(), keys_.end(), k);
    kept_ = it != keys_.end();
    if (!kept_) return true;
    // Only a kept key can be a duplicate, since only kept members are stored.
    if (out_.find(k)) return failed("the argument " + k + " is given twice");
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // "[json.exception.parse_error.101] parse error at line 1, ...": keep the sentence.
    std::string_view what = e.what();
    if (auto end = what.find("] "); what.starts_with("[json.exception.") && end != what.npos) {
      what.remove_prefix(end + 2);
    }
    return failed("the arguments are not valid JSON: " + std::string(what));
  }

 private:
  bool scalar(CommandArguments::Value v) {
    // depth_ 0 means the whole input is a scalar, so input such as 5 or "x" is refused.
    if (depth_ == 0) return failed("the arguments are not a JSON object");
    // key_ is moved out here, so each kept key is stored once, together with the value that
    // follows it.
    if (depth_ == 1 && kept_) out_.values_.emplace_back(std::move(key_), std::move(v));
    return true;
  }
  bool open(Kind kind) {
    // A top-level object moves depth_ from 0 to 1. At depth 1, a kept object or array is stored as
    // an empty Value of its kind before its content is counted through.
    if (depth_ == 0 && kind != Kind::object) return failed("the arguments are not a JSON object");
    if (depth_ == 1 && kept_) {
      CommandArguments::Value v;
      v.kind = kind;
      out_.values_.emplace_back(std::move(key_), std::move(v));
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  bool failed(std::string text) {
    // Keeps only the first text; a later failure leaves it unchanged.
    if (error_.empty()) error_ = std::move(text);
    return false;
  }

  CommandArguments& out_;
  std::span<const std::string_view> keys_;
  std::size_t depth_ = 0;
  bool kept_ = false;
  std::string key_;
  std::string error_;
};

Result<CommandArguments> CommandArguments::read(std::string_view json, std::span<const std::string_view> keys) {
  constexpr std::string_view kWhitespace = " \t\n\r";
  // Empty or whitespace-only input yields no members, so every accessor reports the argument as
  // missing, and optional_number gives an empty optional.
  if (json.find_first_not_of(kWhitespace) == std::string_view::npos) return CommandArguments{};
  // The parser would skip a byte-order mark; JSON allows only whitespace around a value.
  if (json.starts_with("\xEF\xBB\xBF")) return fail("the arguments are not valid JSON: a byte-order mark");
  CommandArguments args;
  try {
    ArgumentReader reader(args, keys);
    // Strict parsing refuses content after the object, and false for ignore_comments leaves
    // comments as errors.
    bool parsed = nlohmann::json::sax_parse(json.begin(), json.end(), &reader, nlohmann::json::input_format_t::json,
                                            true, false);
    // A false return with no stored text gets a generic message.
    if (!parsed) return fail(reader.error().empty() ? std::string("the arguments are not valid JSON") : reader.error());
  } catch (const std::exception& e) {
    return fail("the arguments cannot be read: " + std::string(e.what()));
  }
  return args;
}

const CommandArguments::Value* CommandArguments::find(std::string_view key) const {
  for (const auto& [k, v] : values_) {
    if (k == key) return &v;
  }
  return nullptr;
}

Result<std::string> CommandArguments::text(std::string_view key) const {
  const Value* v = find(key);
  if (!v) return missing();
  if (v->kind != Kind::string) return mistyped("a string", *v);
  return v->text;
}

Result<std::uint64_t> CommandArguments::u64(std::string_view key) const {
  constexpr std::string_view kExpected = "a whole number from 0 to 18446744073709551615 without fraction or exponent";
  const Value* v = find(key);
  if (!v) return missing();
  // Only a JSON unsigned integer passes; -1, 5.0 and 1e3 all fail with kExpected.
  if (v->kind != Kind::unsigned_integer) return mistyped(kExpected, *v);
  return v->unsigned_integer;
}

Result<double> CommandArguments::number(std::string_view key) const {
  const Value* v = find(key);
  if (!v) return missing();
  switch (v->kind) {
    case Kind::unsigned_integer: return static_cast<double>(v->unsigned_integer);
    case Kind::negative_integer:
      // -0 arrives as a signed zero integer, so it is returned as -0.0 to keep its sign.
      return v->negative_integer == 0 ? -0.0 : static_cast<double>(v->negative_integer);
    case Kind::floating: return v->floating;
    default: return mistyped("a number", *v);
  }
}

Result<std::optional<double>> CommandArguments::optional_number(std::string_view key) const {
  const Value* v = find(key);
  // Absent and null both give an empty optional, never a missing-argument failure.
  if (!v || v->kind == Kind::null) return std::optional<double>();
  Result<double> n = number(key);
  // Any other kind is described again so that the text also names null as allowed.
  if (!n.ok()) return mistyped("a number or null", *v);
  return std::optional<double>(n.value());
}

}  // namespace lumirel
