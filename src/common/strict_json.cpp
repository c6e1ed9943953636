/*
 * Reads JSON into C++ objects by driving nlohmann's SAX parser. Reader takes each parser event and
 * asks the top Frame on its stack for the Slot of the next value. It then hands that value to the
 * slot's TypeOps, which stores a scalar or opens a new Frame for an object or array. RecordFrame
 * matches keys or positions to a RecordLayout's fields, ListFrame appends elements, and NodeFrame
 * with AnyRootFrame builds a generic nlohmann::json value. A value under an unknown key gets a
 * Slot with no type and is skipped by counting depth alone; read_value replays a parsed tree as
 * events through the same Reader.
 */
#include "common/strict_json.h"

#include <cassert>
#include <exception>
#include <limits>

#include <nlohmann/json.hpp>

namespace lumirel::strict_json {
namespace detail {

// One scalar event from the parser; only the member named by kind is set. `token` and `string`
// point into the parser's own data, so they hold only for the duration of the callback that built
// the Scalar.
struct Scalar {
  enum class Kind { null, boolean, negative, non_negative, floating, string };
  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t negative = 0;
  std::uint64_t non_negative = 0;
  double floating = 0.0;
  std::string_view token;           // the number as written, for floats
  std::string* string = nullptr;    // may be moved from
};

namespace {

// The value as failure texts describe it; string contents are left out.
std::string describe(const Scalar& v) {
  // For example, a negative integer -5 reads "integer `-5`" and a float written 1.50 reads
  // "floating point `1.50`", kept as written through `token`.
  switch (v.kind) {
    case Scalar::Kind::null: return "null";
    case Scalar::Kind::boolean: return v.boolean ? "boolean `true`" : "boolean `false`";
    case Scalar::Kind::negative: return "integer `" + std::to_string(v.negative) + "`";
    case Scalar::Kind::non_negative: return "integer `" + std::to_string(v.non_negative) + "`";
    case Scalar::Kind::floating: return "floating point `" + std::string(v.token) + "`";
    case Scalar::Kind::string: return "string";
  }
  return "value";
}

std::string container_name(bool is_object) { return is_object ? "object" : "array"; }

// Gives texts such as "invalid type: null, expected a string".
Failure invalid_type(const std::string& what, const TypeOps& type) {
  return fail("invalid type: " + what + ", expected " + type.expected());
}

}  // namespace

// Where the next value of the text goes. No type: skip it (the value of an unknown key).
struct Slot {
  const TypeOps* type = nullptr;
  void* target = nullptr;           // known at once, or
  const FieldLayout* field = nullptr; // resolved through the field once the value is not
  void* record = nullptr;           // a null for an optional field
};

// An open object or array and what its content is read into.
class Frame {
 public:
  virtual ~Frame() = default;
  // Objects only: the key of the value that follows.
  virtual Result<void> key(std::string&& key) = 0;
  // The slot of the next value (an object's value, or an array's next element).
  virtual Result<Slot> next() = 0;
  // The object or array has ended.
  virtual Result<void> close() = 0;
};

TypeOps::~TypeOps() = default;

// Defaults for types that take no scalar or no container: each fails with the kind of value
// received, so a type overrides only the forms it accepts.
Result<void> TypeOps::scalar(void*, Scalar& value) const { return invalid_type(describe(value), *this); }

Result<std::unique_ptr<Frame>> TypeOps::open(void*, bool is_object) const {
  return invalid_type(container_name(is_object), *this);
}

namespace {

class RecordFrame final : public Frame {
 public:
  // One frame per object or array of the record's shape; `seen_` has one flag per field, set as
  // the field is given, and `close` checks it against presence.
  RecordFrame(const RecordLayout& layout, void* record, bool is_object)
      : layout_(layout), record_(record), is_object_(is_object), seen_(layout.fields().size(), false) {}

  Result<void> key(std::string&& key) override {
    // Reset first so that an unknown key leaves the slot empty and its value is skipped; unknown
    // keys are not recorded, so they may repeat.
    pending_ = kSkip;
    const auto& fields = layout_.fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != key) continue;
      if (seen_[i]) return fail("duplicate field `" + key + "` in " + layout_.expected());
      seen_[i] = true;
      pending_ = i;
      break;
    }
    return ok();
  }

