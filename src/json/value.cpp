/*
 * Holds the JSON value model and builds it from text. parse first repairs the UTF-8, then lets
 * nlohmann's SAX parser send events to Builder, which keeps one frame per open array or object and
 * puts each finished value into the innermost frame, or into root_ when none is open. An object's
 * frame is an ObjectBuilder, which settles repeated keys before it hands over an Object. An event
 * that returns false stops the parse, and *out is written only after success.
 */
#include "json/value.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <variant>

#include "json/utf8.h"

namespace act::json {

// ---- Object ----

Object::Object() = default;
// The special members are defined here because Value is still incomplete where the header declares
// Object, and copying or destroying items_ needs the full type.
Object::Object(const Object& other) = default;
Object::Object(Object&& other) noexcept = default;
Object& Object::operator=(const Object& other) = default;
Object& Object::operator=(Object&& other) noexcept = default;
Object::~Object() = default;

// A linear scan. set calls it too, so filling an object with n keys through set costs on the order
// of n² comparisons, which ObjectBuilder avoids.
const Value* Object::get(std::string_view key) const {
  for (const auto& [name, value] : items_) {
    if (name == key) return &value;
  }
  return nullptr;
}

Value* Object::get(std::string_view key) {
  return const_cast<Value*>(std::as_const(*this).get(key));
}

void Object::set(std::string_view key, Value value) {
  if (Value* existing = get(key)) {
    *existing = std::move(value);
  } else {
    items_.emplace_back(std::string(key), std::move(value));
  }
}

std::vector<std::string> Object::keys() const {
  std::vector<std::string> names;
  names.reserve(items_.size());
  for (const auto& item : items_) names.push_back(item.first);
  return names;
}

const std::vector<std::pair<std::string, Value>>& Object::entries() const { return items_; }
bool Object::empty() const { return items_.empty(); }
size_t Object::size() const { return items_.size(); }
bool Object::operator==(const Object& other) const { return items_ == other.items_; }

// ---- Value ----

Value::Value() = default;
Value::Value(std::nullptr_t) {}
Value::Value(bool b) : type_(Type::Bool), bool_(b) {}
Value::Value(double d) : type_(Type::Number), number_(d) {}
// Without this overload an int would convert equally well to bool, double and int64_t, and the
// call would be ambiguous.
Value::Value(int i) : Value(static_cast<int64_t>(i)) {}
// The double rounds above 2^53: 9007199254740993 gives number_ 9007199254740992, while integer_
// keeps the exact value.
Value::Value(int64_t i) : type_(Type::Number), number_(static_cast<double>(i)), integer_(i) {}
// Without this overload a string literal would become a Bool, since the built-in pointer-to-bool
// conversion wins over one to std::string.
Value::Value(const char* s) : type_(Type::String), string_(s) {}
Value::Value(std::string s) : type_(Type::String), string_(std::move(s)) {}
Value::Value(std::string_view s) : type_(Type::String), string_(s) {}
Value::Value(Array a) : type_(Type::Array), array_(std::move(a)) {}
Value::Value(Object o) : type_(Type::Object), object_(std::move(o)) {}

bool Value::operator==(const Value& other) const {
  if (type_ != other.type_) return false;
  switch (type_) {
    case Type::Null:
      return true;
    case Type::Bool:
      return bool_ == other.bool_;
    case Type::Number:
      // 9007199254740992 and 9007199254740993 share one double, so only integer_ tells them apart;
      // 2 against 2.0 goes on to the doubles and is equal.
      if (integer_ && other.integer_) return *integer_ == *other.integer_;
      return number_ == other.number_;
    case Type::String:
      return string_ == other.string_;
    case Type::Array:
      return array_ == other.array_;
    case Type::Object:
      return object_ == other.object_;
  }
  return false;
}

// ---- parse ----

// Gives the parser an O(1) append: it tracks the keys it has seen itself, so a
// repeated key costs no scan of the object.
class ObjectBuilder {
 public:
  // Starts the member key, dropping an earlier member of the same name.
  void key(std::string name) {
    // In {"a":1,"b":2,"a":3} the second "a" marks item 0 dead and moves its position to 2, so
    // build() gives b with 2, then a with 3. Items are flagged rather than erased, as erasing
    // would shift the positions stored for later keys. The name is copied into the map here and
    // moved into items_ below, so this order matters.
    auto [it, inserted] = positions_.try_emplace(name, items_.size());
    if (!inserted) {
      live_[it->second] = false;
      it->second = items_.size();
    }
    items_.emplace_back(std::move(name), Value());
    live_.push_back(true);
  }
  // The value of the member started last.
  Value& pending() { return items_.back().second; }

