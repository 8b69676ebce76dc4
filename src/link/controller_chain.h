// SPDX-License-Identifier: GPL-3.0-or-later
// The device side of a run as a stack of controllers: a backend at the bottom
// and wrappers on it (the chosen adapter, the recording, the wire trace), each
// wrapping the one below. A wrapper keeps a reference to the layer it wraps and
// talks to it to the end (its destructor takes its listener back), so the
// layers must go in the reverse order they came, the outermost first. The
// chain is their one owner: it builds each layer on the current top and tears
// them down from the top, whatever order its holder declares things in.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "link/hid_device.h"

namespace servoprog {

class ControllerChain {
 public:
  ControllerChain() = default;
  ~ControllerChain() { Clear(); }
  ControllerChain(const ControllerChain&) = delete;
  ControllerChain& operator=(const ControllerChain&) = delete;

  // Puts `base` at the bottom of an empty chain; returns it.
  template <class Base>
  Base& SetBase(std::unique_ptr<Base> base) {
    Clear();
    Base& ref = *base;
    layers_.push_back({std::move(base), nullptr});
    return ref;
  }

  // Builds Layer(Top(), args...) on the top and makes it the top.
  template <class Layer, class... Args>
  Layer& Wrap(Args&&... args) {
    auto layer = std::make_unique<Layer>(Top(), std::forward<Args>(args)...);
    Layer& ref = *layer;
    layers_.push_back({std::move(layer), nullptr});
    return ref;
  }

  // Builds Layer(Top(), *used, args...) for a layer that works through an
  // object of its own (the trace's file): the chain keeps `used` and ends it
  // after the layer.
  template <class Layer, class Used, class... Args>
  Layer& WrapUsing(std::unique_ptr<Used> used, Args&&... args) {
    auto layer = std::make_unique<Layer>(Top(), *used, std::forward<Args>(args)...);
    Layer& ref = *layer;
    layers_.push_back({std::move(layer), std::shared_ptr<void>(std::move(used))});
    return ref;
  }

  // The outermost layer: the one the run talks to.
  HidDeviceController& Top() const { return *layers_.back().controller; }
  bool Empty() const { return layers_.empty(); }

  // Ends the layers, the outermost first.
  void Clear() {
    while (!layers_.empty()) {
      Entry& top = layers_.back();
      top.controller.reset();
      top.used.reset();
      layers_.pop_back();
    }
  }

 private:
  struct Entry {
    std::unique_ptr<HidDeviceController> controller;
    std::shared_ptr<void> used;  // outlives `controller`
  };
  std::vector<Entry> layers_;
};

}  // namespace servoprog
