/*
 * Turns a GenerationSchema into JSON Schema and compares value types. jsonSchema walks the
 * properties and asks typeSchema for the shape of each, and typeSchema calls jsonSchema again for
 * a list of records, so a nested record schema comes out complete inside its list's "items".
 * ordered_json keeps keys as inserted, which is what preserves the field order.
 */
#include "worker/engines/language/generation_schema.h"

namespace nuvaro::worker {

bool GenerationValueType::operator==(const GenerationValueType& other) const {
  if (kind != other.kind) return false;
  // With a pointer missing on either side, the two are equal only if both are null. Past this line
  // both are set, and the schemas are compared by content, not by address.
  if (!element || !other.element) return element == other.element;
  return *element == *other.element;
}

namespace {

nlohmann::ordered_json typeSchema(const GenerationValueType& type) {
  using Kind = GenerationValueType::Kind;
  switch (type.kind) {
    case Kind::string:
      return {{"type", "string"}};
    case Kind::integer:
      return {{"type", "integer"}};
    case Kind::boolean:
      return {{"type", "boolean"}};
    case Kind::stringList:
      return {{"type", "array"}, {"items", {{"type", "string"}}}};
    case Kind::integerList:
      return {{"type", "array"}, {"items", {{"type", "integer"}}}};
    case Kind::recordList:
      // A recordList must carry its element, which is dereferenced here.
      return {{"type", "array"}, {"items", jsonSchema(*type.element)}};
  }
  return {};
}

}  // namespace

nlohmann::ordered_json jsonSchema(const GenerationSchema& schema) {
  // Created as an explicit object and array, so that a schema without properties gives {} and []
  // rather than null.
  nlohmann::ordered_json properties = nlohmann::ordered_json::object();
  nlohmann::ordered_json required = nlohmann::ordered_json::array();
  for (const auto& property : schema.properties) {
    nlohmann::ordered_json entry = typeSchema(property.type);
    entry["description"] = property.description;
    for (const auto& guide : property.guides) {
      if (guide.maximumCount) entry["maxItems"] = *guide.maximumCount;
      if (!guide.anyOf.empty()) entry["enum"] = guide.anyOf;
    }
    properties[property.name] = std::move(entry);
    if (!property.isOptional) required.push_back(property.name);
  }
  return {{"title", schema.typeName},
          {"type", "object"},
          {"properties", std::move(properties)},
          {"required", std::move(required)},
          {"additionalProperties", false}};
}

}  // namespace nuvaro::worker