  Result<Slot> next() override {
    std::size_t index = pending_;
    if (!is_object_) {
      // Array form: for a record of 2 fields, a third element fails here with "more than 2
      // elements", before any slot is handed out.
      if (count_ >= layout_.fields().size()) {
        return fail("invalid length: more than " + std::to_string(count_) + " elements, expected " +
                    layout_.length_text());
      }
      index = count_++;
      seen_[index] = true;
    }
    if (index == kSkip) return Slot{};
    const FieldLayout& field = layout_.fields()[index];
    // The target stays null: `prepare` runs only once the value is known not to be a null for an
    // optional field, so an optional member is never emplaced for a null.
    return Slot{field.type.get(), nullptr, &field, record_};
  }

  Result<void> close() override {
    const auto& fields = layout_.fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // Fields that are defaulted or optional may be left out; for the array form only trailing
      // fields are, since elements go to fields by position.
      if (seen_[i] || fields[i].presence != Presence::required) continue;
      if (is_object_) return fail("missing field `" + fields[i].key + "` in " + layout_.expected());
      return fail("invalid length " + std::to_string(count_) + ", expected " + layout_.length_text());
    }
    return ok();
  }

 private:
  // Marks "no field" for an unknown key; no real index can reach the maximum of size_t.
  static constexpr std::size_t kSkip = std::numeric_limits<std::size_t>::max();
  const RecordLayout& layout_;
  void* record_;
  bool is_object_;
  std::vector<bool> seen_;
  std::size_t count_ = 0;  // array form: elements so far
  std::size_t pending_ = kSkip;
};

class TextOps final : public TypeOps {
 public:
  std::string expected() const override { return "a string"; }
  Result<void> scalar(void* target, Scalar& value) const override {
    if (value.kind != Scalar::Kind::string) return TypeOps::scalar(target, value);
    *static_cast<std::string*>(target) = std::move(*value.string);
    return ok();
  }
};

class U32Ops final : public TypeOps {
 public:
  std::string expected() const override { return "an unsigned 32-bit integer"; }
  Result<void> scalar(void* target, Scalar& value) const override {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    // Only a non-negative integer up to 4,294,967,295 is stored. A float such as 1.0 falls to the
    // base and fails as a type, while 4294967296 fails below as a value.
    if (value.kind == Scalar::Kind::non_negative && value.non_negative <= kMax) {
      *static_cast<std::uint32_t*>(target) = static_cast<std::uint32_t>(value.non_negative);
      return ok();
    }
    // -0 arrives as a negative integer too: the sign alone is enough to refuse it.
    if (value.kind == Scalar::Kind::negative || value.kind == Scalar::Kind::non_negative) {
      // std::to_string(0) would print "0" and hide the sign that caused the refusal.
      std::string shown = value.kind == Scalar::Kind::negative && value.negative == 0
                              ? std::string("integer `-0`")
                              : describe(value);
      return fail("invalid value: " + shown + ", expected " + expected());
    }
    return TypeOps::scalar(target, value);
  }
};

class ListFrame final : public Frame {
 public:
  ListFrame(const TypeOps& element, const std::function<void*(void*)>& append, void* list)
      : element_(element), append_(append), list_(list) {}
  Result<void> key(std::string&&) override { return ok(); }  // arrays have no keys
  // Each element slot is a new entry appended to the list before the value is read into it;
  // `append_` refers to the function held by ListOps.
  Result<Slot> next() override { return Slot{&element_, append_(list_)}; }
  Result<void> close() override { return ok(); }

 private:
  const TypeOps& element_;
  const std::function<void*(void*)>& append_;
  void* list_;
};

class ListOps final : public TypeOps {
 public:
  ListOps(TypePtr element, std::function<void*(void*)> append)
      : element_(std::move(element)), append_(std::move(append)) {}
  std::string expected() const override { return "an array of " + element_->expected(); }
  Result<std::unique_ptr<Frame>> open(void* target, bool is_object) const override {
    if (is_object) return TypeOps::open(target, is_object);
    // An object in place of the list fails through the base with "invalid type: object".
    return std::unique_ptr<Frame>(std::make_unique<ListFrame>(*element_, append_, target));
  }

 private:
  TypePtr element_;
  std::function<void*(void*)> append_;
};

// Builds a generic value in place, level by level; a repeated key overwrites.
class NodeOps final : public TypeOps {
 public:
  std::string expected() const override { return "any value"; }
  Result<void> scalar(void* target, Scalar& value) const override;
  Result<std::unique_ptr<Frame>> open(void* target, bool is_object) const override;
};

