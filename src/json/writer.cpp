/*
 * Writes JSON text piece by piece and tracks what is open, so that calls in a wrong order become
 * an error. levels_ holds one entry per open object or array. beforeValue writes the comma and
 * indent of an array element or uses up the key of an object member, then the value's text is
 * appended, and afterValue marks the text complete once nothing is open. Only the first error is
 * kept and text may still be appended after it, so status() tells whether the result is usable.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "json/utf8.h"

namespace act::json {

namespace {

void appendEscaped(std::string* out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  for (size_t pos = 0; pos < text.size();) {
    // Unsigned, so that bytes from 0x80 up compare as such where char is signed.
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x80) {
      const size_t length = utf8SequenceLength(text, pos);
      if (length == 0) {
        *out += "\\ufffd";
        pos += 1;
        continue;
      }
      const std::string_view sequence = text.substr(pos, length);
      // These are the UTF-8 bytes of U+2028, and below of U+2029. JSON allows both raw, but older
      // JavaScript takes them as line ends inside a string literal.
      if (sequence == "\xE2\x80\xA8") {
        *out += "\\u2028";
      } else if (sequence == "\xE2\x80\xA9") {
        *out += "\\u2029";
      } else {
        *out += sequence;
      }
      pos += length;
      continue;
    }
    switch (c) {
      case '"':
        *out += "\\\"";
        break;
      case '\\':
        *out += "\\\\";
        break;
      case '\n':
        *out += "\\n";
        break;
      case '\r':
        *out += "\\r";
        break;
      case '\t':
        *out += "\\t";
        break;
      case '<':
        *out += "\\u003c";
        break;
      case '>':
        *out += "\\u003e";
        break;
      case '&':
        *out += "\\u0026";
        break;
      default:
        if (c < 0x20) {
          *out += "\\u00";
          out->push_back(kHex[c >> 4]);
          out->push_back(kHex[c & 0xF]);
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
    ++pos;
  }
  out->push_back('"');
}

// Appends the shortest digits of a finite v that read back as the same T, in
// exponent form (1e-7, 1.5e+21) or plain. The digits come from to_chars'
// scientific form: its fixed form would print every digit of a large whole
// number (18446744073709551616, not 18446744073709552000).
template <typename T>
void appendShortest(std::string* out, T v, bool exponent) {
  // For 1234.5 to_chars gives "1.2345e+03": digits becomes "12345", power 3 and point 4, so the
  // plain form is "1234" + "." + "5". The shortest form of a double has at most 17 digits, so the
  // buffer is ample.
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
  if (text.front() == '-') {
    out->push_back('-');
    text.remove_prefix(1);
  }
  // text is "D[.DDD]e[+-]XX": the value is D.DDD times ten to the power XX.
  const size_t e = text.find('e');
  std::string digits(1, text[0]);
  // A single digit has no point, as in "1e+20" where e is 1; e - 2 would then wrap around and pull
  // the exponent into the digits.
  if (e > 1) digits.append(text.substr(2, e - 2));
  int power = 0;
  // Starts past the sign, because from_chars does not accept a "+"; the sign is applied on the
  // next line.
  std::from_chars(text.data() + e + 2, text.data() + text.size(), power);
  if (text[e + 1] == '-') power = -power;
  if (exponent) {
    out->push_back(digits[0]);
    // append(digits, 1) takes the digits from index 1 on, not one digit.
    if (digits.size() > 1) out->append(".").append(digits, 1);
    out->append(power < 0 ? "e-" : "e+").append(std::to_string(std::abs(power)));
    return;
  }
  const int point = power + 1;  // digits before the decimal point
  // For 0.00015 the digits are "15" and power is -4, so point is -3 and three zeros go between
  // "0." and the digits.
  if (point <= 0) {
    out->append("0.").append(static_cast<size_t>(-point), '0').append(digits);
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out->append(digits).append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out->append(digits, 0, static_cast<size_t>(point))
        .append(".")
        .append(digits, static_cast<size_t>(point));
  }
}

std::string nonFiniteName(double d) {
  if (std::isnan(d)) return "NaN";
  return d > 0 ? "+Inf" : "-Inf";
}

}  // namespace

Writer::Writer(Layout layout) : indent_(layout == Layout::Indented) {}

void Writer::fail(std::string message) {
  if (status_.ok()) status_ = Status::InvalidInput("json writer: " + std::move(message));
}

void Writer::separate(Level* level) {
  // count goes up once per array element or object key, so only the first goes without a comma.
  if (level->count++ > 0) text_.push_back(',');
  if (indent_) {
    text_.push_back('\n');
    text_.append(levels_.size(), '\t');
  }
}

void Writer::beforeValue() {
  if (levels_.empty()) {
    if (complete_) fail("a second value after a complete one");
    return;
  }
  Level& level = levels_.back();
  if (!level.object) {
    separate(&level);
  } else if (level.keyWritten) {
    // key() has already written the comma and the indent for this member, so only its mark is
    // cleared.
    level.keyWritten = false;
  } else {
    fail("a value in an object without a key");
  }
}

void Writer::afterValue() {
  if (levels_.empty()) complete_ = true;
}

void Writer::end(bool object) {
  // A key still waiting for its value also blocks the end, as closing here would leave "key":
  // without one.
  if (levels_.empty() || levels_.back().object != object || levels_.back().keyWritten) {
    fail(object ? "endObject without its object" : "endArray without its array");
    return;
  }
  const bool hadItems = levels_.back().count > 0;
  // Popped before the indent is written, so the closing bracket stands one tab less deep than the
  // items. An empty container stays on one line, as {} or [].
  levels_.pop_back();
  if (hadItems && indent_) {
    text_.push_back('\n');
    text_.append(levels_.size(), '\t');
  }
  text_.push_back(object ? '}' : ']');
  afterValue();
}

Writer& Writer::beginObject() {
  // Has to come before the push: the comma and indent belong to the enclosing level, not to the
  // object being opened.
  beforeValue();
  text_.push_back('{');
  levels_.push_back(Level{true});
  return *this;
}

Writer& Writer::endObject() {
  end(true);
  return *this;
}

Writer& Writer::beginArray() {
  beforeValue();
  text_.push_back('[');
  levels_.push_back(Level{false});
  return *this;
}

Writer& Writer::endArray() {
  end(false);
  return *this;
}

Writer& Writer::key(std::string_view name) {
  if (levels_.empty() || !levels_.back().object || levels_.back().keyWritten) {
    fail("a key outside an object or after another key");
    return *this;
  }
  separate(&levels_.back());
  appendEscaped(&text_, name);
  text_ += indent_ ? ": " : ":";
  levels_.back().keyWritten = true;
  return *this;
}

Writer& Writer::string(std::string_view text) {
  beforeValue();
  appendEscaped(&text_, text);
  afterValue();
  return *this;
}

Writer& Writer::number(double d) {
  beforeValue();
  if (std::isfinite(d)) {
    // 0.000001 and 1e20 are written plainly, 1e-7 and 1e+21 with an exponent. Zero lies below the
    // lower limit too, so it is excluded by name and comes out as 0.
    appendShortest(&text_, d, d != 0 && (std::fabs(d) < 1e-6 || std::fabs(d) >= 1e21));
  } else {
    fail("cannot write " + nonFiniteName(d) + " as JSON");
    // Keeps the text well-formed JSON; the failure shows only in status().
    text_ += "null";
  }
  afterValue();
  return *this;
}

Writer& Writer::float32(float f) {
  beforeValue();
  if (std::isfinite(f)) {
    // f is passed on as a float so that its own shortest digits are found: 0.1f gives 0.1, where
    // the same value widened to double would give 0.10000000149011612.
    appendShortest(&text_, f, f != 0 && (std::fabs(f) < 1e-6f || std::fabs(f) >= 1e21f));
  } else {
    fail("cannot write " + nonFiniteName(f) + " as JSON");
    text_ += "null";
  }
  afterValue();
  return *this;
}

Writer& Writer::integer(int64_t i) {
  beforeValue();
  text_ += std::to_string(i);
  afterValue();
  return *this;
}

Writer& Writer::boolean(bool b) {
  beforeValue();
  text_ += b ? "true" : "false";
  afterValue();
  return *this;
}

Writer& Writer::null() {
  beforeValue();
  text_ += "null";
  afterValue();
  return *this;
}

Writer& Writer::value(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null:
      return null();
    case Value::Type::Bool:
      return boolean(v.asBool());
    case Value::Type::Number:
      // The exact integer goes first, since 9007199254740993 written from its double would come
      // out as 9007199254740992.
      return v.asInteger() ? integer(*v.asInteger()) : number(v.asDouble());
    case Value::Type::String:
      return string(v.asString());
    case Value::Type::Array:
      beginArray();
      // Recurses once per nesting level; for values that come from parse, its limit of 1000 levels
      // bounds the stack used.
      for (const Value& element : v.asArray()) value(element);
      return endArray();
    case Value::Type::Object:
      beginObject();
      for (const auto& [name, member] : v.asObject().entries()) key(name).value(member);
      return endObject();
  }
  return *this;
}

Status Writer::status() const {
  if (!status_.ok()) return status_;
  // Fails while a container is open and also when nothing has been written yet.
  if (!levels_.empty() || !complete_) return Status::InvalidInput("json writer: the value is unfinished");
  return Status::OK();
}

std::string toText(const Value& value, bool indent) {
  Writer writer(indent ? Writer::Layout::Indented : Writer::Layout::Compact);
  // The writer's status is dropped here, so a NaN or infinite number shows as null in the text
  // without an error.
  writer.value(value);
  return writer.text();
}

}  // namespace act::json
