/*
 * Turns members of a parsed JSON object into typed C++ fields, with error messages that say which
 * key failed and what was found there. Each read overload goes through readField, which looks the
 * key up with find and hands the value to the convert overload for the field's type. A convert
 * returns its problem without the key; fail adds the key and stores the result in status_ only
 * while that is still OK. Errors about the whole document are set before any read, so no field
 * error replaces them.
 */
#include "json/record_reader.h"

#include <climits>
#include <cmath>

#include "json/writer.h"
#include "platform/ascii_case.h"

namespace act::json {

namespace {

// The names carry their article because expected() puts them straight after "not ", as in "a
// number is expected, not a text".
std::string typeName(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null:
      return "null";
    case Value::Type::Bool:
      return "a boolean";
    case Value::Type::Number:
      return "a number";
    case Value::Type::String:
      return "a text";
    case Value::Type::Array:
      return "a list";
    case Value::Type::Object:
      return "an object";
  }
  return "";
}

std::string expected(std::string_view what, const Value& given) {
  return std::string(what) + " is expected, not " + typeName(given);
}

std::string outOfRange(const Value& given) { return toText(given, false) + " is out of range"; }

// Each convert sets *out from v and returns OK, or returns the problem.
Status problem(std::string text) { return Status::InvalidInput(std::move(text)); }

Status convert(const Value& v, std::string* out) {
  if (!v.isString()) return problem(expected("a text", v));
  *out = v.asString();
  return Status::OK();
}

Status convert(const Value& v, int64_t* out) {
  if (!v.isNumber()) return problem(expected("a number", v));
  // A literal such as 9007199254740993 is taken exactly here; only a number without an exact
  // integer goes on to the double.
  if (v.asInteger()) {
    *out = *v.asInteger();
    return Status::OK();
  }
  // A number written as 2.0 or 1e3 is still whole.
  const double d = v.asDouble();
  if (d != std::trunc(d)) return problem("a whole number is expected, not " + toText(v, false));
  // Both bounds are exact doubles: -2^63 is the smallest int64_t and is let in, while 2^63 is one
  // above the largest, hence >=. The cast below is undefined outside this range, so the test has
  // to come first.
  if (d < -0x1p63 || d >= 0x1p63) return problem(outOfRange(v));
  *out = static_cast<int64_t>(d);
  return Status::OK();
}

Status convert(const Value& v, int* out) {
  int64_t wide = 0;
  // Going through int64_t reuses its whole-number rule: 2.5 fails there, 1e3 gives 1000, and
  // 3000000000 passes there but fails the int range below.
  if (Status s = convert(v, &wide); !s.ok()) return s;
  if (wide < INT_MIN || wide > INT_MAX) return problem(outOfRange(v));
  *out = static_cast<int>(wide);
  return Status::OK();
}

Status convert(const Value& v, double* out) {
  if (!v.isNumber()) return problem(expected("a number", v));
  *out = v.asDouble();
  return Status::OK();
}

Status convert(const Value& v, float* out) {
  if (!v.isNumber()) return problem(expected("a number", v));
  // Rounding, not FLT_MAX, is the limit: the shortest text of FLT_MAX
  // ("3.4028235e+38", as the writer puts it) lies a little above it.
  const float f = static_cast<float>(v.asDouble());
  if (std::isinf(f)) return problem(outOfRange(v));
  *out = f;
  return Status::OK();
}

Status convert(const Value& v, bool* out) {
  if (!v.isBool()) return problem(expected("a boolean", v));
  *out = v.asBool();
  return Status::OK();
}

Status convert(const Value& v, std::vector<Object>* out) {
  if (!v.isArray()) return problem(expected("a list", v));
  // Collected aside, so that a bad element halfway through leaves *out as it was.
  std::vector<Object> list;
  for (const Value& element : v.asArray()) {
    if (!element.isObject() && !element.isNull()) return problem(expected("a list of objects", element));
    list.push_back(element.asObject());
  }
  *out = std::move(list);
  return Status::OK();
}

// An empty list still gives the optional a value, which is how a record tells [] from an absent or
// null key.
template <typename T>
Status convert(const Value& v, std::optional<T>* out) {
  T given{};
  if (Status s = convert(v, &given); !s.ok()) return s;
  *out = std::move(given);
  return Status::OK();
}

}  // namespace

RecordReader::RecordReader(Value document) : document_(std::move(document)) {
  if (document_.isNull()) document_ = Value(Object());
  // A document of another type is kept, but findGiven returns nullptr for it, so the reads change
  // nothing.
  if (!document_.isObject()) {
    status_ = Status::InvalidInput("cannot read the record: " + expected("an object", document_));
  }
}

RecordReader RecordReader::fromText(std::string_view text) {
  Value document;
  Status parsed = parse(text, &document);
  // After a failed parse the document is still null, which the constructor turns into an empty
  // object with an OK status; the parse error is therefore set afterwards.
  RecordReader reader(std::move(document));
  if (!parsed.ok()) reader.status_ = parsed;
  return reader;
}

const Value* RecordReader::find(std::string_view key) const {
  const Value* match = findGiven(key);
  // A null under the chosen key ends the search: for "rate" in {"rate": null, "RATE": 5} the
  // result is nullptr, not 5.
  return match != nullptr && !match->isNull() ? match : nullptr;
}

// The pointer returned leads into document_, so it must not outlive the reader.
const Value* RecordReader::findGiven(std::string_view key) const {
  if (!document_.isObject()) return nullptr;
  const Object& object = document_.asObject();
  const Value* match = object.get(key);
  if (match == nullptr) {
    for (const auto& [name, value] : object.entries()) {
      if (equalsIgnoringCase(name, key)) match = &value;
    }
  }
  return match;
}

void RecordReader::fail(std::string_view key, const Status& problem) {
  if (status_.ok()) status_ = problem.withPrefix("cannot read \"" + std::string(key) + "\": ");
}

void RecordReader::wrongType(std::string_view key, std::string_view expectedType,
                             const Value& given) {
  fail(key, problem(expected(expectedType, given)));
}

template <typename Field>
void RecordReader::readField(std::string_view key, Field* field) {
  const Value* value = find(key);
  if (value == nullptr) return;
  Field given{};
  if (Status s = convert(*value, &given); !s.ok()) {
    fail(key, s);
    return;
  }
  *field = std::move(given);
}

// The template's body is visible only in this file, so callers use these overloads; a further
// field type needs both a convert above and an overload here.
void RecordReader::read(std::string_view key, std::string* field) { readField(key, field); }
void RecordReader::read(std::string_view key, int64_t* field) { readField(key, field); }
void RecordReader::read(std::string_view key, int* field) { readField(key, field); }
void RecordReader::read(std::string_view key, double* field) { readField(key, field); }
void RecordReader::read(std::string_view key, float* field) { readField(key, field); }
void RecordReader::read(std::string_view key, bool* field) { readField(key, field); }
void RecordReader::read(std::string_view key, std::optional<std::vector<Object>>* field) {
  readField(key, field);
}

}  // namespace act::json
