/*
 * Turns plain texts and parsed JSON into the nested data that the mustache engine renders, calling
 * itself for each array element and object member, so that the result has the shape of the input.
 */
#include "service/template_data.h"

#include "json/writer.h"

namespace act {

using kainjow::mustache::data;

TemplateData toData(const std::vector<std::string>& texts) {
  data list{data::type::list};
  for (const auto& t : texts) list.push_back(data(t));
  return list;
}

TemplateData toTemplateData(const json::Value& value) {
  switch (value.type()) {
    case json::Value::Type::Null:
      return data(false);
    case json::Value::Type::Bool:
      return data(value.asBool());
    case json::Value::Type::Number:
      // The number goes in as text, so the template engine has no say in how it is written.
      return data(json::toText(value, false));
    case json::Value::Type::String:
      return data(value.asString());
    case json::Value::Type::Array: {
      data list{data::type::list};
      for (const auto& element : value.asArray()) list.push_back(toTemplateData(element));
      return list;
    }
    case json::Value::Type::Object: {
      data mapping{data::type::object};
      for (const auto& [key, element] : value.asObject().entries()) mapping.set(key, toTemplateData(element));
      return mapping;
    }
  }
  return data(false);
}

}  // namespace act
