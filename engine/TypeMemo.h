// TypeMemo: an answer that depends only on a node's dynamic type (a chain of dynamic_casts, which
// compare type names when they fail), worked out once per type and kept by the address of the
// type's type_info. A type seen under a second type_info just gets a second entry. A scene has a
// dozen classes, and a node is often asked about several times in a row, so the entries are a
// short list with the last answer tried first. Not thread-safe: one per thread or per owner.
#pragma once

#include <cstddef>
#include <typeinfo>
#include <utility>
#include <vector>

#include "engine/Node.h"

namespace engine {

template <typename Answer>
class TypeMemo {
 public:
  // classify(node) gives the answer for a type not seen yet.
  template <typename Classify>
  Answer get(Node* node, Classify&& classify) {
    const std::type_info* type = &typeid(*node);
    if (last_ < entries_.size() && entries_[last_].first == type) return entries_[last_].second;
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].first == type) {
        last_ = i;
        return entries_[i].second;
      }
    }
    const Answer answer = classify(node);
    last_ = entries_.size();
    entries_.emplace_back(type, answer);
    return answer;
  }
  void clear() {
    entries_.clear();
    last_ = 0;
  }

 private:
  std::vector<std::pair<const std::type_info*, Answer>> entries_;
  size_t last_ = 0;
};

}  // namespace engine
