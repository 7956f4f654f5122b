// The model layer under the speaker embedder: a compiled model maps named
// float32 tensors to named float32 tensors.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace nuvaro::worker {

struct Tensor {
  std::vector<std::int64_t> shape;
  std::vector<float> values;  // in linear index order; as many as the shape holds
  bool operator==(const Tensor&) const = default;

  // The number of values the shape holds; 0 for a shape with a negative
  // dimension or one too large to hold.
  std::size_t count() const;
};

using FeatureMap = std::map<std::string, Tensor, std::less<>>;

enum class ModelError {
  missing,     // no such compiled-model folder or parameter file
  unreadable,  // the parameter file cannot be read
  badModel,    // the parameters are of no model we know, or out of range
  badInput,    // a prediction's input is missing or has the wrong shape
};

class Model {
 public:
  virtual ~Model() = default;
  // The outputs of the model for `inputs`; fails with badInput when an input
  // is missing or misshapen. Safe to call from several threads at once.
  virtual std::expected<FeatureMap, ModelError> predict(const FeatureMap& inputs) const = 0;
  // Named constants the model carries besides its computation.
  virtual const FeatureMap& metadata() const = 0;
};

// The model in the compiled-model folder `folder` (for example
// ".../FBank.mlmodelc"), by its parameter file's format.
std::expected<std::shared_ptr<const Model>, ModelError> loadModel(const std::filesystem::path& folder);

}  // namespace nuvaro::worker
