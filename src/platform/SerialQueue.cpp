#include "platform/SerialQueue.h"

#include <utility>

namespace didi {

SerialQueue::SerialQueue(std::string label) : queue_(std::move(label), 1) {}

SerialQueue::~SerialQueue() = default;

}  // namespace didi