const NodeOps& node_ops() {
  // One stateless instance serves every level of every generic value.
  static const NodeOps ops;
  return ops;
}

class NodeFrame : public Frame {
 public:
  // The node becomes an empty object or array at once, so `{}` and `[]` read as empty containers
  // rather than null.
  NodeFrame(nlohmann::json* node, bool is_object) : node_(node), is_object_(is_object) { reset(); }
  Result<void> key(std::string&& key) override {
    key_ = std::move(key);
    return ok();
  }
  Result<Slot> next() override {
    nlohmann::json* child = nullptr;
    if (is_object_) {
      // For a key given twice, the second value replaces the first: the same child is found and
      // reset to null before it is filled.
      child = &(*node_)[key_];
      *child = nullptr;
    } else {
      // The address of `back()` is taken after the push, and only the element just pushed is
      // filled, before any later push can move the array's storage.
      node_->push_back(nullptr);
      child = &node_->back();
    }
    return Slot{&node_ops(), child};
  }
  Result<void> close() override { return ok(); }

 protected:
  void reset() { *node_ = is_object_ ? nlohmann::json::object() : nlohmann::json::array(); }

  nlohmann::json* node_;
  bool is_object_;
  std::string key_;
};

Result<void> NodeOps::scalar(void* target, Scalar& v) const {
  auto& node = *static_cast<nlohmann::json*>(target);
  switch (v.kind) {
    case Scalar::Kind::null: node = nullptr; break;
    case Scalar::Kind::boolean: node = v.boolean; break;
    case Scalar::Kind::negative: node = v.negative; break;
    case Scalar::Kind::non_negative: node = v.non_negative; break;
    case Scalar::Kind::floating: node = v.floating; break;
    case Scalar::Kind::string: node = std::move(*v.string); break;
  }
  return ok();
}

Result<std::unique_ptr<Frame>> NodeOps::open(void* target, bool is_object) const {
  return std::unique_ptr<Frame>(std::make_unique<NodeFrame>(static_cast<nlohmann::json*>(target), is_object));
}

using Store = std::function<void(void*, nlohmann::json&&)>;

// Holds the value before NodeFrame, a later base, shapes it.
struct OwnedValue {
  nlohmann::json value;
};

// The outermost level of a generic value: owns the value and hands it over when done.
class AnyRootFrame final : private OwnedValue, public NodeFrame {
 public:
  // Base classes are built in declaration order, so `value` exists before NodeFrame resets it
  // through the pointer passed here.
  AnyRootFrame(const Store& store, void* target, bool is_object)
      : OwnedValue{}, NodeFrame(&value, is_object), store_(store), target_(target) {}
  Result<void> close() override {
    // The finished value reaches the target only when the outermost container closes.
    store_(target_, std::move(value));
    return ok();
  }

 private:
  const Store& store_;
  void* target_;
};

class AnyOps final : public TypeOps {
 public:
  explicit AnyOps(Store store) : store_(std::move(store)) {}
  std::string expected() const override { return "any value"; }
  Result<void> scalar(void* target, Scalar& value) const override {
    nlohmann::json node;
    // A scalar at the top of a generic value needs no frame; it is built into a local node and
    // stored at once.
    auto r = node_ops().scalar(&node, value);
    store_(target, std::move(node));
    return r;
  }
  Result<std::unique_ptr<Frame>> open(void* target, bool is_object) const override {
    return std::unique_ptr<Frame>(std::make_unique<AnyRootFrame>(store_, target, is_object));
  }

 private:
  Store store_;
};

