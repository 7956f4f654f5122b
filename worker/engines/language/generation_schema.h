// The schema of a guided-generation output type (its properties with names,
// descriptions, value types and guides) and its JSON Schema form.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

namespace nuvaro::worker {

// One constraint on a property's value: at most `maximumCount` list
// elements, or one of the `anyOf` texts.
struct GenerationGuide {
  std::optional<std::int64_t> maximumCount;
  std::vector<std::string> anyOf;
  static GenerationGuide maximum(std::int64_t count) { return {count, {}}; }
  static GenerationGuide choice(std::vector<std::string> texts) { return {std::nullopt, std::move(texts)}; }
  bool operator==(const GenerationGuide&) const = default;
};

struct GenerationSchema;

// The value type of a property: a scalar, or a list of scalars or of
// records with a schema of their own.
struct GenerationValueType {
  enum class Kind { string, integer, boolean, stringList, integerList, recordList };
  Kind kind = Kind::string;
  std::shared_ptr<const GenerationSchema> element;  // the record's schema, for recordList
  bool operator==(const GenerationValueType& other) const;
};

struct GenerationSchema {
  struct Property {
    std::string name;
    std::string description;  // the guide text the model reads
    GenerationValueType type;
    std::vector<GenerationGuide> guides;  // empty, or one guide
    bool isOptional = false;
    bool operator==(const Property&) const = default;
  };
  std::string typeName;  // names the type; the schema has no description of its own
  std::vector<Property> properties;  // in field order
  bool operator==(const GenerationSchema&) const = default;
};

// The JSON Schema of the type as a model reads it: an object titled with the
// type's name, its properties in field order with their guide texts as
// descriptions, "maxItems" for a maximum count, "enum" for a choice, the
// required names, and no other properties allowed.
nlohmann::ordered_json jsonSchema(const GenerationSchema& schema);

}  // namespace nuvaro::worker
