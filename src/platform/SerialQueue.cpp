/*
 * A serial queue is a TaskQueue with exactly one thread; that member's destructor does the
 * shutdown.
 */
#include "platform/SerialQueue.h"

#include <utility>

namespace didi {

SerialQueue::SerialQueue(std::string label, std::string threadName)
    : queue_(std::move(label), 1, std::move(threadName)) {}

SerialQueue::~SerialQueue() = default;

}  // namespace didi