  Object build() && {
    Object object;
    // items_ is private to Object and open here through its friend declaration, which names
    // act::json::ObjectBuilder; inside the unnamed namespace below this class would be a different
    // one, without access.
    object.items_.reserve(positions_.size());
    for (size_t i = 0; i < items_.size(); ++i) {
      if (live_[i]) object.items_.push_back(std::move(items_[i]));
    }
    return object;
  }

 private:
  std::vector<std::pair<std::string, Value>> items_;
  std::vector<bool> live_;
  std::unordered_map<std::string, size_t> positions_;
};

namespace {

using Json = nlohmann::json;

// Deep enough for any file of the service; bounded so that destroying or
// writing a hostile document cannot exhaust the stack.
constexpr size_t kMaxDepth = 1000;

// Builds a Value from the parser's events.
class Builder {
 public:
  bool null() { return put(Value()); }
  bool boolean(bool b) { return put(Value(b)); }
  // The parser hands non-negative whole numbers to number_unsigned, so a zero
  // here was written "-0": kept as the double it is, it writes back as "-0".
  bool number_integer(Json::number_integer_t i) {
    if (i == 0) return put(Value(-0.0));
    return put(Value(static_cast<int64_t>(i)));
  }
  bool number_unsigned(Json::number_unsigned_t u) {
    // 18446744073709551615 does not fit int64_t, so it becomes a rounded double without an exact
    // integer.
    if (u <= static_cast<uint64_t>(INT64_MAX)) return put(Value(static_cast<int64_t>(u)));
    return put(Value(static_cast<double>(u)));
  }
  bool number_float(Json::number_float_t d, const Json::string_t&) { return put(Value(d)); }
  bool string(Json::string_t& s) { return put(Value(std::move(s))); }
  bool binary(Json::binary_t&) { return false; }  // JSON text holds none

  bool start_object(size_t) {
    if (!enter()) return false;
    frames_.emplace_back(ObjectBuilder());
    return true;
  }
  bool key(Json::string_t& name) {
    std::get<ObjectBuilder>(frames_.back()).key(std::move(name));
    return true;
  }
  bool end_object() {
    // The object is moved out before pop_back destroys its frame, and the frame is popped before
    // put, so that the object goes to its parent and not into itself.
    Object object = std::move(std::get<ObjectBuilder>(frames_.back())).build();
    frames_.pop_back();
    return put(Value(std::move(object)));
  }
  bool start_array(size_t) {
    if (!enter()) return false;
    frames_.emplace_back(Array());
    return true;
  }
  bool end_array() {
    Array array = std::move(std::get<Array>(frames_.back()));
    frames_.pop_back();
    return put(Value(std::move(array)));
  }

  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string_view message = e.what();
    if (!message.empty() && message.front() == '[') {
      const size_t end = message.find("] ");
      if (end != std::string_view::npos) message.remove_prefix(end + 2);
    }
    // Copied, because message only views text the exception owns.
    error_ = message;
    return false;
  }

  const std::string& error() const { return error_; }
  Value& root() { return root_; }

 private:
  bool enter() {
    // frames_ counts the containers already open: the 1000th still opens, with 999 in place, and
    // the 1001st is refused.
    if (frames_.size() < kMaxDepth) return true;
    error_ = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
    return false;
  }
  bool put(Value value) {
    if (frames_.empty()) {
      root_ = std::move(value);
    } else if (auto* object = std::get_if<ObjectBuilder>(&frames_.back())) {
      // The parser reports a key before each member's value, so pending() is the null placeholder
      // that key() added.
      object->pending() = std::move(value);
    } else {
      std::get<Array>(frames_.back()).push_back(std::move(value));
    }
    return true;
  }

  std::vector<std::variant<ObjectBuilder, Array>> frames_;
  Value root_;
  std::string error_;
};

}  // namespace

Status parse(std::string_view text, Value* out) {
  // nlohmann's parser rejects ill-formed UTF-8, so the bytes are replaced before it sees them.
  const std::string input = replaceInvalidUtf8(text);
  Builder builder;
  if (!Json::sax_parse(input, &builder)) {
    // error_ stays empty when an event stops the parse without a message, as binary does.
    return Status::Corrupt(builder.error().empty() ? "invalid JSON" : builder.error());
  }
  *out = std::move(builder.root());
  return Status::OK();
}

}  // namespace act::json