// Receives the parser's events and routes each value to its slot.
class Reader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // The root slot is what `next_slot` returns while no container is open, that is, for the
  // top-level value.
  Reader(const TypeOps& root, void* target) : root_{&root, target} {}

  const std::string& error() const { return error_; }

  bool null() override { return scalar(Scalar{}); }
  bool boolean(bool b) override {
    Scalar v;
    v.kind = Scalar::Kind::boolean;
    v.boolean = b;
    return scalar(std::move(v));
  }
  bool number_integer(number_integer_t n) override {
    Scalar v;
    v.kind = Scalar::Kind::negative;
    v.negative = n;
    return scalar(std::move(v));
  }
  bool number_unsigned(number_unsigned_t n) override {
    Scalar v;
    v.kind = Scalar::Kind::non_negative;
    v.non_negative = n;
    return scalar(std::move(v));
  }
  bool number_float(number_float_t d, const string_t& token) override {
    Scalar v;
    v.kind = Scalar::Kind::floating;
    v.floating = d;
    v.token = token;
    return scalar(std::move(v));
  }
  bool string(string_t& s) override {
    Scalar v;
    v.kind = Scalar::Kind::string;
    v.string = &s;
    return scalar(std::move(v));
  }
  // nlohmann's binary values can arise only from other input formats; JSON text has none.
  bool binary(binary_t&) override { return failed("invalid type: binary value"); }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    // Keys inside a skipped value belong to no frame.
    if (skip_depth_ > 0) return true;
    return check(stack_.back()->key(std::move(k)));
  }
  // The message of a nlohmann parse error starts with a bracketed tag; it is cut off so that the
  // failure text is the sentence alone.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // "[json.exception.parse_error.101] parse error at line 1, ...": keep the sentence.
    std::string_view what = e.what();
    if (auto end = what.find("] "); what.starts_with("[json.exception.") && end != what.npos) {
      what.remove_prefix(end + 2);
    }
    return failed(std::string(what));
  }

 private:
  Result<Slot> next_slot() {
    if (stack_.empty()) return root_;
    return stack_.back()->next();
  }

  static void* resolve(const Slot& slot) { return slot.field ? slot.field->prepare(slot.record) : slot.target; }

  bool scalar(Scalar v) {
    if (skip_depth_ > 0) return true;
    auto slot = next_slot();
    if (!slot) return failed(std::move(slot).error());
    if (!slot->type) return true;
    // A null for an optional field leaves the member empty, since `prepare`, which would emplace
    // it, is not called; a null elsewhere reaches the type, which decides.
    if (v.kind == Scalar::Kind::null && slot->field && slot->field->presence == Presence::optional) return true;
    return check(slot->type->scalar(resolve(*slot), v));
  }

  bool open(bool is_object) {
    // Inside a skipped value only the depth changes; no slot is asked for and no frame is pushed,
    // so skipping costs no memory per level.
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    auto slot = next_slot();
    if (!slot) return failed(std::move(slot).error());
    if (!slot->type) {
      skip_depth_ = 1;
      return true;
    }
    // The stack holds every open level, so with 127 levels open the 128th fails; skipped levels
    // are never on it.
    if (stack_.size() >= kMaxDepth) {
      return failed("recursion limit exceeded: more than " + std::to_string(kMaxDepth) + " levels");
    }
    auto frame = slot->type->open(resolve(*slot), is_object);
    if (!frame) return failed(std::move(frame).error());
    stack_.push_back(std::move(frame).value());
    return true;
  }

  bool close() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    // The frame is popped even when its check fails; the parser stops on the false returned
    // through `check`.
    auto r = stack_.back()->close();
    stack_.pop_back();
    return check(std::move(r));
  }

  bool check(Result<void> r) {
    if (r) return true;
    return failed(std::move(r).error());
  }
  bool failed(std::string text) {
    // Only the first failure is kept; later texts do not replace it.
    if (error_.empty()) error_ = std::move(text);
    return false;
  }

  Slot root_;
  std::vector<std::unique_ptr<Frame>> stack_;
  std::size_t skip_depth_ = 0;  // > 0 while inside the value of an unknown key
  std::string error_;
};

Result<void> finish(bool parsed, const Reader& reader) {
  if (parsed) return ok();
  // Fallback text for the case where the parser stopped without any callback leaving a failure.
  return fail(reader.error().empty() ? std::string("invalid JSON") : reader.error());
}

