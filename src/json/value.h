// JsonValue: the service's JSON document model.
//
// Objects keep their keys in order. A key that occurs twice in parsed text takes
// its last value and moves to the place of its last occurrence; setting an
// existing key changes the value in place, a new key is appended. Numbers are
// doubles; a number written without fraction or exponent also keeps its exact
// integer so 64-bit fields read back unchanged.
//
// A value is a plain value type: not safe for concurrent mutation; copies are
// independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace act::json {

class Value;

// An object that keeps the order of its keys.
class Object {
 public:
  Object();
  Object(const Object& other);
  Object(Object&& other) noexcept;
  Object& operator=(const Object& other);
  Object& operator=(Object&& other) noexcept;
  ~Object();

  // Returns the value of key, or nullptr.
  const Value* get(std::string_view key) const;
  Value* get(std::string_view key);
  // Gives key a value: an existing key keeps its place, a new one goes last.
  void set(std::string_view key, Value value);
  std::vector<std::string> keys() const;
  const std::vector<std::pair<std::string, Value>>& entries() const;
  bool empty() const;
  size_t size() const;
  // Equal when both hold the same keys in the same order with equal values.
  bool operator==(const Object& other) const;

 private:
  friend class ObjectBuilder;  // the parser, which appends keys it knows are new
  std::vector<std::pair<std::string, Value>> items_;
};

using Array = std::vector<Value>;

class Value {
 public:
  enum class Type { Null, Bool, Number, String, Array, Object };

  Value();  // null
  Value(std::nullptr_t);
  Value(bool b);
  Value(double d);
  Value(int i);
  Value(int64_t i);
  Value(const char* s);
  Value(std::string s);
  Value(std::string_view s);
  Value(Array a);
  Value(Object o);

  Value(const Value& other) = default;
  Value(Value&& other) noexcept = default;
  Value& operator=(const Value& other) = default;
  Value& operator=(Value&& other) noexcept = default;
  ~Value() = default;

  Type type() const { return type_; }
  bool isNull() const { return type_ == Type::Null; }
  bool isBool() const { return type_ == Type::Bool; }
  bool isNumber() const { return type_ == Type::Number; }
  bool isString() const { return type_ == Type::String; }
  bool isArray() const { return type_ == Type::Array; }
  bool isObject() const { return type_ == Type::Object; }

  // Each accessor returns the held value when the type matches and an empty
  // one (false, 0, "", empty array or object) otherwise.
  bool asBool() const { return bool_; }
  double asDouble() const { return number_; }
  // The exact integer when the number was an integer literal (or made from one).
  std::optional<int64_t> asInteger() const { return integer_; }
  const std::string& asString() const { return string_; }
  const Array& asArray() const { return array_; }
  Array& asArray() { return array_; }
  const Object& asObject() const { return object_; }
  Object& asObject() { return object_; }

  // Numbers compare by their exact integers when both have one, else as doubles.
  bool operator==(const Value& other) const;

 private:
  Type type_ = Type::Null;
  bool bool_ = false;
  double number_ = 0;
  std::optional<int64_t> integer_;
  std::string string_;
  Array array_;
  Object object_;
};

// Parses one JSON text (RFC 8259; nothing but white space after it). Bytes that
// are not well-formed UTF-8 read as U+FFFD; numbers too large for a double and
// nesting deeper than 1000 levels are errors. On failure returns an error with
// the parser's message and leaves *out alone.
Status parse(std::string_view text, Value* out);

}  // namespace act::json
