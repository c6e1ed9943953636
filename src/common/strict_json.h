#pragma once
// A strict JSON reader for records sent by the radio server. Records describe their
// fields once; the reader then fills them straight from the parser's events, so that it
// can see what a tree would hide: a field key given twice fails, while an unknown key
// may repeat and is skipped with its value. Every record may come as an object (keys
// are field names, compared byte for byte after unescaping) or as an array (field
// values in declaration order), chosen level by level. Numbers for unsigned 32-bit
// fields must be plain integers (no sign, fraction or exponent). Nesting beyond
// kMaxDepth arrays and objects fails; the skipped values of unknown keys are not
// counted and cost no memory per level. Anything but whitespace after the value fails.
//
//   struct Song { std::string artist; std::string title; };
//   const strict_json::Record<Song>& song_record() {
//     static const auto r = strict_json::Record<Song>("SongData")
//         .field("artist", &Song::artist, strict_json::text())
//         .field("title", &Song::title, strict_json::text());
//     return r;
//   }
//   Result<Song> song = song_record().read(R"({"artist":"A","title":"T"})");
//
// Records are immutable once built and may be read from any number of threads.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"

namespace lumirel::strict_json {

// Arrays and objects may nest this many levels, the top-level value being the first.
inline constexpr std::size_t kMaxDepth = 127;

// What a field's absence (missing key, or no element in the array form) and a JSON null
// in its place mean.
enum class Presence {
  required,   // missing: failure; null: failure
  defaulted,  // missing: the member keeps its default (an empty text); null: failure
  optional,   // missing or null: absent (the member is a std::optional)
};

namespace detail {

struct Scalar;
class Frame;

// How one JSON value becomes one C++ object at `target`.
class TypeOps {
 public:
  virtual ~TypeOps();
  // As failure texts name it: "a string", "struct SongData".
  virtual std::string expected() const = 0;
  // A scalar value (null, boolean, number, string) for the object at target.
  virtual Result<void> scalar(void* target, Scalar& value) const;
  // An object or array begins; returns the frame that reads its content into target.
  virtual Result<std::unique_ptr<Frame>> open(void* target, bool is_object) const;
};

using TypePtr = std::shared_ptr<const TypeOps>;

struct FieldLayout {
  std::string key;
  Presence presence = Presence::required;
  TypePtr type;
  // Readies the member of `record` for a value (emplaces an optional) and returns its
  // address.
  std::function<void*(void* record)> prepare;
};

class RecordLayout final : public TypeOps {
 public:
  explicit RecordLayout(std::string name) : name_(std::move(name)) {}
  void add(FieldLayout field);

  const std::string& name() const { return name_; }
  const std::vector<FieldLayout>& fields() const { return fields_; }
  std::size_t min_elements() const;  // the array form's shortest length
  std::string length_text() const;   // "struct SongData with 2 elements"

  std::string expected() const override { return "struct " + name_; }
  Result<std::unique_ptr<Frame>> open(void* target, bool is_object) const override;

 private:
  std::string name_;
  std::vector<FieldLayout> fields_;
};

TypePtr text_ops();
TypePtr u32_ops();
TypePtr list_ops(TypePtr element, std::function<void*(void* list)> append);
TypePtr any_ops(std::function<void(void* target, nlohmann::json&& value)> store);

Result<void> read_text(std::string_view text, const TypeOps& type, void* target);
Result<void> read_value(const nlohmann::json& value, const TypeOps& type, void* target);

}  // namespace detail

// A JSON shape that reads into a V.
template <class V>
class Type {
 public:
  explicit Type(detail::TypePtr ops) : ops_(std::move(ops)) {}
  const detail::TypePtr& ops() const { return ops_; }

  // Reads one complete JSON text (whitespace around it allowed).
  Result<V> read(std::string_view text) const {
    V value{};
    auto r = detail::read_text(text, *ops_, &value);
    if (!r) return fail(std::move(r).error());
    return value;
  }
  // Reads from a JSON value already parsed (by the same rules, but a tree cannot hold a
  // repeated key).
  Result<V> read_value(const nlohmann::json& json) const {
    V value{};
    auto r = detail::read_value(json, *ops_, &value);
    if (!r) return fail(std::move(r).error());
    return value;
  }

 private:
  detail::TypePtr ops_;
};

// A JSON string, escapes decoded; nothing else is turned into text.
inline Type<std::string> text() { return Type<std::string>(detail::text_ops()); }
// A JSON number without sign, fraction or exponent, 0 to 4,294,967,295.
inline Type<std::uint32_t> u32() { return Type<std::uint32_t>(detail::u32_ops()); }
// Any JSON value, kept whole (a repeated key inside keeps the later value).
Type<nlohmann::json> any_value();

// Any JSON value, kept whole and then turned into a U by `convert(nlohmann::json&&)`.
template <class U, class F>
Type<U> converted(F convert) {
  return Type<U>(detail::any_ops([convert = std::move(convert)](void* target, nlohmann::json&& v) {
    *static_cast<U*>(target) = convert(std::move(v));
  }));
}

// A JSON array whose every element reads as `element`.
template <class U>
Type<std::vector<U>> list_of(const Type<U>& element) {
  return Type<std::vector<U>>(detail::list_ops(element.ops(), [](void* list) -> void* {
    return &static_cast<std::vector<U>*>(list)->emplace_back();
  }));
}

// The description of a record T: its name (for failure texts) and its fields in
// declaration order, which is also the order of the array form.
template <class T>
class Record {
 public:
  explicit Record(std::string name) : layout_(std::make_shared<detail::RecordLayout>(std::move(name))) {}

  // A field held in a plain member: required, or defaulted.
  template <class V>
  Record& field(std::string key, V T::*member, std::type_identity_t<Type<V>> type,
                Presence presence = Presence::required) {
    layout_->add({std::move(key), presence, type.ops(),
                [member](void* record) -> void* { return &(static_cast<T*>(record)->*member); }});
    return *this;
  }

  // An optional field: missing or null leaves the member empty.
  template <class V>
  Record& field(std::string key, std::optional<V> T::*member, std::type_identity_t<Type<V>> type) {
    layout_->add({std::move(key), Presence::optional, type.ops(), [member](void* record) -> void* {
                  return &(static_cast<T*>(record)->*member).emplace();
                }});
    return *this;
  }

  operator Type<T>() const { return Type<T>(layout_); }

  Result<T> read(std::string_view text) const { return Type<T>(layout_).read(text); }
  Result<T> read_value(const nlohmann::json& json) const { return Type<T>(layout_).read_value(json); }

 private:
  std::shared_ptr<detail::RecordLayout> layout_;
};

}  // namespace lumirel::strict_json