// Replays a parsed value as parser events, without recursion (the value may nest deeper
// than the stack allows inside a skipped key).
bool replay(const nlohmann::json& root, Reader& reader) {
  struct Level {
    const nlohmann::json* node;
    nlohmann::json::const_iterator it;
  };
  std::vector<Level> stack;
  // Sends one value as events. A container only sends its start event and pushes a level; the loop
  // below sends its members and its end event.
  auto emit = [&](const nlohmann::json& v) -> bool {
    switch (v.type()) {
      case nlohmann::json::value_t::object:
        if (!reader.start_object(v.size())) return false;
        stack.push_back({&v, v.cbegin()});
        return true;
      case nlohmann::json::value_t::array:
        if (!reader.start_array(v.size())) return false;
        stack.push_back({&v, v.cbegin()});
        return true;
      case nlohmann::json::value_t::string: {
        std::string s = v.get<std::string>();
        return reader.string(s);
      }
      case nlohmann::json::value_t::boolean: return reader.boolean(v.get<bool>());
      case nlohmann::json::value_t::number_integer: {
        auto n = v.get<std::int64_t>();
        // The text parser reports an integer written without a minus sign through number_unsigned,
        // so non-negative integers are replayed the same way to read as they would from text.
        return n >= 0 ? reader.number_unsigned(static_cast<std::uint64_t>(n)) : reader.number_integer(n);
      }
      case nlohmann::json::value_t::number_unsigned: return reader.number_unsigned(v.get<std::uint64_t>());
      // The dump of the value stands in for the token as written, for failure texts.
      case nlohmann::json::value_t::number_float: return reader.number_float(v.get<double>(), v.dump());
      case nlohmann::json::value_t::binary: {
        auto b = v.get_binary();
        return reader.binary(b);
      }
      case nlohmann::json::value_t::null:
      // `discarded` marks a value dropped by a parser callback; it is replayed as null.
      case nlohmann::json::value_t::discarded: return reader.null();
    }
    return reader.null();
  };
  if (!emit(root)) return false;
  while (!stack.empty()) {
    Level& top = stack.back();
    // A level whose members are all sent ends with the matching end event, chosen by the
    // container's type.
    if (top.it == top.node->cend()) {
      bool was_object = top.node->is_object();
      stack.pop_back();
      if (!(was_object ? reader.end_object() : reader.end_array())) return false;
      continue;
    }
    const nlohmann::json& child = *top.it;
    if (top.node->is_object()) {
      std::string k = top.it.key();
      if (!reader.key(k)) return false;
    }
    ++top.it;  // before emit, which may grow the stack and move `top`
    if (!emit(child)) return false;
  }
  return true;
}

}  // namespace

void RecordLayout::add(FieldLayout field) {
  // Every field needs a type and a way to reach its member; RecordFrame and Reader call both
  // without checking.
  assert(field.type && field.prepare);
  fields_.push_back(std::move(field));
}

std::size_t RecordLayout::min_elements() const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    // The array form must reach the last required field: for fields required, defaulted, required,
    // optional this gives 3, and length_text reads "struct X with 3 to 4 elements".
    if (fields_[i].presence == Presence::required) n = i + 1;
  }
  return n;
}

std::string RecordLayout::length_text() const {
  std::size_t lo = min_elements(), hi = fields_.size();
  std::string count = lo == hi ? std::to_string(hi) : std::to_string(lo) + " to " + std::to_string(hi);
  // Singular only for exactly one element: "with 1 element", but "with 0 to 1 elements".
  return expected() + " with " + count + (hi == 1 && lo == hi ? " element" : " elements");
}

Result<std::unique_ptr<Frame>> RecordLayout::open(void* target, bool is_object) const {
  return std::unique_ptr<Frame>(std::make_unique<RecordFrame>(*this, target, is_object));
}

TypePtr text_ops() {
  // One shared instance serves every text field of every record.
  static const auto ops = std::make_shared<const TextOps>();
  return ops;
}

TypePtr u32_ops() {
  static const auto ops = std::make_shared<const U32Ops>();
  return ops;
}

TypePtr list_ops(TypePtr element, std::function<void*(void*)> append) {
  return std::make_shared<const ListOps>(std::move(element), std::move(append));
}

TypePtr any_ops(Store store) { return std::make_shared<const AnyOps>(std::move(store)); }

Result<void> read_text(std::string_view text, const TypeOps& type, void* target) {
  // The parser would skip a byte-order mark; strict JSON allows only whitespace.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("invalid JSON: byte-order mark before the value");
  try {
    Reader reader(type, target);
    // The last two arguments ask for strict parsing, where anything but whitespace after the value
    // fails, and for comments not to be skipped.
    bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &reader,
                                            nlohmann::json::input_format_t::json, true, false);
    return finish(parsed, reader);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

Result<void> read_value(const nlohmann::json& value, const TypeOps& type, void* target) {
  try {
    Reader reader(type, target);
    // A failed replay stops at the first event the Reader refuses, just as parsing does.
    return finish(replay(value, reader), reader);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace detail

Type<nlohmann::json> any_value() {
  // The generic value is moved straight into the caller's nlohmann::json target.
  return Type<nlohmann::json>(detail::any_ops(
      [](void* target, nlohmann::json&& v) { *static_cast<nlohmann::json*>(target) = std::move(v); }));
}

}  // namespace lumirel::strict_json
