// The text-embedding wire types: the texts to embed and their vectors.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "worker/protocol/wire_coding.h"

namespace nuvaro::worker {

struct EmbedRequest {
  std::vector<std::string> texts;
  bool operator==(const EmbedRequest& other) const;

  // The JSON document.
  WireResult<std::string> encoded() const;
  // The value of a JSON document; fails on anything the wire rules refuse.
  static WireResult<EmbedRequest> decode(std::string_view bytes);
};

struct EmbedResult {
  std::string modelID;
  std::vector<std::vector<float>> vectors;  // one per requested text, at the same index
  bool operator==(const EmbedResult& other) const;

  // The JSON document; fails when a vector holds a non-finite number.
  WireResult<std::string> encoded() const;
  static WireResult<EmbedResult> decode(std::string_view bytes);
};

template <>
struct WireRecord<EmbedRequest> {
  static constexpr auto fields = std::tuple{requiredField("texts", &EmbedRequest::texts)};
};
template <>
struct WireRecord<EmbedResult> {
  static constexpr auto fields =
      std::tuple{requiredField("modelID", &EmbedResult::modelID), requiredField("vectors", &EmbedResult::vectors)};
};

}  // namespace nuvaro::worker
